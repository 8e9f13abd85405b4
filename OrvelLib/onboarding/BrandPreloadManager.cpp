/*
 * Decides whether the customize step of the onboarding offers a preloaded brand, then applies or
 * skips it. decideIfNeeded races the lookup against a timer, CustomizePreloadGate turns the answer
 * into a decision, and applyDecision moves the phase to ready or settled. confirm downloads the
 * logo, uploads it and saves the brand; that path, like skip, ends in resolve, which reports one
 * outcome per contact and advances the onboarding. decideIfNeeded, apply and fetchLogoPreview test
 * a QPointer after each wait, since the manager may be gone by then.
 */
#include "onboarding/BrandPreloadManager.h"

#include "platform/network/HttpFailureReport.h"

#include "auth/TavimoAuthManager.h"
#include "core/BundleInfo.h"
#include "onboarding/OnboardingManager.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"

#include <QBuffer>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <utility>
#include <vector>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace orvel {

// These texts also reach telemetry: applyDecision puts "auto_" in front, so noSignal is reported
// as auto_noSignal. Changing one changes the reported outcome as well as what
// skipReasonFromRawValue accepts.
QString rawValue(SkipReason reason)
{
    switch (reason) {
    case SkipReason::notSignup: return QStringLiteral("notSignup");
    case SkipReason::hasBrandKits: return QStringLiteral("hasBrandKits");
    case SkipReason::noSignal: return QStringLiteral("noSignal");
    case SkipReason::fetchFailed: return QStringLiteral("fetchFailed");
    case SkipReason::fetchTimeout: return QStringLiteral("fetchTimeout");
    }
    return {};
}

// Compares against rawValue, so the texts are written down only once. A new reason has to be added
// to this list too, or its text gives nullopt, as unknown text or different case does.
std::optional<SkipReason> skipReasonFromRawValue(const QString& text)
{
    for (SkipReason r : {SkipReason::notSignup, SkipReason::hasBrandKits, SkipReason::noSignal, SkipReason::fetchFailed,
                         SkipReason::fetchTimeout})
        if (rawValue(r) == text)
            return r;
    return std::nullopt;
}

// The order of the tests settles which reason is reported: a login that is not a signup gives
// notSignup even if it also has brand kits and the fetch failed. A missing outcome counts as not a
// signup. Each return fills exactly one of the two fields, the brand to show or the reason to
// skip, and applyDecision relies on that.
PreloadDecision CustomizePreloadGate::decide(std::optional<AuthOutcome> authOutcome, bool hasBrandKits,
                                             const BrandPreloadFetchResult& fetch)
{
    if (authOutcome != AuthOutcome::signup)
        return {std::nullopt, SkipReason::notSignup};
    if (hasBrandKits)
        return {std::nullopt, SkipReason::hasBrandKits};
    switch (fetch.kind) {
    case BrandPreloadFetchResult::Kind::ready:
        if (fetch.brand)
            return {fetch.brand, std::nullopt};
        return {std::nullopt, SkipReason::noSignal};
    case BrandPreloadFetchResult::Kind::empty: return {std::nullopt, SkipReason::noSignal};
    case BrandPreloadFetchResult::Kind::error: return {std::nullopt, SkipReason::fetchFailed};
    case BrandPreloadFetchResult::Kind::timeout: return {std::nullopt, SkipReason::fetchTimeout};
    }
    // A kind that matches no case counts as a failed fetch.
    return {std::nullopt, SkipReason::fetchFailed};
}

