#pragma once

#include <cerrno>
#include <optional>

#include <unistd.h>

namespace orvel {

// fsync, told apart: a file system that cannot sync a file (EINVAL, EOPNOTSUPP, EROFS) loses
// nothing by that and is no failure; any other error is one (what was written may not be on the
// disk). The error number of a failure.
inline std::optional<int> syncFailure(int fd)
{
    if (::fsync(fd) == 0)
        return std::nullopt;
    const int error = errno;
    if (error == EINVAL || error == EOPNOTSUPP || error == EROFS)
        return std::nullopt;
    return error;
}

} // namespace orvel
