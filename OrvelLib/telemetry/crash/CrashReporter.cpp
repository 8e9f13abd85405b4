/*
 * Collects events, failed requests and earlier crashes, stores each as an envelope file and posts
 * the files to the ingestion endpoint. capture() completes an event on the calling thread and
 * hands it to m_queue, where store() filters, scrubs and writes it; sendPending() then uploads
 * from the main thread and deletes what was delivered. m_mutex guards options, scope, breadcrumbs
 * and the enabled state, while the network objects belong to the main thread. The scope is
 * mirrored to scope.json so that the crash handler can copy it, and convertCrashReports() reads
 * that copy back at the next start. Until start() has found a valid address, nothing is stored or
 * sent.
 */
#include "telemetry/crash/CrashReporter.h"

#include "platform/network/HttpFailureReport.h"

#include "core/BundleInfo.h"
#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "telemetry/crash/CrashHandler.h"
#include "telemetry/crash/ReporterEventScrubber.h"
#include "telemetry/crash/SentryEnvelope.h"
#include "telemetry/crash/StackSymbolizer.h"
#include "platform/StateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSysInfo>

namespace orvel {

using nlohmann::json;

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("CrashReporter"));
    return logger;
}

// store() names its files with this suffix, and both the trimming there and the scan in
// sendPending() select by it.
constexpr const char* envelopeSuffix = ".envelope";

// convertCrashReports() reads these keys back from a crash report, so a key or unit changed here
// must change there too. The timestamp is in milliseconds since 1970.
json breadcrumbJson(const ReporterBreadcrumb& b)
{
    json data = json::object();
    for (const auto& [k, v] : b.data)
        data[k.toStdString()] = v.toStdString();
    return {{"timestamp", b.timestamp.toMSecsSinceEpoch()},
            {"level", reporterLevelName(b.level).toStdString()},
            {"category", b.category.toStdString()},
            {"message", b.message.toStdString()},
            {"data", std::move(data)}};
}

// Reverses reporterLevelName() by comparing against the name of each level, so there is no second
// table to keep in step. An unknown name becomes info.
ReporterLevel levelFromName(const std::string& name)
{
    for (const ReporterLevel l : {ReporterLevel::debug, ReporterLevel::info, ReporterLevel::warning,
                                  ReporterLevel::error, ReporterLevel::fatal}) {
        if (reporterLevelName(l).toStdString() == name)
            return l;
    }
    return ReporterLevel::info;
}

// A missing key and a value that is not a string both give an empty QString, so damaged scope data
// does not throw here.
QString text(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Entries whose value is not a string are left out, and anything but an object gives an empty map.
std::map<QString, QString> stringMap(const json& object)
{
    std::map<QString, QString> out;
    if (!object.is_object())
        return out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().is_string())
            out[QString::fromStdString(it.key())] = QString::fromStdString(it.value().get<std::string>());
    }
    return out;
}

} // namespace

CrashReporter& CrashReporter::shared()
{
    // Deliberately not destroyed at exit: threads and callbacks that outlive main() can still
    // reach the shared reporter.
    static CrashReporter* instance = new CrashReporter;
    return *instance;
}

CrashReporter::CrashReporter() = default;

CrashReporter::~CrashReporter()
{
    // The order matters. Removing the sink first stops new failure reports, then the empty sync
    // waits for queued blocks that still use `this`, and only then do the members go.
    HttpFailureReport::removeSink(this);
    m_queue.sync([] {});
    delete m_network;
}

// True from the first start() on, even when the address was missing or invalid; isEnabled() tells
// whether events are accepted.
bool CrashReporter::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool CrashReporter::isEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

// Takes the mutex itself, so the methods here call it only after releasing their own lock. The
// same holds for reportDirectory().
QString CrashReporter::outboxDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_options.databasePath + QStringLiteral("/outbox");
}

QString CrashReporter::reportDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_options.databasePath + QStringLiteral("/reports");
}