std::optional<QColor> brandSwatchColor(const QString& hex)
{
    // One leading "#" goes; six characters must remain, read as one signed base-16 number, so a
    // sign in front of five digits counts and a negative number gives its two's-complement bytes.
    const QString digits = hex.startsWith(QLatin1Char('#')) ? hex.mid(1) : hex;
    if (digits.size() != 6)
        return std::nullopt;
    // The form is checked first because toLongLong in base 16 accepts more than digits: "0x12AB"
    // has six characters too, and is turned away here at the x.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9A-Fa-f]+$"));
    if (!form.match(digits).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    // "#5AE896" gives 90, 232 and 150; "-00001" is -1, whose low bytes are all 255, so it gives
    // white.
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

// Made on first use and never deleted. The services are functions, so the auth, onboarding and
// telemetry objects are looked up at each call and not when this one is built; only isDebugBuild
// is read once.
BrandPreloadManager& BrandPreloadManager::shared()
{
    static BrandPreloadManager* instance = [] {
        Services s;
        s.contactId = [] { return TavimoAuthManager::shared().contactId(); };
        s.lastAuthOutcome = [] { return TavimoAuthManager::shared().lastAuthOutcome(); };
        s.onboarding = [] { return &OnboardingManager::shared(); };
        s.trackShown = [](qint64 ms, QString domain) { TelemetryService::shared().trackBrandPreloadShown(ms, domain); };
        s.trackResolved = [](qint64 ms, QString outcome, std::optional<QString> domain) {
            TelemetryService::shared().trackBrandPreloadResolved(ms, outcome, domain);
        };
        s.isDebugBuild = BundleInfo::isDebugBuild();
        return new BrandPreloadManager(std::move(s));
    }();
    return *instance;
}

// Without a clock from the caller, a timer started here counts the milliseconds. The function
// shares ownership of the timer, so it lives as long as the function and its copies do.
BrandPreloadManager::BrandPreloadManager(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.nowMs) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        m_services.nowMs = [clock] { return clock->elapsed(); };
    }
    // Has to follow the default above, since calling an empty nowMs would throw.
    m_stepEnteredAt = m_services.nowMs();
}

const QSet<QString>& BrandPreloadManager::allowedLogoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                          QStringLiteral("tiff"), QStringLiteral("bmp")};
    return extensions;
}

// Shows a given brand with its outcome already settled. m_shownAsIs keeps decideIfNeeded and
// loadLogoPreview from doing anything, and marking the contact as resolved makes confirm only
// advance and skip do nothing. No telemetry is sent on this path.
void BrandPreloadManager::showResolved(BrandPreload brand, QString failure)
{
    m_shownAsIs = true;
    m_decidedFor = m_services.contactId ? m_services.contactId() : std::nullopt;
    m_emittedResolvedFor = m_decidedFor;
    m_lastApplyFailure = std::move(failure);
    setPhase({PhaseKind::ready, std::move(brand)});
    Q_EMIT resolvedChanged();
}

// Both sides must hold a contact: two empty values do not count as a match.
bool BrandPreloadManager::hasResolvedForCurrentContact() const
{
    const std::optional<qint64> contact = m_services.contactId ? m_services.contactId() : std::nullopt;
    return m_emittedResolvedFor && contact && *m_emittedResolvedFor == *contact;
}

// Both conditions are needed, so the variable has no effect outside a debug build.
bool BrandPreloadManager::isPreviewEnabled() const
{
    return m_services.isDebugBuild
        && QProcessEnvironment::systemEnvironment().value(QStringLiteral("ORVEL_PREVIEW_BRAND_PRELOAD")) == QLatin1String("1");
}

// Counts from the start of the latest decision, or from construction if there was none.
qint64 BrandPreloadManager::elapsedMs() const
{
    return m_services.nowMs() - m_stepEnteredAt;
}

// An equal phase is dropped, so phaseChanged stands for a real change. The member is set before
// the signal, so listeners read the new phase.
void BrandPreloadManager::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

