#pragma once

// A feed encoder that the machine has no time for, made on purpose: a busy machine drops a feed's
// frames (the composite is served first); a test starves the encoder's threads of the program it
// started, so that the drops happen whatever the load.

#include "TestSupport.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/types.h>

namespace orvel::test {

// The threads of a process whose names start so.
inline std::vector<pid_t> threadsNamed(qint64 pid, const QString& prefix)
{
    std::vector<pid_t> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QString::fromLatin1(readFile(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"))).startsWith(prefix))
            out.push_back(pid_t(tid.toInt()));
    return out;
}

// Keeps one processor busy, and while it does, the threads handed to it run there only when that
// processor has nothing else to do (SCHED_IDLE): a feed encoder on a machine that has no time for it.
class Starver {
public:
    Starver()
    {
        CPU_ZERO(&m_allowed);
        sched_getaffinity(0, sizeof m_allowed, &m_allowed);
        for (int i = CPU_SETSIZE - 1; i >= 0; --i)
            if (CPU_ISSET(i, &m_allowed)) {
                m_cpu = i;
                break;
            }
        m_hog = std::thread([this] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(m_cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            while (!m_stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~Starver()
    {
        m_stop = true;
        m_hog.join();
    }
    // Each thread once: true when it was new.
    bool starve(pid_t tid)
    {
        if (!m_starved.insert(tid).second)
            return false;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_cpu, &one);
        // A thread may end between being listed and being starved: gone is no failure.
        if (sched_setaffinity(tid, sizeof one, &one) != 0) {
            EXPECT_EQ(errno, ESRCH) << "thread " << tid;
            return false;
        }
        const sched_param none{};
        if (sched_setscheduler(tid, SCHED_IDLE, &none) != 0) {
            EXPECT_EQ(errno, ESRCH) << "thread " << tid;
            return false;
        }
        return true;
    }
    // Gives every thread starved so far its share of the machine back (any processor, the usual
    // policy); a thread seen again after this is starved again.
    void release()
    {
        for (pid_t tid : m_starved) {
            const sched_param none{};
            sched_setscheduler(tid, SCHED_OTHER, &none);
            sched_setaffinity(tid, sizeof m_allowed, &m_allowed);
        }
        m_starved.clear();
    }

private:
    cpu_set_t m_allowed;
    int m_cpu = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_hog;
    std::set<pid_t> m_starved;
};

} // namespace orvel::test
