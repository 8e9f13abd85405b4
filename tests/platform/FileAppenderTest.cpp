/*
 * Drives a FileAppender into a real write failure by lowering the process's file size limit, then
 * checks both ways out: the limit is lifted in time, or the wait runs out. Time is passed in as
 * made-up clock values, so the ten second wait costs no real time. FileSizeLimit changes state of
 * the whole process and puts it back when each round ends.
 */
#include "platform/FileAppender.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The process's file size limit (ulimit -f) while it lives; the old one after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Past the limit a write fails with EFBIG instead of the signal ending the process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_original);
        set(bytes);
    }
    // The limit is restored while the signal is still ignored, so there is no moment with the low
    // limit and the old handler.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_original);
        std::signal(SIGXFSZ, m_handler);
    }
    void set(rlim_t bytes)
    {
        // Copies the original and changes only the soft limit. The hard limit stays, so the soft
        // one can be raised again.
        rlimit limit = m_original;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }

private:
    rlimit m_original{};
    void (*m_handler)(int) = SIG_DFL;
};

TEST(FileAppender, AFileAtTheSizeLimitWaitsAsAFullDiskDoesAndGivesUpAfterTheWait)
{
    const QString path = QDir(scratchDir()).filePath(QStringLiteral("appender-limit.bin"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> unit(1000, 0x5A);
    const auto start = FileAppender::Clock::time_point{} + 1h;

    for (const bool raised : {true, false}) {
        SCOPED_TRACE(raised ? "the limit is raised during the wait" : "the limit stays");
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        // Truncating does not move the file offset. Without the rewind the second round would
        // write behind a hole left by the first.
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        FileAppender appender(fd, FileAppender::Limits{size_t(1) << 20, 10000ms});
        FileSizeLimit limit(2500);
        int error = 0;
        EXPECT_EQ(appender.append(unit.data(), unit.size(), &error, start), FileAppender::State::written);
        EXPECT_EQ(appender.append(unit.data(), unit.size(), &error, start), FileAppender::State::written);
        // Half of the third fits; the rest waits with the fourth.
        EXPECT_EQ(appender.append(unit.data(), unit.size(), &error, start), FileAppender::State::waiting);
        EXPECT_EQ(error, EFBIG);
        EXPECT_EQ(appender.append(unit.data(), unit.size(), &error, start + 1s), FileAppender::State::waiting);
        // At 2500 bytes two units of 1000 fit and 500 of the third, so the last whole unit ends at
        // 2000.
        EXPECT_EQ(appender.wholeEnd(), 2000);
        if (raised) {
            limit.set(RLIM_INFINITY);
            EXPECT_EQ(appender.drain(&error, start + 9s), FileAppender::State::written);
            EXPECT_EQ(appender.written(), 4000);
            EXPECT_EQ(appender.wholeEnd(), 4000) << "nothing lost";
        } else {
            EXPECT_EQ(appender.drain(&error, start + 9s), FileAppender::State::waiting);
            // The wait counts from the first blocked append at start, not from the one at start +
            // 1s, which would leave only 9 seconds elapsed here.
            EXPECT_EQ(appender.drain(&error, start + 10s), FileAppender::State::failed);
            EXPECT_EQ(error, EFBIG) << "the failure names the limit, not a full disk";
            EXPECT_EQ(appender.wholeEnd(), 2000) << "the file can be cut back to its last whole unit";
        }
    }
    ::close(fd);
}

} // namespace
