/*
 * Raises the nice value of single Linux threads: the calling one, or those whose name matches in
 * /proc/self/task. Each change reads the thread's present value, adds to it and stops at 19, the
 * weakest priority.
 */
#include "platform/ThreadPriority.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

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
    // A nice value of -1 is valid and is also the error return, so errno, cleared first, tells the
    // two apart.
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? value : 0;
}

bool ThreadPriority::lowerCurrentThread(int increment)
{
    if (increment <= 0)
        return true;
    // Capping the increment before the addition prevents overflow: 10 plus 15 gives 25, held to
    // 19.
    const int target = std::min(19, currentNiceValue() + std::min(increment, 19));
    return ::setpriority(PRIO_PROCESS, currentThreadId(), target) == 0;
}

int ThreadPriority::lowerThreadsNamed(const std::string& name, int increment)
{
    if (increment <= 0 || name.empty())
        return 0;
    const QByteArray wanted = QByteArray::fromStdString(name).left(15);
    int lowered = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(entry) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != wanted)
            continue;
        const id_t tid = id_t(entry.toLongLong());
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, tid);
        // A thread may end after the listing; it is then skipped and not counted.
        if (errno != 0)
            continue;
        if (::setpriority(PRIO_PROCESS, tid, std::min(19, now + std::min(increment, 19))) == 0)
            ++lowered;
    }
    return lowered;
}

} // namespace orvel
