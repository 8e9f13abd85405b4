#include "platform/StandardPaths.h"

#include "platform/Logger.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

namespace {

// The list is a handful of lines; anything far larger is not one.
constexpr qsizetype kMaxUserDirsBytes = 64 * 1024;

QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    return QDir::isAbsolutePath(configured) ? configured : QDir::homePath() + QStringLiteral("/.config");
}

// The file's bytes, without ever blocking on something that is not a regular file (a link to
// one is followed, as the desktop's own tools do).
std::optional<QByteArray> readUserDirsFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxUserDirsBytes)
        return std::nullopt;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= kMaxUserDirsBytes)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

UserDirsEntry invalid(const QString& problem) { return {QString(), problem}; }

} // namespace

QString userApplicationSupportBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

std::optional<UserDirsEntry> parseUserDirsLine(const QByteArray& rawLine, const QByteArray& key, const QString& home)
{
    const QByteArray line = rawLine.trimmed();
    const QByteArray name = "XDG_" + key + "_DIR";
    if (!line.startsWith(name))
        return std::nullopt;
    qsizetype i = name.size();
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    skipBlanks();
    if (i >= line.size() || line[i] != '=')
        return std::nullopt;  // another name that starts the same way
    ++i;
    skipBlanks();
    if (i >= line.size() || line[i] != '"')
        return invalid(QStringLiteral("the value is not in double quotes"));
    ++i;
    QByteArray value;
    bool closed = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            closed = true;
            ++i;
            break;
        }
        // Inside double quotes a backslash escapes only these, as in the shell that reads the
        // file; before anything else it is itself.
        const char next = i + 1 < line.size() ? line[i + 1] : 0;
        if (c == '\\' && (next == '"' || next == '\\' || next == '$' || next == '`')) {
            value.append(line[++i]);
            continue;
        }
        value.append(c);
    }
    if (!closed)
        return invalid(QStringLiteral("the value has no closing quote"));
    skipBlanks();
    if (i < line.size() && line[i] != '#')
        return invalid(QStringLiteral("something follows the closing quote"));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(value);
    if (decoder.hasError() || text.contains(QChar(0)))
        return invalid(QStringLiteral("the value is not valid UTF-8"));
    if (text == QLatin1String("$HOME") || text.startsWith(QLatin1String("$HOME/")))
        text = home + text.mid(5);
    else if (!text.startsWith(QLatin1Char('/')))
        return invalid(QStringLiteral("the value is neither an absolute path nor one under $HOME"));
    return UserDirsEntry{QDir::cleanPath(text), QString()};
}

QString userMoviesDirectory()
{
    const QString home = QDir::homePath();
    const QString fallback = home + QStringLiteral("/Videos");
    const QString path = configHome() + QStringLiteral("/user-dirs.dirs");
    const std::optional<QByteArray> bytes = readUserDirsFile(path);
    if (!bytes)
        return fallback;
    // As the file is a shell fragment, the last line that sets the folder is the one in force.
    std::optional<UserDirsEntry> chosen;
    for (const QByteArray& line : bytes->split('\n')) {
        if (std::optional<UserDirsEntry> entry = parseUserDirsLine(line, "VIDEOS", home))
            chosen = std::move(entry);
    }
    if (!chosen)
        return fallback;
    if (chosen->path.isEmpty()) {
        makeLogger(QStringLiteral("Storage"))
            .warning(QStringLiteral("the videos folder in %1 is not usable (%2); using %3").arg(path, chosen->problem, fallback));
        return fallback;
    }
    return chosen->path;
}

} // namespace orvel
