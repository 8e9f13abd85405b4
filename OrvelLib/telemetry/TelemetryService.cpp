/*
 * Builds telemetry events as string maps and sends each as the query of an HTTPS GET request. The
 * track methods fill a map from the common base fields and hand it to emitEvent(), which goes to
 * the injected sender when there is one and otherwise to send(). A failed send lands in the retry
 * queue file, which flushRetryQueue() later sends again. Gate events also need a context for the
 * recording's URL, which holds the time anchors and the gates already fired.
 */
#include "telemetry/TelemetryService.h"

#include "platform/network/HttpFailureReport.h"

#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "telemetry/EditApplyBreakdown.h"
#include "telemetry/RecordingQualityReport.h"

#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace orvel {

namespace {

// Built-in hosts of the build. The collector host can be replaced in debug builds only.
constexpr const char* builtInCollectorHost = "telemetry.tavimo.com";
constexpr const char* builtInPageHost = "www.tavimo.com";
constexpr const char* collectorHostKey = "ORVEL_HOST_TELEMETRY";

QString newLowerUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString preferredLanguage()
{
    const QStringList languages = QLocale::system().uiLanguages();
    for (const QString& language : languages) {
        // The C/POSIX locale names no language; fall through to the default then.
        if (language.isEmpty() || language == QLatin1String("C") || language == QLatin1String("POSIX"))
            continue;
        // Turns a locale name such as "en_US" into the language-tag form "en-US".
        return QString(language).replace(QLatin1Char('_'), QLatin1Char('-'));
    }
    return QStringLiteral("en-US");
}

qint64 roundHalfAwayFromZero(double v)
{
    return qint64(std::llround(v));  // llround rounds halves away from zero
}

} // namespace

QString telemetryInviteLabel(TelemetryInviteEvent event)
{
    switch (event) {
    case TelemetryInviteEvent::stepShown: return QStringLiteral("desktop_invite_step_shown");
    case TelemetryInviteEvent::skipped: return QStringLiteral("desktop_invite_skipped");
    case TelemetryInviteEvent::submitted: return QStringLiteral("desktop_invite_submitted");
    case TelemetryInviteEvent::succeeded: return QStringLiteral("desktop_invite_succeeded");
    case TelemetryInviteEvent::failed: return QStringLiteral("desktop_invite_failed");
    case TelemetryInviteEvent::eligibilityTimeout: return QStringLiteral("desktop_invite_eligibility_timeout");
    case TelemetryInviteEvent::manageTeamOpened: return QStringLiteral("desktop_settings_manage_team_opened");
    }
    return {};
}

// Pairs with equal keys keep their relative order, because the sort is stable. Keys compare by
// UTF-16 code unit, so capitals come before small letters.
std::vector<std::pair<QString, QString>> sortPairsByKey(std::vector<std::pair<QString, QString>> pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
}

TelemetryService::Configuration TelemetryService::defaultConfiguration()
{
    // The last member is the list of extra CA certificates; left empty, send() keeps the default
    // TLS setup.
    return Configuration{QString::fromLatin1(builtInCollectorHost), QString::fromLatin1(builtInPageHost),
                         TelemetryRetryQueue::fileURL(), {}};
}

TelemetryService& TelemetryService::shared()
{
    // Allocated and not deleted, so no destructor runs for it during process exit.
    static TelemetryService* instance = new TelemetryService(defaultConfiguration());
    return *instance;
}

TelemetryService::TelemetryService(Configuration configuration)
    : m_config(std::move(configuration))
    , m_network(new QNetworkAccessManager)
{
    HttpFailureReport::watch(*m_network);
}

TelemetryService::~TelemetryService()
{
    delete m_network;  // aborts requests still running; their callbacks do not run
}

// Gives the id stored in the defaults, or creates and stores one on first use, so it stays the
// same across runs.
QString TelemetryService::installID(UserDefaults& defaults)
{
    static std::mutex mutex;
    // Makes lookup and store one step; without it two threads could each create an id and one
    // would go out with an id that is then overwritten.
    std::lock_guard lock(mutex);
    const std::string key = "telemetryInstallID";
    if (auto stored = defaults.stringValue(key))
        return *stored;  // kept as stored, even when empty
    // A stored number reads as its text, as the defaults' text reading does.
    if (auto integer = defaults.integerValue(key))
        return QString::number(*integer);
    // 17 significant digits are enough to tell any two doubles apart.
    if (auto number = defaults.numberValue(key))
        return QString::number(*number, 'g', 17);
    const QString fresh = newLowerUuid();
    defaults.setString(key, fresh);
    return fresh;
}