void CrashReporter::start(const std::function<void(ReporterOptions&)>& configure)
{
    ReporterOptions options;
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        // Claimed before configure runs, so a second or concurrent start() returns at once. The
        // mutex is free during configure, which works on a local copy of the options.
        m_started = true;
    }
    if (configure)
        configure(options);
    if (options.databasePath.isEmpty())
        options.databasePath = BundleInfo::applicationSupportDirectory() + QStringLiteral("/crash-reports");
    if (options.release.isEmpty())
        options.release = BundleInfo::bundleIdentifier() + QLatin1Char('@') + BundleInfo::shortVersion()
                          + QLatin1Char('+') + BundleInfo::buildNumber();
    const auto dsn = ReporterDsn::parse(options.dsn);
    {
        std::lock_guard lock(m_mutex);
        m_options = options;
        // Published together with the endpoint and the options under one lock, so a thread that
        // sees the reporter enabled also sees where to send and which folder to use.
        m_enabled = dsn.has_value();
        if (dsn) {
            m_endpoint = dsn->envelopeEndpoint;
            m_authHeader = dsn->authHeader();
        }
    }
    if (!dsn) {
        // The address itself is never logged.
        log().info(options.dsn.isEmpty() ? QStringLiteral("crash reporting is off: no ingestion address is set")
                                         : QStringLiteral("crash reporting is off: the ingestion address is not valid"));
        return;
    }
    QDir().mkpath(outboxDirectory());
    QDir().mkpath(reportDirectory());
    // Tags and breadcrumbs set before start() were kept in memory only, as writeScopeFile() does
    // nothing while disabled. This call brings them to disk.
    writeScopeFile();
    // Every client's server errors arrive here, whichever network manager carried them. (The
    // reporter's own deliveries are not watched: a failing ingestion would report itself.)
    HttpFailureReport::setSink([this](const HttpFailureReport::Failure& f) {
        captureFailedRequest(f.url, f.method, f.status, f.requestHeaders);
    }, this);
    // The path must be the one writeScopeFile() writes, because the handler copies that file into
    // its report. A failed installation is only logged; ordinary events still work.
    if (options.installCrashHandler
        && !CrashHandler::install(reportDirectory(), options.databasePath + QStringLiteral("/scope.json")))
        log().error(QStringLiteral("crash handler not installed: the report folder is not usable"));
    // Converting comes first so that the crashes of earlier runs are already envelopes when the
    // outbox is scanned. Symbolizing and disk work stay off the starting thread.
    m_queue.async([this] {
        convertCrashReports();
        sendPendingOnMain();
    });
}

void CrashReporter::configureScope(const std::function<void(ReporterScope&)>& configure)
{
    {
        std::lock_guard lock(m_mutex);
        // Runs with the mutex held, so the callback should be short and not call back into the
        // reporter. The inner block ends the lock before writeScopeFile() takes it again.
        configure(m_scope);
    }
    writeScopeFile();
}

void CrashReporter::addBreadcrumb(ReporterBreadcrumb breadcrumb)
{
    if (!breadcrumb.timestamp.isValid())
        breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
    // Scrubbed on the way in: the scope file on disk never holds a credential either.
    ReporterEvent carrier;
    // The scrubber works on whole events, so the breadcrumb travels in a temporary one. Taking
    // front() relies on the scrubber keeping that single entry.
    carrier.breadcrumbs.push_back(std::move(breadcrumb));
    breadcrumb = std::move(ReporterEventScrubber::scrub(std::move(carrier)).breadcrumbs.front());
    {
        std::lock_guard lock(m_mutex);
        m_breadcrumbs.push_back(std::move(breadcrumb));
        // The oldest entries go first. The limit is at least one, so with maxBreadcrumbs 0 the
        // newest breadcrumb is still kept.
        while (m_breadcrumbs.size() > std::max<std::size_t>(1, m_options.maxBreadcrumbs))
            m_breadcrumbs.pop_front();
    }
    writeScopeFile();
}

// The scope as it stands, for the crash handler to copy into a report. Written whole.
void CrashReporter::writeScopeFile()
{
    json scope;
    QString path;
    {
        std::lock_guard lock(m_mutex);
        if (!m_enabled)
            return;
        path = m_options.databasePath + QStringLiteral("/scope.json");
        json crumbs = json::array();
        for (const auto& b : m_breadcrumbs)
            crumbs.push_back(breadcrumbJson(b));
        json tags = json::object();
        for (const auto& [k, v] : m_scope.tags)
            tags[k.toStdString()] = v.toStdString();
        scope = {{"tags", std::move(tags)},
                 {"extras", m_scope.extras},
                 {"breadcrumbs", std::move(crumbs)},
                 {"release", m_options.release.toStdString()},
                 {"environment", m_options.environment.toStdString()},
                 {"executable", QCoreApplication::applicationFilePath().toStdString()}};
        if (m_scope.user)
            scope["user"] = {{"id", m_scope.user->id.toStdString()}};
    }
    // The JSON is a snapshot taken under the lock; encoding and writing happen on the queue, so
    // callers do not wait for the disk. The `replace` handler substitutes invalid UTF-8 where
    // dump() would otherwise throw.
    m_queue.async([scope = std::move(scope), path] {
        const std::string bytes = scope.dump(-1, ' ', false, json::error_handler_t::replace);
        StateFile::writeWhole(path, QByteArray::fromStdString(bytes));
    });
}

