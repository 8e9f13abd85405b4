#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvel {

// The fatal-signal handler. On SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGTRAP it writes one
// report file with async-signal-safe calls only (the faulting thread's stack through libunwind,
// the process's memory map and the reporter's scope file as it stood), then lets the signal take
// its previous course. The reports are turned into events at the next launch.
class CrashHandler {
public:
    // Installs once per process; later calls only change nothing and return true.
    static bool install(const QString& reportDirectory, const QString& scopeFile);
    static bool isInstalled();

    struct Report {
        int signal = 0;
        int code = 0;
        quint64 address = 0;
        qint64 time = 0;  // seconds since 1970
        qint64 pid = 0;
        std::vector<quint64> frames;  // innermost first; the first is the faulting instruction
        QByteArray scope;             // the scope file's JSON at the crash, may be empty
        QByteArray maps;              // /proc/self/maps at the crash
    };
    // Report files waiting in a folder, oldest first.
    static QStringList pendingReports(const QString& reportDirectory);
    static std::optional<Report> read(const QString& path);
    static QString signalName(int signal);
    static QString signalDescription(int signal);

    static constexpr const char* reportSuffix = ".crash";
};

} // namespace orvel
