#pragma once

#include "telemetry/AuthOutcome.h"
#include "telemetry/RecordingContext.h"
#include "telemetry/TelemetryEventPayload.h"
#include "telemetry/TelemetryRetryQueue.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace orvel {

class UserDefaults;
struct EditApplyBreakdown;
struct RecordingQualityReport;
struct TelemetryEditBreakdownPayload;

// Events of teammate invitations, with their tracker labels.
enum class TelemetryInviteEvent {
    stepShown,
    skipped,
    submitted,
    succeeded,
    failed,
    eligibilityTimeout,
    manageTeamOpened,
};
QString telemetryInviteLabel(TelemetryInviteEvent event);

// Stable ascending sort of (key, value) pairs by key; equal keys keep their order.
std::vector<std::pair<QString, QString>> sortPairsByKey(std::vector<std::pair<QString, QString>> pairs);

// Product-usage events in the tracker protocol's structured-event form, one HTTPS GET per event
// to the collector's "/i". An event whose request does not end in a 2xx reply goes to the retry
// queue file and is sent again by the next start-up flush. Main thread only; requests run
// asynchronously and never block a track call.
class TelemetryService {
public:
    struct Configuration {
        // Collector host ("host" or "host:port"). A debug build lets the user default
        // "ORVEL_HOST_TELEMETRY" replace it when not empty.
        QString collectorHost;
        // Host of the tracker page in the "url" parameter.
        QString pageHost;
        QString retryQueueFile;
        // Certificate authorities trusted in addition to the system's (a private collector).
        QList<QSslCertificate> extraCaCertificates;
    };
    static Configuration defaultConfiguration();

    static TelemetryService& shared();
    explicit TelemetryService(Configuration configuration);
    ~TelemetryService();
    TelemetryService(const TelemetryService&) = delete;
    TelemetryService& operator=(const TelemetryService&) = delete;

    const Configuration& configuration() const { return m_config; }

    // Track operations: build the event now and hand it to emitEvent().
    void trackBrandPreloadShown(qint64 elapsedMilliseconds, const QString& domain);
    void trackBrandPreloadResolved(qint64 elapsedMilliseconds, const QString& outcome,
                                   const std::optional<QString>& domain);
    void trackInvite(TelemetryInviteEvent event);
    void trackAccountCompleted(AuthOutcome outcome);
    void trackRecordingQuality(const QUrl& videoURL, const RecordingQualityReport& report);

    // Time-to-ready gates of a recording stopped in this run (its context in `contexts`). A gate
    // fires once per context, measured from the stop or from the last apply; without a context
    // or, for an apply gate, before any apply, nothing is sent.
    void trackGate(TelemetryGateEvent gate, const QUrl& videoURL, const std::optional<QString>& hashedId);
    // An apply in the editor: moves the apply anchor and arms the apply gates again.
    void markEditApplyStarted(const QUrl& videoURL);
    // The parameters of one gate event (builds only).
    TelemetryParameters trackTimeToReady(const TelemetryEventPayload& payload) const;

    // An apply's breakdown: one summary event, then one event per facet, all built with one time
    // before the first is handed on.
    void trackEditBreakdown(const QUrl& videoURL, const std::optional<QString>& hashedId,
                            const EditApplyBreakdown& breakdown);
    // What the summary and every facet event share (no "se_ac", "se_la" or "se_va").
    TelemetryParameters editBreakdownParameters(const TelemetryEditBreakdownPayload& payload, const QDateTime& now) const;

    // Sends one event (to `sender` when set); queues it when delivery fails.
    void emitEvent(const TelemetryParameters& parameters);
    // One GET; `done` runs on the main thread with true when the event needs no retry
    // (a 2xx reply, or no usable collector URL) and false when it should be queued.
    void send(const TelemetryParameters& parameters, std::function<void(bool)> done);
    std::optional<QUrl> collectorURL(const TelemetryParameters& parameters) const;
    // Re-sends the queued events once; the queue file keeps them until their sends settled.
    void flushRetryQueue();

    // Requests still running (sends of events and of the flush).
    int sendsInFlight() const { return m_inFlight; }
    bool isFlushing() const { return m_flushing; }

    static QString installID(UserDefaults& defaults);
    static QString runID();
    static QString resolutionText(double width, double height);
    static QString sanitizeToken(const QString& text);
    static QString recordingKey(const QString& fileName);
    TelemetryParameters baseParameters(const QString& category, const QDateTime& now) const;
    // Milliseconds since 1970 as decimal text.
    static QString millisecondsText(const QDateTime& date);

    // A substitute sender: events go to it instead of the network and nothing is queued.
    std::function<void(const TelemetryParameters&)> sender;
    // The signed-in contact's id, read as each event is built. The shared authentication manager
    // sets it when it is made.
    std::function<std::optional<qint64>()> contactIdProvider;
    // One context per stopped recording, keyed by its composite's file URL; main thread.
    std::map<QUrl, RecordingContext> contexts;
    // The monotonic clock the gates measure with (tests set their own).
    std::function<std::chrono::steady_clock::time_point()> monotonicNow = [] { return std::chrono::steady_clock::now(); };

private:
    void build(const QString& category, const QString& action, const QString& label,
               const std::optional<QString>& property, const std::optional<QString>& value,
               const std::optional<QString>& resolution);
    TelemetryParameters parameters(const QString& category, const QString& action, const QString& label,
                                   const std::optional<QString>& property, const std::optional<QString>& value,
                                   const std::optional<QString>& resolution) const;
    QString resolvedCollectorHost() const;

    Configuration m_config;
    QNetworkAccessManager* m_network = nullptr;
    int m_inFlight = 0;
    bool m_flushing = false;
};

} // namespace orvel
