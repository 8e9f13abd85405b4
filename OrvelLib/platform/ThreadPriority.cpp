#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvel {

namespace {

id_t currentThreadId()
{
    return id_t(::syscall(SYS_gettid));
}

} // namespace

int ThreadPriority::currentNiceValue()
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? value : 0;
}

bool ThreadPriority::lowerCurrentThread(int increment)
{
    if (increment <= 0)
        return true;
    const int target = std::min(19, currentNiceValue() + std::min(increment, 19));
    return ::setpriority(PRIO_PROCESS, currentThreadId(), target) == 0;
}

} // namespace orvel