// The caller must hold m_mutex, since this reads the scope, the breadcrumbs and the options. What
// the event already carries wins: with a tag "a" set to 1 in the event and 2 in the scope,
// try_emplace keeps 1. Scope breadcrumbs are used only when the event has none.
ReporterEvent CrashReporter::applyScope(ReporterEvent event) const
{
    if (!event.user && m_scope.user)
        event.user = m_scope.user;
    if (!m_scope.tags.empty()) {
        if (!event.tags)
            event.tags.emplace();
        for (const auto& [k, v] : m_scope.tags)
            event.tags->try_emplace(k, v);
    }
    if (!event.extras.is_object())
        event.extras = json::object();
    for (auto it = m_scope.extras.begin(); it != m_scope.extras.end(); ++it) {
        if (!event.extras.contains(it.key()))
            event.extras[it.key()] = it.value();
    }
    if (event.breadcrumbs.empty())
        event.breadcrumbs.assign(m_breadcrumbs.begin(), m_breadcrumbs.end());
    if (event.environment.isEmpty())
        event.environment = m_options.environment;
    if (event.release.isEmpty())
        event.release = m_options.release;
    return event;
}

// Returns the event's id, or an empty string while disabled. The id does not promise delivery:
// beforeSend may still drop the event on the queue, or the write may fail.
QString CrashReporter::capture(ReporterEvent event)
{
    std::vector<quint64> rawStack;
    QByteArray maps;
    {
        std::lock_guard lock(m_mutex);
        if (!m_enabled)
            return {};
        event = applyScope(std::move(event));
        // The stack has to be taken here, on the caller's thread, because on the queue it would
        // show the queue's own frames. The maps are read at the same moment so that the addresses
        // match the modules loaded now; the slow symbolizing waits for store().
        if (m_options.attachStacktrace && !event.exceptions && !event.threadStackTrace) {
            rawStack = StackSymbolizer::currentStack(1);
            maps = StackSymbolizer::readOwnMaps();
        }
    }
    if (event.eventId.isEmpty())
        event.eventId = ReporterEvent::newEventId();
    if (!event.timestamp.isValid())
        event.timestamp = QDateTime::currentDateTimeUtc();
    if (event.osContext.empty())
        event.osContext = {{QStringLiteral("name"), QStringLiteral("Linux")},
                           {QStringLiteral("version"), QSysInfo::prettyProductName()},
                           {QStringLiteral("kernel_version"), QSysInfo::kernelVersion()}};
    // Copied before the event is moved into the queued block.
    const QString id = event.eventId;
    m_queue.async([this, event = std::move(event), rawStack = std::move(rawStack), maps = std::move(maps)]() mutable {
        store(std::move(event), std::move(rawStack), std::move(maps));
        sendPendingOnMain();
    });
    return id;
}

QString CrashReporter::captureMessage(const QString& message, ReporterLevel level, json extras)
{
    return capture(ReporterEvent::withMessage(message, level, std::move(extras)));
}

QString CrashReporter::captureFailedRequest(const QUrl& url, const QString& method, int status,
                                            const std::map<QString, QString>& requestHeaders)
{
    {
        std::lock_guard lock(m_mutex);
        // The lock ends with this block because capture() takes it again.
        if (!m_enabled || !m_options.enableCaptureFailedRequests)
            return {};
    }
    // Only server errors count: 503 is reported, while 404 returns an empty id.
    if (status < 500 || status > 599)
        return {};
    const QString text = QStringLiteral("HTTP Client Error with status code: %1").arg(status);
    ReporterEvent event;
    event.level = ReporterLevel::error;
    event.message = text;
    // With an exception present, capture() attaches no stack trace; the stack here would show the
    // reporting code and not the cause of the server error.
    event.exceptions = std::vector<ReporterException>{
        {QStringLiteral("HTTPClientError"), text, ReporterMechanism{QStringLiteral("HTTPClientError"), false, nullptr},
         std::nullopt}};
    event.tags = std::map<QString, QString>{{QStringLiteral("url"), url.toString()},
                                            {QStringLiteral("http.status_code"), QString::number(status)}};
    event.request = ReporterRequest{url.toString(), method, requestHeaders, url.query(), {}};
    return capture(std::move(event));
}