BrandPreload BrandPreloadManager::previewBrand() const
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    BrandPreload brand;
    brand.domain = env.value(QStringLiteral("ORVEL_PREVIEW_BRAND_DOMAIN"), QStringLiteral("example.com"));
    brand.primaryColorHex = env.value(QStringLiteral("ORVEL_PREVIEW_BRAND_COLOR"), QStringLiteral("#5AE896"));
    // Strict parsing makes a malformed address invalid, so it falls back to the favicon just as an
    // unset variable does.
    const QUrl given(env.value(QStringLiteral("ORVEL_PREVIEW_BRAND_LOGO_URL")), QUrl::StrictMode);
    if (given.isValid() && !given.isEmpty()) {
        brand.logoURL = given;
    } else {
        // The domain's favicon from a public service, large enough for the 180 x 100 frame.
        QUrl favicon(QStringLiteral("https://www.google.com/s2/favicons"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("domain"), brand.domain);
        query.addQueryItem(QStringLiteral("sz"), QStringLiteral("256"));
        favicon.setQuery(query);
        brand.logoURL = favicon;
    }
    return brand;
}

// A contact whose decision has already left the deciding phase is not decided again; a change of
// contact starts over, with a new start time for the telemetry.
QCoro::Task<> BrandPreloadManager::decideIfNeeded()
{
    const std::optional<qint64> contact = m_services.contactId ? m_services.contactId() : std::nullopt;
    // A call while a decision is out starts a race of its own; each applies its decision, and the
    // once-per-contact events and the step check in resolve keep the outcome single.
    if (m_shownAsIs || (m_decidedFor == contact && m_phase.kind != PhaseKind::deciding))
        co_return;
    m_decidedFor = contact;
    setPhase({PhaseKind::deciding, std::nullopt});
    m_stepEnteredAt = m_services.nowMs();
    if (isPreviewEnabled()) {
        applyDecision({previewBrand(), std::nullopt});
        co_return;
    }
    const std::optional<AuthOutcome> outcome = m_services.lastAuthOutcome ? m_services.lastAuthOutcome() : std::nullopt;
    // Tested before the lookup, so no request goes out for other outcomes. The signup handed to
    // the gate below rests on this test.
    if (outcome != AuthOutcome::signup) {
        applyDecision({std::nullopt, SkipReason::notSignup});
        co_return;
    }
    QPointer<BrandPreloadManager> self(this);
    const auto [hasBrandKits, fetch] = co_await fetchWithTimeout();
    if (!self)
        co_return;
    applyDecision(CustomizePreloadGate::decide(AuthOutcome::signup, hasBrandKits, fetch));
}