// Created on first use and then fixed until the process ends, so the events made in one run share
// it.
QString TelemetryService::runID()
{
    static const QString id = newLowerUuid();
    return id;
}

// Rounds each side by itself: 1919.6 by 1080.2 gives "1920x1080".
QString TelemetryService::resolutionText(double width, double height)
{
    return QString::number(roundHalfAwayFromZero(width)) + QLatin1Char('x')
           + QString::number(roundHalfAwayFromZero(height));
}

// Replaces everything but ASCII letters, digits, "_", "." and "-" with "_", so "café.com" becomes
// "caf_.com".
QString TelemetryService::sanitizeToken(const QString& text)
{
    QString out;
    // Goes by code point, not by UTF-16 unit, so a character made of a surrogate pair gives one
    // "_" instead of two.
    for (const char32_t scalar : text.toUcs4()) {
        const bool keep = (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z')
                          || (scalar >= '0' && scalar <= '9') || scalar == '_' || scalar == '.' || scalar == '-';
        out += keep ? QChar(char16_t(scalar)) : QLatin1Char('_');
    }
    return out;
}

// The key is the part of the name after its last underscore, without the extension:
// "clip_ab12.mp4" gives "ab12". A name without an underscore is its own key, and one whose stem
// ends in an underscore gives an empty key.
QString TelemetryService::recordingKey(const QString& fileName)
{
    QString stem = fileName;
    // Path-extension removal: the last "." and what follows, unless the dot opens the name.
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        stem.truncate(dot);
    const qsizetype underscore = stem.lastIndexOf(QLatin1Char('_'));
    return underscore < 0 ? stem : stem.mid(underscore + 1);
}

QString TelemetryService::millisecondsText(const QDateTime& date)
{
    return QString::number(date.toMSecsSinceEpoch());
}

// Gives the fields that every event carries. Each call makes a new eid, and it stays with the map
// through the retry queue, so a resend carries the same eid as the first try.
TelemetryParameters TelemetryService::baseParameters(const QString& category, const QDateTime& now) const
{
    // dtm and stm start out equal. A resend from the queue rewrites stm alone, so dtm keeps the
    // time the event was made.
    const QString ms = millisecondsText(now);
    return {
        {QStringLiteral("e"), QStringLiteral("se")},
        {QStringLiteral("aid"), QStringLiteral("desktop")},
        {QStringLiteral("p"), QStringLiteral("pc")},
        {QStringLiteral("tna"), QStringLiteral("desktop")},
        {QStringLiteral("tv"), QStringLiteral("tavimo-desktop-1")},
        {QStringLiteral("eid"), newLowerUuid()},
        {QStringLiteral("dtm"), ms},
        {QStringLiteral("stm"), ms},
        {QStringLiteral("duid"), installID(UserDefaults::standard())},
        {QStringLiteral("sid"), runID()},
        {QStringLiteral("vid"), QStringLiteral("1")},
        {QStringLiteral("url"), QStringLiteral("https://") + m_config.pageHost + QStringLiteral("/desktop-recorder")},
        {QStringLiteral("tz"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
        {QStringLiteral("lang"), preferredLanguage()},
        {QStringLiteral("se_ca"), category},
    };
}

void TelemetryService::build(const QString& category, const QString& action, const QString& label,
                             const std::optional<QString>& property, const std::optional<QString>& value,
                             const std::optional<QString>& resolution)
{
    emitEvent(parameters(category, action, label, property, value, resolution));
}

// Adds the event's own fields to the base ones. An optional without a value leaves its key out
// altogether, which differs from sending it empty.
TelemetryParameters TelemetryService::parameters(const QString& category, const QString& action, const QString& label,
                                                 const std::optional<QString>& property, const std::optional<QString>& value,
                                                 const std::optional<QString>& resolution) const
{
    TelemetryParameters map = baseParameters(category, QDateTime::currentDateTimeUtc());
    // uid is left out both when no provider is set and when the provider has no contact to give.
    if (contactIdProvider) {
        if (const auto contact = contactIdProvider())
            map[QStringLiteral("uid")] = QString::number(*contact);
    }
    if (resolution)
        map[QStringLiteral("res")] = *resolution;
    map[QStringLiteral("se_ac")] = action;
    map[QStringLiteral("se_la")] = label;
    if (property)
        map[QStringLiteral("se_pr")] = *property;
    if (value)
        map[QStringLiteral("se_va")] = *value;
    return map;
}

void TelemetryService::trackBrandPreloadShown(qint64 elapsedMilliseconds, const QString& domain)
{
    build(QStringLiteral("desktop_onboarding"), QStringLiteral("brand_preload"), QStringLiteral("shown"),
          sanitizeToken(domain), QString::number(elapsedMilliseconds), QStringLiteral("1x1"));
}

void TelemetryService::trackBrandPreloadResolved(qint64 elapsedMilliseconds, const QString& outcome,
                                                 const std::optional<QString>& domain)
{
    // sanitizeToken() turns "~" into "_", so the separator can't occur inside either part: outcome
    // "ok" gives "ok~example.com", or "ok~na" without a domain.
    const QString property = sanitizeToken(outcome) + QLatin1Char('~')
                             + (domain ? sanitizeToken(*domain) : QStringLiteral("na"));
    build(QStringLiteral("desktop_onboarding"), QStringLiteral("brand_preload"), QStringLiteral("resolved"), property,
          QString::number(elapsedMilliseconds), QStringLiteral("1x1"));
}

void TelemetryService::trackInvite(TelemetryInviteEvent event)
{
    build(QStringLiteral("desktop_recorder"), QStringLiteral("invite"), telemetryInviteLabel(event), std::nullopt,
          std::nullopt, std::nullopt);
}

void TelemetryService::trackAccountCompleted(AuthOutcome outcome)
{
    build(QStringLiteral("desktop_recorder"), QStringLiteral("account"),
          outcome == AuthOutcome::signup ? QStringLiteral("record-signup_completed")
                                         : QStringLiteral("record-login_completed"),
          std::nullopt, std::nullopt, std::nullopt);
}

void TelemetryService::trackRecordingQuality(const QUrl& videoURL, const RecordingQualityReport& report)
{
    // The key comes from the last part of the URL's path, as in the other recording events, so
    // that events about one file carry the same key.
    const RecordingQualityEventPayload payload{recordingKey(QFileInfo(videoURL.path()).fileName()), report};
    build(QStringLiteral("desktop_recording_quality"), QStringLiteral("recording_quality"),
          QStringLiteral("recording_stopped"), payload.propertyString(), QString::number(report.droppedTicks),
          resolutionText(report.canvasSize.width(), report.canvasSize.height()));
}

// Sends a gate's time once per context. Without a context for the URL, without the anchor the gate
// needs, or when the gate has already fired, nothing is sent.
void TelemetryService::trackGate(TelemetryGateEvent gate, const QUrl& videoURL, const std::optional<QString>& hashedId)
{
    const auto found = contexts.find(videoURL);
    if (found == contexts.end())
        return;
    RecordingContext& context = found->second;
    // applyAnchor holds no value until markEditApplyStarted() sets it. An edit gate that comes
    // before that returns below without being marked, so it can still fire after an apply.
    const std::optional<std::chrono::steady_clock::time_point> anchor =
        isAnchoredToStop(gate) ? std::optional(context.stopAnchor) : context.applyAnchor;
    if (!anchor || context.firedGates.count(gate))
        return;
    // Marked before the send, so a second call in a row finds it fired.
    context.firedGates.insert(gate);
    // The cast drops the fraction: 1999.9 ms counts as 1999.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(monotonicNow() - *anchor);
    const TelemetryEventPayload payload{gate,
                                        qint64(elapsed.count()),
                                        recordingKey(QFileInfo(videoURL.path()).fileName()),
                                        hashedId,
                                        context.recordedSeconds,
                                        context.resolution,
                                        context.wasStreamed};
    emitEvent(trackTimeToReady(payload));
}

// Starts a new measurement for an apply: the anchor moves to now and the two edit gates may fire
// again. Gates anchored to the stop stay fired, so they are not reported a second time.
void TelemetryService::markEditApplyStarted(const QUrl& videoURL)
{
    const auto found = contexts.find(videoURL);
    if (found == contexts.end())
        return;
    found->second.applyAnchor = monotonicNow();
    found->second.firedGates.erase(TelemetryGateEvent::editsApplied);
    found->second.firedGates.erase(TelemetryGateEvent::editUploadStarted);
}

// Only builds the parameters; trackGate() does the sending by passing them to emitEvent().
TelemetryParameters TelemetryService::trackTimeToReady(const TelemetryEventPayload& payload) const
{
    return parameters(QStringLiteral("desktop_recorder"), QStringLiteral("time_to_ready"), rawValue(payload.event),
                      payload.propertyString(), QString::number(payload.elapsedMs),
                      resolutionText(payload.resolution.width(), payload.resolution.height()));
}

// Gives the fields that the summary and facet events have in common. The caller must still set
// se_ac and se_la, and se_va where there is a value.
TelemetryParameters TelemetryService::editBreakdownParameters(const TelemetryEditBreakdownPayload& payload,
                                                              const QDateTime& now) const
{
    TelemetryParameters map = baseParameters(QStringLiteral("desktop_recorder"), now);
    if (contactIdProvider) {
        if (const auto contact = contactIdProvider())
            map[QStringLiteral("uid")] = QString::number(*contact);
    }
    if (payload.resolution)
        map[QStringLiteral("res")] = resolutionText(payload.resolution->width(), payload.resolution->height());
    map[QStringLiteral("se_pr")] = payload.recordingKey + QLatin1Char('-') + payload.hashedId.value_or(QStringLiteral("na"));
    return map;
}

void TelemetryService::trackEditBreakdown(const QUrl& videoURL, const std::optional<QString>& hashedId,
                                          const EditApplyBreakdown& breakdown)
{
    TelemetryEditBreakdownPayload payload{breakdown, recordingKey(QFileInfo(videoURL.path()).fileName()), hashedId,
                                          std::nullopt};
    // The context is needed only for the resolution. Without one the events still go out, just
    // with no res, unlike trackGate(), which then sends nothing.
    if (const auto found = contexts.find(videoURL); found != contexts.end())
        payload.resolution = found->second.resolution;
    // Taken once, so the summary and its facet events carry the same dtm; each still gets an eid
    // of its own.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    std::vector<TelemetryParameters> events;
    TelemetryParameters summary = editBreakdownParameters(payload, now);
    summary[QStringLiteral("se_ac")] = QStringLiteral("edit_breakdown");
    summary[QStringLiteral("se_la")] = breakdown.summaryLabel();
    events.push_back(std::move(summary));
    for (const EditApplyBreakdown::FacetEvent& facet : breakdown.facetEvents()) {
        TelemetryParameters event = editBreakdownParameters(payload, now);
        event[QStringLiteral("se_ac")] = QStringLiteral("edit_applied");
        event[QStringLiteral("se_la")] = facet.label;
        if (facet.value)
            event[QStringLiteral("se_va")] = QString::number(*facet.value);
        events.push_back(std::move(event));
    }
    // Built whole before any is sent; each then goes the ordinary way (a failed one is queued).
    for (const TelemetryParameters& event : events)
        emitEvent(event);
}

// A sender that is set replaces both the network and the retry queue: no result is asked for, so
// nothing is queued on this path.
void TelemetryService::emitEvent(const TelemetryParameters& parameters)
{
    if (sender) {
        sender(parameters);
        return;
    }
    // The callback holds its own copy of the parameters, because it usually runs after this call
    // has returned.
    send(parameters, [this, parameters](bool delivered) {
        if (!delivered)
            TelemetryRetryQueue::append({parameters}, QDateTime::currentDateTimeUtc(), m_config.retryQueueFile);
    });
}

// Reads the defaults on every call, so in a debug build a changed host applies from the next
// request on. An empty stored host counts as none.
QString TelemetryService::resolvedCollectorHost() const
{
    if (BundleInfo::isDebugBuild()) {
        if (auto host = UserDefaults::standard().stringValue(collectorHostKey); host && !host->isEmpty())
            return *host;
    }
    return m_config.collectorHost;
}

std::optional<QUrl> TelemetryService::collectorURL(const TelemetryParameters& parameters) const
{
    // Strict parsing rejects a malformed host instead of repairing it. The scheme is fixed here,
    // so a replaced host is reached over HTTPS too.
    QUrl url(QStringLiteral("https://") + resolvedCollectorHost() + QStringLiteral("/i"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // Names and values are fully percent-encoded so that a "+" or "&" in a value arrives as itself.
    QByteArray query;
    // The fixed key order makes equal parameters give the same query text.
    const auto pairs = sortPairsByKey({parameters.begin(), parameters.end()});
    for (const auto& [key, value] : pairs) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    // The query is already encoded, so a value "a+b" stands in it as "a%2Bb"; strict mode takes it
    // as given.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Starts the request and reports through done whether the event is settled. done may run before
// this returns, when no URL can be built, or later from the finished signal, so callers must have
// their state ready beforehand.
void TelemetryService::send(const TelemetryParameters& parameters, std::function<void(bool)> done)
{
    const auto url = collectorURL(parameters);
    if (!url) {
        done(true);  // not sendable at all: dropped, never queued
        return;
    }
    QNetworkRequest request(*url);
    // A transfer that stalls for 10 seconds is aborted; it then finishes with an error and counts
    // as not delivered.
    request.setTransferTimeout(10'000);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tavimo-Desktop/") + BundleInfo::shortVersion());
    if (!m_config.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Adds to the system's default certificates and does not replace them.
        ssl.addCaCertificates(m_config.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = m_network->get(request);
    ++m_inFlight;
    // The reply is also the context object, so the connection ends with it and the handler can't
    // run on a deleted reply.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, done = std::move(done)] {
        --m_inFlight;
        // Without an HTTP response the attribute is empty and reads as 0, which is outside the 2xx
        // range.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a 2xx reply is a delivery; a transport failure or any other status is retried.
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        // Deferred, because the reply is still emitting the signal that runs this handler.
        reply->deleteLater();
        done(delivered);
    });
}

// Sends the queued events again and settles the file only after the last result is in. Until then
// the entries stay in the file, so a process that ends halfway sends them all again, those already
// delivered included.
void TelemetryService::flushRetryQueue()
{
    // The file still holds the entries while their sends run, so a second flush would send each of
    // them twice.
    if (m_flushing)
        return;
    const QString file = m_config.retryQueueFile;
    const std::vector<TelemetryRetryQueue::Entry> entries =
        TelemetryRetryQueue::pending(file, QDateTime::currentDateTimeUtc());
    if (entries.empty()) {
        // Clears a file that held only expired or unreadable entries.
        TelemetryRetryQueue::settle({}, {}, QDateTime::currentDateTimeUtc(), file);
        return;
    }
    const QString stm = millisecondsText(QDateTime::currentDateTimeUtc());
    std::vector<TelemetryParameters> maps;
    for (const auto& entry : entries) {
        TelemetryParameters map = entry.parameters;
        // The new stm goes into the copy only. The entry itself must stay as loaded, because
        // settle() finds it in the file by equality.
        map[QStringLiteral("stm")] = stm;
        maps.push_back(std::move(map));
    }
    // Events handed to the sender count as delivered: they all leave the file, with none marked as
    // failed.
    if (sender) {
        for (const auto& map : maps)
            sender(map);
        TelemetryRetryQueue::settle(entries, {}, QDateTime::currentDateTimeUtc(), file);
        return;
    }
    // State shared by the callbacks of one flush; the shared pointer each of them holds keeps it
    // alive until the last has run.
    struct Flush {
        std::vector<TelemetryRetryQueue::Entry> entries;
        std::vector<TelemetryParameters> failed;
        std::size_t remaining = 0;
    };
    auto flush = std::make_shared<Flush>();
    flush->entries = entries;
    // Set to the full count before the first send. As send() may call back at once, counting up
    // inside the loop could reach zero and settle the file too early.
    flush->remaining = maps.size();
    // Also set before the loop: if every callback ran at once, setting it afterwards would leave
    // it on and block later flushes.
    m_flushing = true;
    for (const auto& map : maps) {
        send(map, [this, flush, map, file](bool delivered) {
            if (!delivered)
                flush->failed.push_back(map);  // in the order the sends finish
            // Only the last callback goes on to settle, so the file is rewritten once, with all
            // failures known.
            if (--flush->remaining > 0)
                return;
            TelemetryRetryQueue::settle(flush->entries, flush->failed, QDateTime::currentDateTimeUtc(), file);
            m_flushing = false;
        });
    }
}

} // namespace orvel
