/*
 * Writes a plain-text report from inside a fatal-signal handler and parses it back in a later run.
 * install() fills fixed path buffers, warms up the unwinder and sets an alternate stack before it
 * registers handleSignal(). The handler lets one thread run writeReport() and then puts the
 * earlier signal action back. A report is a version line, "key value" lines and a closing maps
 * section; writeReport() and read() must agree on that layout. pendingReports() finds finished
 * files by their suffix.
 */
#include "telemetry/crash/CrashHandler.h"

#include <QDir>
#include <QFile>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvel {

namespace {

constexpr int handledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int maxFrames = 128;

// Everything the handler touches is prepared before any crash: fixed buffers, no allocation.
char g_directory[PATH_MAX];
char g_scopeFile[PATH_MAX];
// Indexed by signal number, hence NSIG entries; install() fills the slots of the handled signals
// and handleSignal() restores from them.
struct sigaction g_previous[NSIG];
std::atomic<bool> g_installed{false};
// Zero means no thread has claimed the report. It is not reset after a claim, so a process writes
// at most one report.
std::atomic<int> g_handling{0};  // thread id of the thread writing a report
// Set once writeReport() has returned, even if it could not open its file, so that waiting threads
// stop waiting.
std::atomic<bool> g_written{false};

// --- async-signal-safe helpers -------------------------------------------------------------

struct Writer {
    int fd;
    char buffer[512];
    std::size_t used = 0;

    // write() may take only part of the buffer, so the loop continues from what was accepted. An
    // interrupted call is retried; any other failure drops the remaining bytes, because a handler
    // must not loop on a full disk.
    void flush()
    {
        std::size_t done = 0;
        while (done < used) {
            const ssize_t n = ::write(fd, buffer + done, used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        used = 0;
    }
    void put(const char* text, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            if (used == sizeof buffer)
                flush();
            buffer[used++] = text[i];
        }
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void decimal(long long value)
    {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic keeps the smallest long long defined, where a plain
        // minus would overflow. For -6, v is 6, the loop stores "6", and "-" goes out first.
        unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (value < 0)
            put("-", 1);
        while (n)
            put(&digits[--n], 1);
    }
    // Fixed width: 42 becomes 0x000000000000002a. read() relies on the two-character prefix, which
    // it cuts off before parsing.
    void hex(unsigned long long value)
    {
        char digits[16];
        for (int i = 15; i >= 0; --i) {
            digits[i] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        }
        put("0x", 2);
        put(digits, 16);
    }
    // A file that cannot be opened adds nothing. With singleLine, line breaks become spaces so
    // that the scope text stays one "scope" line and cannot imitate the maps marker that read()
    // searches for.
    void copyFile(const char* path, bool singleLine)
    {
        const int in = ::open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(in, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                if (singleLine && (chunk[i] == '\n' || chunk[i] == '\r'))
                    chunk[i] = ' ';
            }
            put(chunk, std::size_t(n));
        }
        ::close(in);
    }
};

// `out` must hold PATH_MAX bytes. `used` is the length without the terminator, so calls can be
// chained; text that does not fit is cut and the result stays terminated.
void appendText(char* out, std::size_t& used, const char* text)
{
    while (*text && used + 1 < PATH_MAX)
        out[used++] = *text++;
    out[used] = 0;
}

void appendDecimal(char* out, std::size_t& used, unsigned long long v)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    char text[24];
    int k = 0;
    while (n)
        text[k++] = digits[--n];
    text[k] = 0;
    appendText(out, used, text);
}

void writeReport(int signal, siginfo_t* info, void* context)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char finalPath[PATH_MAX];
    char tempPath[PATH_MAX];
    std::size_t used = 0;
    finalPath[0] = 0;
    appendText(finalPath, used, g_directory);
    appendText(finalPath, used, "/");
    appendDecimal(finalPath, used, static_cast<unsigned long long>(now.tv_sec));
    appendText(finalPath, used, "-");
    appendDecimal(finalPath, used, static_cast<unsigned long long>(getpid()));
    appendText(finalPath, used, CrashHandler::reportSuffix);
    // Copies the terminator too. `used` still holds the length of finalPath, so the next append
    // extends tempPath at the right place.
    std::memcpy(tempPath, finalPath, used + 1);
    appendText(tempPath, used, ".tmp");

    // The name ends in ".crash.tmp", which pendingReports() does not match. A report becomes
    // visible only through the rename at the end, after its content has been synced.
    const int fd = ::open(tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    Writer w{fd, {}, 0};
    w.put("orvel-crash 1\nsignal ");
    w.decimal(signal);
    w.put("\ncode ");
    w.decimal(info ? info->si_code : 0);
    w.put("\naddress ");
    w.hex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
    w.put("\ntime ");
    w.decimal(now.tv_sec);
    w.put("\npid ");
    w.decimal(getpid());
    w.put("\n");

    unw_cursor_t cursor;
    // Unwinding starts from the interrupted context, so the first frame is the faulting
    // instruction and not this handler. If that fails, the handler's own context still gives a
    // stack.
    bool ready = context && unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) == 0;
    unw_context_t own;
    if (!ready && unw_getcontext(&own) == 0)
        ready = unw_init_local(&cursor, &own) == 0;
    // The frame limit also ends the walk when a damaged stack leads the unwinder in circles.
    for (int i = 0; ready && i < maxFrames; ++i) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        w.put("frame ");
        w.hex(ip);
        w.put("\n");
        if (unw_step(&cursor) <= 0)
            break;
    }
    w.put("scope ");
    w.copyFile(g_scopeFile, true);
    w.put("\nmaps\n");
    w.copyFile("/proc/self/maps", false);
    // put() flushes only when the buffer is full, so up to 512 bytes at the end of the maps are
    // still waiting here.
    w.flush();
    ::fsync(fd);
    ::close(fd);
    ::rename(tempPath, finalPath);
}