namespace {

// The fetch race: whichever of the answer and the timer comes first decides; a request that
// loses is aborted, and an answer after the race is over is dropped.
class FetchRace : public QObject {
    Q_OBJECT
public:
    bool decided = false;
    std::pair<bool, BrandPreloadFetchResult> result{false, {BrandPreloadFetchResult::Kind::timeout, {}}};
    // The first call wins and later ones leave the result alone. Result and flag are set before
    // the signal, so whoever waits for finished() finds them filled.
    void finish(std::pair<bool, BrandPreloadFetchResult> value)
    {
        if (decided)
            return;
        decided = true;
        result = std::move(value);
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

// Runs beside fetchWithTimeout, which starts it without waiting for it, so it can outlive the
// race; the QPointer tells it so. Destroying cancel is how the other side calls the request off.
QCoro::Task<> runRequest(QPointer<FetchRace> race, QObject* cancel)
{
    auto reply = co_await TavimoAPIClient::shared().fetchBrandPreload(cancel);
    if (!race)
        co_return;
    // An error says nothing about brand kits, so false goes along; the gate then passes that test
    // and reports fetchFailed.
    if (!reply.ok()) {
        race->finish({false, {BrandPreloadFetchResult::Kind::error, {}}});
        co_return;
    }
    const auto& value = reply.value();
    if (value.brand)
        race->finish({value.hasBrandKits, {BrandPreloadFetchResult::Kind::ready, value.brand}});
    else
        race->finish({value.hasBrandKits, {BrandPreloadFetchResult::Kind::empty, {}}});
}

} // namespace

void BrandPreloadManager::cancelDecision()
{
    // A cancelled lookup loses the race like a failed request: unless the answer is in, the step
    // is skipped as "fetchFailed".
    const std::vector<QPointer<QObject>> races = std::exchange(m_races, {});
    for (const QPointer<QObject>& out : races)
        if (auto* race = qobject_cast<FetchRace*>(out.data()))
            race->finish({false, {BrandPreloadFetchResult::Kind::error, {}}});
}

// Sets up one race between request and timer and returns the winner's result. The race is also
// listed in m_races, which lets cancelDecision end the wait from outside.
QCoro::Task<std::pair<bool, BrandPreloadFetchResult>> BrandPreloadManager::fetchWithTimeout()
{
    auto* race = new FetchRace;
    QPointer<FetchRace> guard(race);
    // Races that were deleted leave null pointers behind; they are cleared here so the list does
    // not grow with each lookup.
    std::erase_if(m_races, [](const QPointer<QObject>& r) { return r.isNull(); });
    m_races.push_back(race);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, race, [race] { race->finish({false, {BrandPreloadFetchResult::Kind::timeout, {}}}); });
    // Started before the request, so the limit covers the whole lookup.
    timer.start(fetchTimeoutMs);
    // Destroyed when the race is over: aborts the request if it is still out.
    auto* cancel = new QObject;
    runRequest(guard, cancel);
    // runRequest runs at once up to its first wait and may already have finished the race. The
    // signal would then be over, and waiting for it would never end.
    if (!race->decided)
        co_await qCoro(race, &FetchRace::finished);
    timer.stop();
    // If the abort makes runRequest come back with an error, decided is already set and finish
    // drops it.
    delete cancel;
    auto result = race->result;
    // A late answer finds the race gone and is discarded.
    race->deleteLater();
    co_return result;
}

// A skip settles the phase and then resolves, which moves the onboarding on without the user. A
// brand to show only changes the phase and waits for confirm or skip.
void BrandPreloadManager::applyDecision(const PreloadDecision& decision)
{
    if (decision.skip) {
        setPhase({PhaseKind::settled, std::nullopt});
        resolve(QStringLiteral("auto_") + rawValue(*decision.skip), std::nullopt);
        return;
    }
    if (!decision.show)
        return;
    // Asked again here because the contact may have changed during the lookup. Comparing it with
    // the last one reported keeps the shown event to one per contact, even when two races both end
    // with a brand.
    const std::optional<qint64> contact = m_services.contactId ? m_services.contactId() : std::nullopt;
    if (m_emittedShownFor != contact) {
        m_emittedShownFor = contact;
        if (m_services.trackShown)
            m_services.trackShown(elapsedMs(), decision.show->domain);
    }
    setPhase({PhaseKind::ready, decision.show});
}

// The step test comes first: outside the customize step nothing is tracked or advanced, so a
// decision or an upload that ends after the user moved on has no effect here. Inside the step, a
// repeated call for the same contact still advances but is not tracked again.
void BrandPreloadManager::resolve(const QString& outcome, std::optional<QString> domain)
{
    OnboardingManager* onboarding = m_services.onboarding ? m_services.onboarding() : nullptr;
    if (!onboarding || onboarding->currentStep() != OnboardingStep::customize)
        return;
    const std::optional<qint64> contact = m_services.contactId ? m_services.contactId() : std::nullopt;
    if (m_emittedResolvedFor != contact) {
        // Set before telemetry and signal, so code they trigger finds the contact already
        // resolved.
        m_emittedResolvedFor = contact;
        if (m_services.trackResolved)
            m_services.trackResolved(elapsedMs(), outcome, domain);
        Q_EMIT resolvedChanged();
    }
    onboarding->advance();
}

// Once an outcome is reported for this contact, the brand is not applied a second time and the
// call only moves on. Otherwise it acts only in the ready phase, so a second press while the brand
// is being applied does nothing.
void BrandPreloadManager::confirm()
{
    if (hasResolvedForCurrentContact()) {
        if (OnboardingManager* onboarding = m_services.onboarding ? m_services.onboarding() : nullptr)
            onboarding->advance();
        return;
    }
    if (m_phase.kind == PhaseKind::ready && m_phase.brand)
        apply(*m_phase.brand);
}

// Unlike confirm, this does nothing once an outcome is reported. The domain goes along only when a
// brand is ready or being applied; in other phases the skip is reported without one.
void BrandPreloadManager::skip()
{
    if (hasResolvedForCurrentContact())
        return;
    std::optional<QString> domain;
    if ((m_phase.kind == PhaseKind::ready || m_phase.kind == PhaseKind::applying) && m_phase.brand)
        domain = m_phase.brand->domain;
    resolve(QStringLiteral("skip"), domain);
}

namespace {

struct LogoDownload {
    QByteArray bytes;
    QString failure;  // empty when the bytes are a usable image
};

// Fetches and checks a logo for both apply and the preview. Each way out returns a LogoDownload,
// so callers test failure first and use the bytes only when it is empty.
QCoro::Task<LogoDownload> downloadLogo(QUrl url, QString extension)
{
    static QNetworkAccessManager* network = [] {
        auto* manager = new QNetworkAccessManager;
        HttpFailureReport::watch(*manager);
        return manager;
    }();
    QNetworkRequest request(url);
    request.setTransferTimeout(BrandPreloadManager::logoTimeoutMs);
    // Follows redirects from http to https but not back to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    bool tooLarge = false;
    // received covers a server that names no length, and total stops an announced oversize early.
    // The flag is set before abort(), because abort() makes the reply finish and the code after
    // the wait reads the flag. It can be captured by reference since the coroutine keeps its
    // locals while it waits.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64 total) {
        if (received > BrandPreloadManager::maxLogoBytes || total > BrandPreloadManager::maxLogoBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    // A reply that has already finished will not signal again, and waiting for it would never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    reply->deleteLater();
    LogoDownload result;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        result.failure = QStringLiteral("the logo is larger than 10 MB");
        co_return result;
    }
    // Status 0 means that no HTTP answer came, so the network error is the only thing to report.
    // With an answer, the status test below words the failure.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        result.failure = QStringLiteral("the logo could not be downloaded: %1").arg(reply->errorString());
        co_return result;
    }
    if (status < 200 || status > 299) {
        result.failure = QStringLiteral("the logo's server answered %1").arg(status);
        co_return result;
    }
    result.bytes = reply->readAll();
    // The limit also holds for the bytes in hand, whatever the progress signal reported.
    if (result.bytes.size() > BrandPreloadManager::maxLogoBytes) {
        result.failure = QStringLiteral("the logo is larger than 10 MB");
        co_return result;
    }
    // The body must be an image of the accepted kinds (an error page is not a logo).
    QBuffer buffer(&result.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is found from the content, not from the address, and the image must also decode:
    // a web page served under a .png address fails here.
    const QByteArray format = reader.format().toLower();
    const QSet<QByteArray> accepted{"jpg", "jpeg", "png", "tiff", "tif", "bmp"};
    if (!accepted.contains(format) || reader.read().isNull())
        result.failure = QStringLiteral("the logo is not a JPEG, PNG, TIFF or BMP image");
    Q_UNUSED(extension);
    co_return result;
}

} // namespace

// Takes the brand by value, because setPhase replaces the one in m_phase while this runs. Upload
// and save follow one another, and a failure at any step still resolves, so the onboarding is not
// held up by a bad logo.
QCoro::Task<> BrandPreloadManager::apply(BrandPreload brand)
{
    QPointer<BrandPreloadManager> self(this);
    setPhase({PhaseKind::applying, brand});
    // The preview leaves before any request is made, so nothing is uploaded or saved. Its favicon
    // address has no file extension and would not pass the test below.
    if (isPreviewEnabled()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(600));
        if (self)
            resolve(QStringLiteral("continue"), brand.domain);
        co_return;
    }
    // Only the path counts, so a query does no harm: "/logo.PNG?v=2" gives "png".
    const QString extension = QFileInfo(brand.logoURL.path()).suffix().toLower();
    const QString scheme = brand.logoURL.scheme().toLower();
    // Only web addresses are fetched: a local or other scheme is never read.
    if (!allowedLogoExtensions().contains(extension) || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // resolve comes before the phase returns to ready, here as on the other ways out. When
        // ready is announced, the outcome is already recorded, and a confirm then advances instead
        // of applying again.
        resolve(QStringLiteral("unsupported_logo"), brand.domain);
        setPhase({PhaseKind::ready, brand});
        co_return;
    }
    // brand is a parameter and stays in the coroutine through the waits, so the reference holds.
    // this has no such cover, which is why self is tested before each call.
    const auto fail = [this, &brand](const QString& why) {
        // The account keeps its defaults and the onboarding goes on.
        m_lastApplyFailure = why;
        resolve(QStringLiteral("apply_failed"), brand.domain);
        setPhase({PhaseKind::ready, brand});
    };
    const LogoDownload logo = co_await downloadLogo(brand.logoURL, extension);
    if (!self)
        co_return;
    if (!logo.failure.isEmpty()) {
        fail(logo.failure);
        co_return;
    }
    const auto uploaded = co_await TavimoAPIClient::shared().uploadLogo(logo.bytes, QStringLiteral("image.") + extension);
    if (!self)
        co_return;
    if (!uploaded.ok()) {
        fail(QStringLiteral("the logo upload failed: %1").arg(uploaded.error().description()));
        co_return;
    }
    // Needs the value the upload returned, so the two requests cannot run side by side or change
    // places.
    const auto saved = co_await TavimoAPIClient::shared().saveBrandPreload(brand.primaryColorHex, uploaded.value());
    if (!self)
        co_return;
    if (!saved.ok()) {
        fail(QStringLiteral("saving the brand failed: %1").arg(saved.error().description()));
        co_return;
    }
    m_lastApplyFailure.clear();
    resolve(QStringLiteral("continue"), brand.domain);
    setPhase({PhaseKind::ready, brand});
}

