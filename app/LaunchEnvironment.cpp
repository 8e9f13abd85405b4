#include "LaunchEnvironment.h"

#include "platform/StateFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::app {

// Done in order, so each open takes the lowest free number, the one that is missing.
void makeStandardDescriptorsValid()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            std::_Exit(1);  // nowhere to say why: stderr may be the one missing
    }
}

std::optional<QString> ensureHomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::nullopt;
    const struct passwd* entry = ::getpwuid(::getuid());
    const QString fromPasswd = entry && entry->pw_dir ? QString::fromLocal8Bit(entry->pw_dir) : QString();
    if (fromPasswd.isEmpty() || !fromPasswd.startsWith(QLatin1Char('/')) || fromPasswd == QLatin1String("/"))
        return QStringLiteral("HOME is not set and the user has no home folder of its own; set HOME to one");
    struct stat st{};
    if (::stat(entry->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("HOME is not set and the home folder %1 does not exist; set HOME to one").arg(fromPasswd);
    ::setenv("HOME", entry->pw_dir, 1);
    return std::nullopt;
}

// The toolkit reads the desktop's list of user folders with a blocking open: a FIFO there would
// hold the launch for ever. Anything but a regular file (a link to one is fine) is set aside as
// the program's own state files are.
std::optional<QString> setAsideUnusableUserDirsFile()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString config = configured.startsWith(QLatin1Char('/')) ? configured
                                                                   : qEnvironmentVariable("HOME") + QStringLiteral("/.config");
    const QString path = config + QStringLiteral("/user-dirs.dirs");
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return std::nullopt;
    const bool moved = StateFile::setAside(path, QStringLiteral(".corrupt"));
    return moved ? QStringLiteral("the list of user folders is not a regular file; set aside as %1.corrupt").arg(path)
                 : QStringLiteral("the list of user folders is not a regular file and could not be moved: %1").arg(path);
}

bool needsXDisplay(const QString& platformArgument)
{
    const QByteArray platform = platformArgument.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : platformArgument.toLocal8Bit();
    return platform.isEmpty() || platform.startsWith("xcb");
}

bool isAnotherExecutable(const QString& holder)
{
    if (holder.isEmpty())
        return false;
    const QString ours = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString theirs = QFileInfo(holder).canonicalFilePath();
    return !theirs.isEmpty() && theirs != ours;
}

void showAlreadyRunningAlert()
{
    QMessageBox alert(QMessageBox::Information, QStringLiteral("Tavimo"), QStringLiteral("Tavimo is already running"),
                      QMessageBox::Ok);
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(QStringLiteral("Another instance is already active. This copy will now quit."));
    alert.exec();
}

} // namespace orvel::app
