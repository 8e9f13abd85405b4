#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace orvel {

// Appends to an open file on a disk that may be full for a while: what finds no room (ENOSPC,
// EDQUOT; and alike, a disk read-only for a moment, EROFS, or a file at the process's size limit,
// EFBIG) waits in memory, in order, and goes out with the next append once there is room again,
// so the file loses nothing and the recording goes on meanwhile. It gives up, as it does at once
// on any other error, when the wait outlasts `maxWait` or would hold more than `maxBytes`. One
// thread at a time; the descriptor is not owned.
class FileAppender {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        size_t maxBytes = size_t(64) << 20;
        std::chrono::milliseconds maxWait{10000};
    };
    enum class State { written, waiting, failed };

    explicit FileAppender(int fd);
    FileAppender(int fd, Limits limits);

    // Appends `size` bytes after what waits. `error` receives the error number of a failure, or
    // of the refusal that makes it wait.
    State append(const uint8_t* data, size_t size, int* error, Clock::time_point now = Clock::now());
    // Writes out what waits, if there is room now.
    State drain(int* error, Clock::time_point now = Clock::now());

    State state() const { return m_failed ? State::failed : m_waiting.empty() ? State::written : State::waiting; }
    // Bytes in the file, and where the last append that reached it whole ends there (a file cut
    // there ends on a whole unit).
    int64_t written() const { return m_written; }
    int64_t wholeEnd() const { return m_wholeEnd; }
    size_t waitingBytes() const { return m_waitingBytes; }
    // How long the disk has been full, while it is.
    std::chrono::milliseconds waitingFor(Clock::time_point now) const;

private:
    struct Unit {
        std::vector<uint8_t> bytes;
        size_t done = 0;
    };
    State writeWaiting(int* error, Clock::time_point now);

    int m_fd;
    Limits m_limits;
    std::deque<Unit> m_waiting;
    size_t m_waitingBytes = 0;
    std::optional<Clock::time_point> m_fullSince;  // the first write that found no room
    int m_refusal = ENOSPC;  // why the last write found no room
    int64_t m_written = 0;
    int64_t m_wholeEnd = 0;
    bool m_failed = false;
};

} // namespace orvel