// m_logoPreviewURL holds the last address asked for, so repeated calls for the same brand do not
// fetch again, not even after a failure.
void BrandPreloadManager::loadLogoPreview()
{
    if (!m_phase.brand || m_shownAsIs)
        return;
    const QUrl url = m_phase.brand->logoURL;
    if (m_logoPreviewURL == url)
        return;
    m_logoPreviewURL = url;
    m_logoImage = QImage();
    // Only web addresses are fetched: a local or other scheme is never read.
    const QString scheme = url.scheme().toLower();
    // logoPreviewChanged is emitted only when a fetch ends, so a caller learns of this failure by
    // reading the state after the call.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        m_logoPreview = LogoPreview::failed;
        return;
    }
    m_logoPreview = LogoPreview::loading;
    fetchLogoPreview(url);
}

QCoro::Task<> BrandPreloadManager::fetchLogoPreview(QUrl url)
{
    QPointer<BrandPreloadManager> self(this);
    const LogoDownload logo = co_await downloadLogo(url, QString());
    // If another address was asked for during the download, this late result belongs to the old
    // one and is dropped.
    if (!self || m_logoPreviewURL != url)
        co_return;
    QImage image;
    if (logo.failure.isEmpty())
        image.loadFromData(logo.bytes);
    // A failed download and bytes that do not decode both leave a null image, so one test gives
    // the state. Both fields are set before the signal.
    m_logoImage = image;
    m_logoPreview = image.isNull() ? LogoPreview::failed : LogoPreview::loaded;
    Q_EMIT logoPreviewChanged();
}

} // namespace orvel

#include "BrandPreloadManager.moc"
