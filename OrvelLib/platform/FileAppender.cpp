#include "platform/FileAppender.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace orvel {

namespace {

// What may pass: no room (ENOSPC, EDQUOT), a disk remounted read-only for a moment (EROFS), or a
// file at the largest size the process may write (EFBIG, a limit that can be raised while it runs).
bool isNoRoom(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EROFS || error == EFBIG;
}

} // namespace

FileAppender::FileAppender(int fd)
    : FileAppender(fd, Limits{})
{
}

FileAppender::FileAppender(int fd, Limits limits)
    : m_fd(fd)
    , m_limits(limits)
{
}

FileAppender::State FileAppender::append(const uint8_t* data, size_t size, int* error, Clock::time_point now)
{
    if (m_failed)
        return State::failed;
    // Past the bound, one more try for room before giving up on the disk.
    if (m_waitingBytes + size > m_limits.maxBytes && writeWaiting(error, now) != State::written) {
        if (!m_failed && error)
            *error = m_refusal;
        m_failed = true;
        return State::failed;
    }
    m_waiting.push_back({std::vector<uint8_t>(data, data + size), 0});
    m_waitingBytes += size;
    return writeWaiting(error, now);
}

FileAppender::State FileAppender::drain(int* error, Clock::time_point now)
{
    if (m_failed)
        return State::failed;
    return writeWaiting(error, now);
}

std::chrono::milliseconds FileAppender::waitingFor(Clock::time_point now) const
{
    if (!m_fullSince)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_fullSince);
}

FileAppender::State FileAppender::writeWaiting(int* error, Clock::time_point now)
{
    while (!m_waiting.empty()) {
        Unit& unit = m_waiting.front();
        while (unit.done < unit.bytes.size()) {
            const ssize_t n = ::write(m_fd, unit.bytes.data() + unit.done, unit.bytes.size() - unit.done);
            if (n >= 0) {
                unit.done += size_t(n);
                m_written += n;
                m_waitingBytes -= size_t(n);
                continue;
            }
            const int e = errno;
            if (e == EINTR)
                continue;
            if (isNoRoom(e) && !m_fullSince)
                m_fullSince = now;
            if (error)
                *error = e;
            if (!isNoRoom(e) || now - *m_fullSince >= m_limits.maxWait) {
                m_failed = true;
                return State::failed;
            }
            m_refusal = e;
            return State::waiting;
        }
        m_wholeEnd = m_written;
        m_waiting.pop_front();
    }
    m_fullSince.reset();
    return State::written;
}

} // namespace orvel
