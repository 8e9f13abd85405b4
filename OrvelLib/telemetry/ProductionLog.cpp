#include "telemetry/ProductionLog.h"

#include "core/BundleInfo.h"
#include "platform/StateFile.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryService.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <unistd.h>

namespace orvel {

namespace {

// Closes the log file, opened on a descriptor of our own (DontCloseHandle), and the descriptor.
void closeWithItsDescriptor(std::unique_ptr<QFile>& file)
{
    if (!file)
        return;
    const int fd = file->handle();
    file->close();
    file.reset();
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

const std::vector<ProductionLog::Rule>& ProductionLog::redactionRules()
{
    // Never destroyed: the log's thread, which outlives static destruction, may still format a line
    // while the process exits.
    static const std::vector<Rule>* const rules = new std::vector<Rule>([] {
        std::vector<Rule> out = RedactionRules::compile({
            // 1. file URLs lose their scheme; rule 4 then shortens the path
            {uR"((?i)\bfile://)", u""},
            // 2. e-mail addresses
            {uR"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})", u"[email]"},
            // 3. other URLs keep host and path only
            {uR"((?i)\b[a-z][a-z0-9+.-]*://([^\s/?#"']+)([^\s?#"']*)(?:[?#][^\s"']*)?)", u"$1$2"},
            // 4. absolute paths shrink to their last component
            {u"(?<![^\\s(=,:<\"'\u201C\u2018\\[])/(?:[^/\"'\u201C\u201D\u2018\u2019<>\\n]+/)+([^\\s/\"'\u201C\u201D\u2018\u2019<>]+)",
             u"$1"},
            // 5. recording names keep their unique suffix
            {uR"(\bTavimo_Recording_[0-9_-]+_([A-Za-z0-9]{4,}))", u"rec:$1"},
        });
        // 6. and on: the credential rules crash reports use too
        const auto& credentials = RedactionRules::credentials(RedactionRules::Audience::productionLog);
        out.insert(out.end(), credentials.begin(), credentials.end());
        return out;
    }());
    return *rules;
}

QString ProductionLog::applyRedactionRules(const QString& text)
{
    return RedactionRules::apply(redactionRules(), text);
}

QString ProductionLog::redact(const QString& message)
{
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    text.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    return applyRedactionRules(text);
}

QString ProductionLog::formatLine(const QDateTime& date, const QString& category, const QString& message)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")) + QStringLiteral(" [") + category
           + QStringLiteral("] ") + redact(message) + QLatin1Char('\n');
}

ProductionLog& ProductionLog::shared()
{
    static ProductionLog* instance = new ProductionLog(BundleInfo::applicationSupportDirectory(), 2'000'000);
    return *instance;
}

ProductionLog::ProductionLog(QString directory, qint64 maxBytesPerFile)
    : m_directory(std::move(directory))
    , m_maxBytesPerFile(maxBytesPerFile)
{
    QDir().mkpath(m_directory);
    m_queue.async([this] { openCurrentFile(); });
}

ProductionLog::~ProductionLog()
{
    m_queue.sync([this] { closeWithItsDescriptor(m_handle); });
}

QString ProductionLog::path(const char* name) const
{
    return m_directory + QLatin1Char('/') + QLatin1String(name);
}

void ProductionLog::log(const QString& category, const QString& message)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_queue.async([this, now, category, message] { writeLine(now, category, message); });
}

void ProductionLog::flush()
{
    m_queue.sync([] {});
}

void ProductionLog::writeLine(const QDateTime& date, const QString& category, const QString& message)
{
    const QByteArray bytes = formatLine(date, category, message).toUtf8();
    if (bytes.isEmpty())
        return;
    append(bytes);
}

void ProductionLog::append(const QByteArray& bytes)
{
    const qint64 n = bytes.size();
    if (m_currentSize > 0 && m_currentSize + n > m_maxBytesPerFile)
        rotate();
    if (m_handle)
    {
        m_handle->write(bytes);
        m_handle->flush();
    }
    // Counted even when unwritten, so a log that cannot open keeps retrying at each rotation.
    m_currentSize += n;
}

void ProductionLog::openCurrentFile()
{
    const QString current = path(currentFileName);
    // Never a FIFO or a link: opening one for writing would wait for a reader (every flush, the
    // one at exit included, with it) or append to whatever the link names.
    const int fd = StateFile::openForAppend(current);
    // Closed by our own call (closeWithItsDescriptor), not by QFile: a thread sanitizer sees only
    // those, and would take a descriptor number Qt reused for this file's.
    auto file = std::make_unique<QFile>();
    if (fd >= 0 && file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::DontCloseHandle)) {
        m_handle = std::move(file);
    } else {
        if (fd >= 0)
            ::close(fd);
        m_handle.reset();
    }
    m_currentSize = m_handle ? m_handle->size() : 0;
}

void ProductionLog::rotate()
{
    closeWithItsDescriptor(m_handle);
    QFile::remove(path(backupFileName));
    QFile::rename(path(currentFileName), path(backupFileName));
    openCurrentFile();
}

QStringList ProductionLog::logFileURLs()
{
    flush();
    QStringList out;
    for (const char* name : {backupFileName, currentFileName}) {
        if (QFileInfo::exists(path(name)))
            out << path(name);
    }
    return out;
}

QString ProductionLog::tail(qint64 maxBytes)
{
    flush();
    if (maxBytes <= 0)
        return {};
    QByteArray gathered;
    for (const char* name : {currentFileName, backupFileName}) {
        if (gathered.size() >= maxBytes)
            continue;
        const qint64 remaining = maxBytes - gathered.size();
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 length = file.size();
        file.seek(std::max<qint64>(0, length - remaining));
        const QByteArray bytes = file.read(remaining);
        gathered.prepend(bytes);
    }
    QString text = QString::fromUtf8(gathered);  // invalid sequences become U+FFFD
    if (gathered.size() >= maxBytes) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'));
        if (nl >= 0)
            text = text.mid(nl + 1);
    }
    return text;
}

QString ProductionDiagnostics::installID()
{
    return TelemetryService::installID(UserDefaults::standard());
}

void ProductionDiagnostics::logLaunch()
{
    ProductionLog::shared().log(
        QStringLiteral("App"),
        QStringLiteral("launch version=%1 build=%2 bundle=%3 os=%4")
            .arg(BundleInfo::shortVersion(), BundleInfo::buildNumber(), BundleInfo::bundleIdentifier(),
                 operatingSystemText()));
}

QString ProductionDiagnostics::operatingSystemText()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() + QLatin1Char(')');
}

} // namespace orvel
