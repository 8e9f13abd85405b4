#pragma once

#include "platform/SerialQueue.h"
#include "telemetry/crash/ReporterEvent.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class QNetworkAccessManager;

namespace orvel {

struct ReporterOptions {
    QString dsn;  // the ingestion address; reporting stays off without a valid one
    bool debug = false;
    double tracesSampleRate = 0;
    bool enableCaptureFailedRequests = false;
    bool attachStacktrace = false;
    QString environment;
    QString release;  // "<bundle id>@<version>+<build>" when left empty
    // Returns the event to send it, or nothing to drop it. May run on the reporter's queue.
    std::function<std::optional<ReporterEvent>(ReporterEvent)> beforeSend;

    // Where crash reports, the scope snapshot and unsent envelopes live.
    QString databasePath;  // Application Support/crash-reports when empty
    bool installCrashHandler = true;
    // Certificate authorities trusted in addition to the system's (a private ingestion host).
    QList<QSslCertificate> extraCaCertificates;
    std::size_t maxBreadcrumbs = 100;
    std::size_t maxStoredEnvelopes = 30;
};

// What every event of the process carries.
struct ReporterScope {
    std::optional<ReporterUser> user;
    std::map<QString, QString> tags;
    nlohmann::json extras = nlohmann::json::object();

    void setUser(ReporterUser u) { user = std::move(u); }
    void setTag(const QString& key, const QString& value) { tags[key] = value; }
    void setExtra(const QString& key, nlohmann::json value) { extras[key.toStdString()] = std::move(value); }
};

// Our own small crash and error reporter. Events (with level, message, extras, tags, exceptions,
// attachments and the scope's breadcrumbs and user) pass the before-send filter and the
// credential scrubber, are stored as envelopes and sent to the ingestion address at once; an
// envelope leaves the disk only after a 2xx reply, otherwise it is sent again at the next launch.
// Crashes are written by CrashHandler and sent at the next start.
//
// capture, addBreadcrumb and configureScope are safe from any thread; start runs on the main
// thread, and the network work always happens there.
class CrashReporter {
public:
    static CrashReporter& shared();
    CrashReporter();
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Calls `configure` once with the options, then starts. Only the first call does anything.
    void start(const std::function<void(ReporterOptions&)>& configure);
    void configureScope(const std::function<void(ReporterScope&)>& configure);
    void addBreadcrumb(ReporterBreadcrumb breadcrumb);

    // Returns the event id, or empty text when reporting is off.
    QString capture(ReporterEvent event);
    QString captureMessage(const QString& message, ReporterLevel level,
                           nlohmann::json extras = nlohmann::json::object());
    // A failed HTTP request (status 500 to 599), when the option is on.
    QString captureFailedRequest(const QUrl& url, const QString& method, int status,
                                 const std::map<QString, QString>& requestHeaders = {});

    bool isStarted() const;
    bool isEnabled() const;
    // Waits until every captured event is stored as an envelope (not from the reporter's queue).
    void waitForStorage();
    int sendsInFlight() const { return m_inFlight; }
    QString outboxDirectory() const;
    QString reportDirectory() const;
    // Sends stored envelopes that are not on their way yet. Main thread.
    void sendPending();

private:
    void sendPendingOnMain();
    void store(ReporterEvent event, std::vector<quint64> rawStack, QByteArray maps);
    void convertCrashReports();
    void writeScopeFile();
    ReporterEvent applyScope(ReporterEvent event) const;

    mutable std::mutex m_mutex;
    bool m_started = false;
    bool m_enabled = false;
    ReporterOptions m_options;
    QUrl m_endpoint;
    QByteArray m_authHeader;
    ReporterScope m_scope;
    std::deque<ReporterBreadcrumb> m_breadcrumbs;
    std::set<QString> m_sending;
    QNetworkAccessManager* m_network = nullptr;
    int m_inFlight = 0;
    // Work posted to the main thread checks it, so a reporter may go away before that work runs.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    SerialQueue m_queue{"com.tavimo.orvel.crash-reporter"};  // last: drained first
};

} // namespace orvel