// On the queue: filter, scrub, and keep the envelope on disk until it is delivered.
void CrashReporter::store(ReporterEvent event, std::vector<quint64> rawStack, QByteArray maps)
{
    ReporterOptions options;
    {
        std::lock_guard lock(m_mutex);
        options = m_options;
    }
    // Empty for converted crash reports, which arrive already symbolized; their addresses belong
    // to another process and must not be resolved against this one.
    if (!rawStack.empty()) {
        StackSymbolizer symbolizer(StackSymbolizer::parseMaps(maps), {QCoreApplication::applicationFilePath()});
        event.threadStackTrace = symbolizer.stackTrace(rawStack, false);
        event.images = symbolizer.images();
    }
    // Runs on the queue and may change the event or drop it by returning nothing. Scrubbing comes
    // afterwards, so whatever the callback adds is scrubbed as well.
    if (options.beforeSend) {
        auto kept = options.beforeSend(std::move(event));
        if (!kept)
            return;
        event = std::move(*kept);
    }
    event = ReporterEventScrubber::scrub(std::move(event));
    const QByteArray envelope = SentryEnvelope::encode(event);

    const QString outbox = options.databasePath + QStringLiteral("/outbox");
    QDir().mkpath(outbox);
    // The time is padded to 13 digits so that sorting by name is sorting by age: 999 becomes
    // 0000000000999. Both the trimming below and the sending order depend on this. The event id
    // keeps names apart within one millisecond.
    const QString name = QStringLiteral("%1-%2%3")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                             .arg(event.eventId, QLatin1String(envelopeSuffix));
    if (!StateFile::writeWhole(outbox + QLatin1Char('/') + name, envelope)) {
        log().error(QStringLiteral("could not store a report envelope"));
        return;
    }
    // Keep the newest few when delivery keeps failing.
    QDir dir(outbox);
    // Sorted by name, so takeFirst() is the oldest. With five files and a limit of three, two are
    // removed; a limit of 0 still keeps one.
    QStringList stored = dir.entryList({QStringLiteral("*") + QLatin1String(envelopeSuffix)}, QDir::Files, QDir::Name);
    while (std::size_t(stored.size()) > std::max<std::size_t>(1, options.maxStoredEnvelopes))
        dir.remove(stored.takeFirst());
}

// On the queue at start: each crash report of an earlier run becomes one fatal event.
void CrashReporter::convertCrashReports()
{
    for (const QString& path : CrashHandler::pendingReports(reportDirectory())) {
        const auto report = CrashHandler::read(path);
        if (!report) {
            QFile::remove(path);  // unreadable: nothing to send
            continue;
        }
        // Parsing without exceptions gives a discarded value for empty or damaged text.
        // is_object() is then false, and the crash is still reported, just without its scope.
        const json scope = json::parse(report->scope.toStdString(), nullptr, false);
        const QString executable = scope.is_object() ? text(scope, "executable") : QString();

        ReporterEvent event;
        event.eventId = ReporterEvent::newEventId();
        event.level = ReporterLevel::fatal;
        event.timestamp = QDateTime::fromSecsSinceEpoch(report->time, Qt::UTC);
        // Uses the maps and the executable path recorded by the crashed process, because this run
        // may have its modules loaded at other addresses.
        StackSymbolizer symbolizer(StackSymbolizer::parseMaps(report->maps), {executable});
        ReporterException exception;
        exception.type = CrashHandler::signalName(report->signal);
        // The address is printed in hexadecimal, so for SIGSEGV at address 4096 the text ends in
        // "at 0x1000".
        exception.value = QStringLiteral("%1 (%2) at 0x%3")
                              .arg(CrashHandler::signalName(report->signal), CrashHandler::signalDescription(report->signal))
                              .arg(report->address, 0, 16);
        exception.mechanism = ReporterMechanism{
            QStringLiteral("signalhandler"), false,
            json{{"signal",
                  {{"number", report->signal},
                   {"code", report->code},
                   {"name", CrashHandler::signalName(report->signal).toStdString()}}}}};
        exception.stackTrace = symbolizer.stackTrace(report->frames, true);
        event.exceptions = std::vector<ReporterException>{exception};
        event.images = symbolizer.images();
        if (scope.is_object()) {
            // `scope` is const, and operator[] on a const object requires the key to exist, so
            // contains() must come first.
            if (scope.contains("user") && scope["user"].is_object())
                event.user = ReporterUser{text(scope["user"], "id")};
            if (auto tags = stringMap(scope.value("tags", json::object())); !tags.empty())
                event.tags = tags;
            if (scope.contains("extras") && scope["extras"].is_object())
                event.extras = scope["extras"];
            for (const json& b : scope.value("breadcrumbs", json::array())) {
                if (!b.is_object())
                    continue;
                ReporterBreadcrumb crumb;
                crumb.timestamp = QDateTime::fromMSecsSinceEpoch(b.value("timestamp", qint64(0)), Qt::UTC);
                crumb.level = levelFromName(b.value("level", std::string("info")));
                crumb.category = text(b, "category");
                crumb.message = text(b, "message");
                crumb.data = stringMap(b.value("data", json::object()));
                event.breadcrumbs.push_back(std::move(crumb));
            }
            // The release comes from the crashed run, which may be older than the one now
            // converting it. The current options fill in below only when the scope had none.
            event.release = text(scope, "release");
            event.environment = text(scope, "environment");
        }
        {
            std::lock_guard lock(m_mutex);
            if (event.release.isEmpty())
                event.release = m_options.release;
            if (event.environment.isEmpty())
                event.environment = m_options.environment;
        }
        event.extras["pid"] = report->pid;
        event.osContext = {{QStringLiteral("name"), QStringLiteral("Linux")},
                           {QStringLiteral("version"), QSysInfo::prettyProductName()},
                           {QStringLiteral("kernel_version"), QSysInfo::kernelVersion()}};
        // The empty stack and maps make store() keep the trace built above.
        store(std::move(event), {}, {});
        QFile::remove(path);
    }
}