void handleSignal(int signal, siginfo_t* info, void* context)
{
    const int self = int(syscall(SYS_gettid));
    int expected = 0;
    // On failure the exchange leaves the current owner in `expected`. If that is this thread,
    // writeReport() itself has crashed; it then writes nothing more and goes straight on to
    // restoring the earlier action.
    if (g_handling.compare_exchange_strong(expected, self)) {
        writeReport(signal, info, context);
        g_written = true;
    } else if (expected != self) {
        // Another thread is writing its report: give it time to finish before this one ends us.
        for (int i = 0; i < 500 && !g_written.load(); ++i) {
            // 10 ms per round, so 500 rounds wait about five seconds at most.
            timespec pause{0, 10'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    // Hand the signal back to whoever had it before; it is delivered again when we return.
    sigaction(signal, &g_previous[signal], nullptr);
    // The signal is blocked while its handler runs, so the raised one stays pending until return.
    // A SIGSEGV with code 1 needs no raise, since returning runs the faulting instruction again;
    // one sent by kill has code 0 and would otherwise be lost.
    if (!info || info->si_code <= 0 || signal == SIGABRT)
        raise(signal);  // sent by kill/raise/abort: send it again; a fault simply recurs
}

} // namespace

bool CrashHandler::install(const QString& reportDirectory, const QString& scopeFile)
{
    if (g_installed.load())
        return true;
    const QByteArray dir = QFile::encodeName(reportDirectory);
    const QByteArray scope = QFile::encodeName(scopeFile);
    // The 64 spare bytes cover what writeReport() appends: a slash, two numbers of at most 20
    // digits, a dash, ".crash" and ".tmp", 52 in all. Checking here means the handler never has to
    // cut a path.
    if (dir.size() + 64 >= PATH_MAX || scope.size() >= PATH_MAX || !QDir().mkpath(reportDirectory))
        return false;
    std::memcpy(g_directory, dir.constData(), std::size_t(dir.size()) + 1);
    std::memcpy(g_scopeFile, scope.constData(), std::size_t(scope.size()) + 1);

    // Warm up the unwinder so that its lazy set-up does not happen inside a handler.
    void* warm[4];
    unw_backtrace(warm, 4);

    // A stack of its own so that a stack overflow on this thread can still be reported.
    static constexpr std::size_t altSize = 256 * 1024;
    // Never freed, because the kernel keeps using this memory for as long as the alternate stack
    // is set.
    static char* altStack = new char[altSize];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = altSize;
    sigaltstack(&ss, nullptr);

    for (const int signal : handledSignals) {
        struct sigaction action{};
        action.sa_sigaction = handleSignal;
        // SA_ONSTACK selects the alternate stack; SA_SIGINFO supplies the siginfo and the context
        // that writeReport() unwinds from.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &g_previous[signal]);
    }
    g_installed = true;
    return true;
}

bool CrashHandler::isInstalled()
{
    return g_installed.load();
}

QStringList CrashHandler::pendingReports(const QString& reportDirectory)
{
    QDir dir(reportDirectory);
    QStringList out;
    for (const QString& name :
         dir.entryList({QStringLiteral("*") + QLatin1String(reportSuffix)}, QDir::Files, QDir::Time | QDir::Reversed))
        out << dir.filePath(name);
    return out;
}

std::optional<CrashHandler::Report> CrashHandler::read(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (!bytes.startsWith("orvel-crash 1\n"))
        return std::nullopt;
    Report r;
    // The first marker is the real one, since the scope was flattened to one line. The offset 6
    // used below is the length of the marker, both line breaks included.
    const qsizetype mapsAt = bytes.indexOf("\nmaps\n");
    const QByteArray head = mapsAt < 0 ? bytes : bytes.left(mapsAt);
    if (mapsAt >= 0)
        r.maps = bytes.mid(mapsAt + 6);
    bool sawSignal = false;
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        bool ok = false;
        if (key == "signal") {
            r.signal = value.toInt(&ok);
            sawSignal = ok;
        } else if (key == "code") {
            r.code = value.toInt();
        } else if (key == "address") {
            r.address = value.mid(2).toULongLong(nullptr, 16);
        } else if (key == "time") {
            r.time = value.toLongLong();
        } else if (key == "pid") {
            r.pid = value.toLongLong();
        } else if (key == "frame") {
            const quint64 ip = value.mid(2).toULongLong(&ok, 16);
            if (ok)
                r.frames.push_back(ip);
        } else if (key == "scope") {
            r.scope = value.trimmed();
        }
    }
    // Only the signal line is required. A report cut short after it still yields the frames
    // written so far, and the other fields keep their defaults.
    if (!sawSignal)
        return std::nullopt;
    return r;
}

QString CrashHandler::signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGABRT: return QStringLiteral("SIGABRT");
    case SIGTRAP: return QStringLiteral("SIGTRAP");
    }
    // Signals outside the handled set get a numeric name, for example "SIG15" for 15.
    return QStringLiteral("SIG%1").arg(signal);
}

QString CrashHandler::signalDescription(int signal)
{
    return QString::fromLocal8Bit(strsignal(signal));
}

} // namespace orvel
