/*
 * Routes each message to the systemd journal or to standard error, a choice made once per process
 * and shared by every Logger. The constructor prepares the fixed journal fields, and write()
 * filters debug lines, converts to UTF-8 and sends. The environment is read on first use, so a
 * variable set after that changes nothing.
 */
#include "platform/Logger.h"

#include "platform/AppIdentity.h"

#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <syslog.h>

namespace orvel {

namespace {

bool journalAttached()
{
    // systemd sets JOURNAL_STREAM for services and user units whose output goes to the journal.
    static const bool attached = std::getenv("JOURNAL_STREAM") != nullptr;
    return attached;
}

bool debugEnabled()
{
    static const bool enabled = std::getenv("ORVEL_LOG_DEBUG") != nullptr;
    return enabled;
}

// LOG_ERR also carries warnings, because warning() passes Level::Error. The return after the
// switch covers a value outside the enum.
int priorityOf(Logger::Level level)
{
    switch (level) {
    case Logger::Level::Debug: return LOG_DEBUG;
    case Logger::Level::Info: return LOG_INFO;
    case Logger::Level::Notice: return LOG_NOTICE;
    case Logger::Level::Error: return LOG_ERR;
    case Logger::Level::Fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

const char* nameOf(Logger::Level level)
{
    switch (level) {
    case Logger::Level::Debug: return "debug";
    case Logger::Level::Info: return "info";
    case Logger::Level::Notice: return "notice";
    case Logger::Level::Error: return "error";
    case Logger::Level::Fault: return "fault";
    }
    return "info";
}

std::mutex& stderrMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

// The two field members are built from m_subsystem and m_category, not from the parameters, which
// have been moved from by then; this relies on the class declaring the plain members first.
Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
    , m_categoryField("ORVEL_CATEGORY=" + m_category.toUtf8())
    , m_identifierField("SYSLOG_IDENTIFIER=" + m_subsystem.toUtf8())
{
}

void Logger::write(Level level, const QString& message) const
{
    if (level == Level::Debug && !debugEnabled())
        return;
    const QByteArray text = message.toUtf8();
    if (journalAttached()) {
        // Each field is one NAME=value item and nullptr ends the list; an Error line carries
        // PRIORITY=3.
        sd_journal_send("MESSAGE=[%s] %s", m_category.toUtf8().constData(), text.constData(),
                        "PRIORITY=%d", priorityOf(level), m_identifierField.constData(),
                        m_categoryField.constData(), nullptr);
        return;
    }
    std::lock_guard lock(stderrMutex());
    std::fprintf(stderr, "%s[%s] %s: %s\n", m_subsystem.toUtf8().constData(),
                 m_category.toUtf8().constData(), nameOf(level), text.constData());
}

Logger makeLogger(const QString& category)
{
    return Logger(AppIdentity::current().bundleIdentifier, category);
}

} // namespace orvel