void CrashReporter::waitForStorage()
{
    // Waits until the blocks queued so far have finished, so events captured before this call have
    // been through store(). It does not wait for uploads, and it must not be called from the queue
    // itself, which would wait for its own end.
    m_queue.sync([] {});
}

void CrashReporter::sendPendingOnMain()
{
    // The block may run after the reporter is gone. The weak pointer to m_alive then no longer
    // locks, and `this` is not touched.
    runOnMain([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            sendPending();
    });
}

// Main thread only: m_network, m_sending and m_inFlight are used without the mutex. The settings
// are copied under the lock so that it is not held during file and network work.
void CrashReporter::sendPending()
{
    QUrl endpoint;
    QByteArray auth;
    QList<QSslCertificate> cas;
    bool debug = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_enabled)
            return;
        endpoint = m_endpoint;
        auth = m_authHeader;
        cas = m_options.extraCaCertificates;
        debug = m_options.debug;
    }
    // Created on first use, so that the manager belongs to the main thread, where its replies are
    // handled.
    if (!m_network)
        m_network = new QNetworkAccessManager;
    QDir dir(outboxDirectory());
    for (const QString& name :
         dir.entryList({QStringLiteral("*") + QLatin1String(envelopeSuffix)}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        // Each stored event triggers a new scan of the outbox. Without this check, an envelope
        // still on its way would be posted a second time.
        if (m_sending.count(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QNetworkRequest request(endpoint);
        // Thirty seconds without progress abort the request. It then finishes with an error and
        // its path leaves m_sending, so a stalled upload does not block its envelope for good.
        request.setTransferTimeout(30'000);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(SentryEnvelope::contentType));
        request.setRawHeader("X-Sentry-Auth", auth);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tavimo-Desktop/") + BundleInfo::shortVersion());
        // The extra authorities are added to the default configuration, so the system's
        // certificates stay valid.
        if (!cas.isEmpty()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(cas);
            request.setSslConfiguration(ssl);
        }
        m_sending.insert(path);
        ++m_inFlight;
        QNetworkReply* reply = m_network->post(request, file.readAll());
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, path, debug] {
            // Without an HTTP response the attribute is empty and the status is 0, which counts as
            // not delivered.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Only a 2xx reply is a delivery; anything else stays for the next launch.
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
                QFile::remove(path);
            else if (debug)
                log().info(QStringLiteral("report not delivered (status %1), kept for later").arg(status));
            // Cleared after success and failure alike. An undelivered envelope can therefore be
            // picked up by the next scan, which a later capture in this run also starts.
            m_sending.erase(path);
            --m_inFlight;
            reply->deleteLater();
        });
    }
}

} // namespace orvel
