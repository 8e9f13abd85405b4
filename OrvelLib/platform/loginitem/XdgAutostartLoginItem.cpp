/*
 * Turns starting at login on and off by writing, reading and deleting one desktop entry file. No
 * state is cached: each query reads the file again, so edits made by the desktop session show up
 * at the next call. entryText() is the single source of the format: registerItem() writes it and
 * status() compares the file's Exec value with it. The user's off switch lives in the same file,
 * so registerItem() looks for it before it overwrites anything.
 */
#include "platform/loginitem/XdgAutostartLoginItem.h"

#include "platform/AppIdentity.h"
#include "platform/StateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvel {

namespace {

// Key-value lines of the [Desktop Entry] group.
QString entryValue(const QByteArray& text, const QByteArray& key)
{
    // Keys before the first group header, or in another group such as an action's, are ignored.
    // The first match wins, and a missing key reads the same as an empty value: an empty string.
    bool inMainGroup = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
    return {};
}

// Code 0 is a filler here; the domain alone makes leavesSettingStanding() false.
LoginItemError fileSystemError(QString message)
{
    return LoginItemError { LoginItemError::Domain::fileSystem, 0, std::move(message) };
}

} // namespace

LoginItemService& LoginItemService::mainApp()
{
    // Built on the first call and kept, so that call must come after the QCoreApplication exists.
    // Otherwise the executable path stays empty and status() reports notFound from then on.
    static XdgAutostartLoginItem item = XdgAutostartLoginItem::forRunningProgram();
    return item;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(QString entryPath, QString executablePath, QString displayName)
    : m_entryPath(std::move(entryPath))
    , m_executablePath(std::move(executablePath))
    , m_displayName(std::move(displayName))
{ }

XdgAutostartLoginItem XdgAutostartLoginItem::forRunningProgram()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    return XdgAutostartLoginItem(
        config + QStringLiteral("/autostart/") + AppIdentity::current().bundleIdentifier + QStringLiteral(".desktop"),
        exe, QStringLiteral("Tavimo"));
}

QString XdgAutostartLoginItem::quoteExecArgument(const QString& argument)
{
    QString quoted;
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Must follow the escaping loop, so that the backslashes added there are doubled too: a$b
    // becomes "a\$b" and then "a\\$b", and a single backslash in the path ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

QByteArray XdgAutostartLoginItem::entryText() const
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=%1\n").arg(m_displayName);
    text += QStringLiteral("Comment=Start %1 when you log in\n").arg(m_displayName);
    // Both values go into one arg() call: with chained calls, a path containing %2 would have the
    // argument substituted into it.
    text += QStringLiteral("Exec=%1 %2\n")
                .arg(quoteExecArgument(m_executablePath), QLatin1String(launchedAtLoginArgument));
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool XdgAutostartLoginItem::entryDisabledByUser() const
{
    // A missing or unreadable file counts as not disabled, which lets a first registration
    // through.
    QFile file(m_entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    return entryValue(text, "Hidden") == QLatin1String("true")
        || entryValue(text, "X-GNOME-Autostart-enabled") == QLatin1String("false");
}

LoginItemStatus XdgAutostartLoginItem::status() const
{
    if (m_executablePath.isEmpty() || !QFileInfo(m_executablePath).isExecutable())
        return LoginItemStatus::notFound;
    QFile file(m_entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return LoginItemStatus::notRegistered;
    // Tested before Exec, so an entry the user turned off reports requiresApproval even if it
    // names another path.
    if (entryDisabledByUser())
        return LoginItemStatus::requiresApproval;
    // An entry that starts another copy of the program (it was moved) does not count.
    const QString exec = entryValue(file.readAll(), "Exec");
    const QString ours = QString::fromUtf8(entryText());
    // The closing newline makes the whole value count: an Exec with the right path but without the
    // launch argument is not a match.
    return ours.contains(QStringLiteral("Exec=") + exec + QLatin1Char('\n')) ? LoginItemStatus::enabled
                                                                             : LoginItemStatus::notRegistered;
}

std::optional<LoginItemError> XdgAutostartLoginItem::registerItem()
{
    // A newline in the path would end the Exec line early and turn the rest into a line of its
    // own.
    if (m_executablePath.isEmpty() || m_executablePath.contains(QLatin1Char('\n'))
        || !QFileInfo(m_executablePath).isExecutable())
        return LoginItemError { LoginItemError::Domain::loginItem, LoginItemError::invalidExecutable,
            QStringLiteral("The program's executable cannot be found.") };
    // Writing the fresh text would erase Hidden=true and override the user's choice.
    if (entryDisabledByUser())
        return LoginItemError { LoginItemError::Domain::loginItem, LoginItemError::disabledByUser,
            QStringLiteral("The login item was turned off in the session settings.") };
    if (!QDir().mkpath(QFileInfo(m_entryPath).absolutePath()))
        return fileSystemError(QStringLiteral("Cannot create the autostart folder."));
    QString error;
    // An existing entry is replaced, which is how one left by a moved program gets the new path.
    if (!StateFile::writeWhole(m_entryPath, entryText(), &error))
        return fileSystemError(error);
    return std::nullopt;
}

std::optional<LoginItemError> XdgAutostartLoginItem::unregisterItem()
{
    QFile file(m_entryPath);
    if (!file.exists())
        return LoginItemError { LoginItemError::Domain::loginItem, LoginItemError::notRegistered,
            QStringLiteral("The login item is not registered.") };
    // An entry the user turned off is deleted as well, and the record of that choice goes with it.
    if (!file.remove())
        return fileSystemError(file.errorString());
    return std::nullopt;
}

} // namespace orvel
