#pragma once

#include "service/BrandPreload.h"
#include "telemetry/AuthOutcome.h"

#include <QColor>
#include <QImage>
#include <QUrl>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace orvel {

class OnboardingManager;

enum class SkipReason { notSignup, hasBrandKits, noSignal, fetchFailed, fetchTimeout };
QString rawValue(SkipReason reason);
std::optional<SkipReason> skipReasonFromRawValue(const QString& text);

struct BrandPreloadFetchResult {
    enum class Kind { ready, empty, error, timeout };
    Kind kind = Kind::error;
    std::optional<BrandPreload> brand;  // with ready
    bool operator==(const BrandPreloadFetchResult&) const = default;
};

struct PreloadDecision {
    std::optional<BrandPreload> show;  // the step is shown with this brand
    std::optional<SkipReason> skip;    // else skipped for this reason
    bool operator==(const PreloadDecision&) const = default;
};

namespace CustomizePreloadGate {
PreloadDecision decide(std::optional<AuthOutcome> authOutcome, bool hasBrandKits, const BrandPreloadFetchResult& fetch);
}

// The colour a brand's swatch shows: six characters read as one hex number, after one leading
// "#" if there is one; none for anything else (the swatch is then the standard grey).
std::optional<QColor> brandSwatchColor(const QString& hex);

// The customize step: decides once per signed-in contact whether a new account is offered its
// company brand, applies it to the account on Continue, sends the step's two events at most once
// per contact and moves the onboarding on when the step is resolved. Main thread only.
class BrandPreloadManager : public QObject {
    Q_OBJECT
public:
    enum class PhaseKind { ready, applying, deciding, settled };
    struct Phase {
        PhaseKind kind = PhaseKind::deciding;
        std::optional<BrandPreload> brand;  // with ready and applying
        bool operator==(const Phase&) const = default;
    };

    // What the manager reaches outside itself; tests give their own.
    struct Services {
        std::function<std::optional<qint64>()> contactId;
        std::function<std::optional<AuthOutcome>()> lastAuthOutcome;
        std::function<OnboardingManager*()> onboarding;
        std::function<qint64()> nowMs;  // monotonic
        std::function<void(qint64 ms, QString domain)> trackShown;
        std::function<void(qint64 ms, QString outcome, std::optional<QString> domain)> trackResolved;
        bool isDebugBuild = false;
    };

    static BrandPreloadManager& shared();
    explicit BrandPreloadManager(Services services, QObject* parent = nullptr);

    static const QSet<QString>& allowedLogoExtensions();
    static constexpr qint64 maxLogoBytes = 10 * 1024 * 1024;
    static constexpr int logoTimeoutMs = 20000;

    int fetchTimeoutMs = 3000;

    Phase phase() const { return m_phase; }
    bool hasResolvedForCurrentContact() const;
    bool isPreviewEnabled() const;

    QCoro::Task<> decideIfNeeded();
    // The step's page went away: a lookup still out ends now as a cancelled one would, so a brand
    // that arrives later is not offered (nor reported shown) on a step the user has left.
    void cancelDecision();
    // Puts the step into a phase as it is and keeps it there (pictures of the step; the flow sets
    // it itself).
    void showPhase(Phase phase)
    {
        m_shownAsIs = true;
        setPhase(std::move(phase));
    }
    // Pictures of the step once resolved for the current contact with this brand; failure says why
    // its apply failed (empty: it did not).
    void showResolved(BrandPreload brand, QString failure);
    void confirm();
    void skip();

    // Why the last apply failed, for the log; empty when it did not.
    QString lastApplyFailure() const { return m_lastApplyFailure; }

    // The logo of the brand on offer, as the step shows it: fetched once per address, only from
    // the web, with the same limits as the apply's download.
    enum class LogoPreview { loading, loaded, failed };
    LogoPreview logoPreview() const { return m_logoPreview; }
    QImage logoImage() const { return m_logoImage; }
    // Starts the fetch for the brand of the current phase when it is not under way or done.
    void loadLogoPreview();
    // Pictures of the step: this logo (a null image shows the placeholder), nothing fetched.
    void showLogoPreview(QImage image)
    {
        m_shownAsIs = true;
        m_logoImage = std::move(image);
        m_logoPreview = m_logoImage.isNull() ? LogoPreview::failed : LogoPreview::loaded;
        Q_EMIT logoPreviewChanged();
    }

Q_SIGNALS:
    void phaseChanged();
    void resolvedChanged();
    void logoPreviewChanged();

private:
    QCoro::Task<std::pair<bool, BrandPreloadFetchResult>> fetchWithTimeout();
    QCoro::Task<> apply(BrandPreload brand);
    QCoro::Task<> fetchLogoPreview(QUrl url);
    void applyDecision(const PreloadDecision& decision);
    void resolve(const QString& outcome, std::optional<QString> domain);
    void setPhase(Phase phase);
    qint64 elapsedMs() const;
    BrandPreload previewBrand() const;

    Services m_services;
    Phase m_phase;
    qint64 m_stepEnteredAt = 0;
    // Contact ids; two absent ids count as the same contact.
    std::optional<qint64> m_decidedFor;
    std::optional<qint64> m_emittedShownFor;
    std::optional<qint64> m_emittedResolvedFor;
    QString m_lastApplyFailure;
    std::vector<QPointer<QObject>> m_races;  // the lookups' races still out
    bool m_shownAsIs = false;  // pictures: no decision replaces the phase shown
    std::optional<QUrl> m_logoPreviewURL;  // the address fetched or being fetched
    LogoPreview m_logoPreview = LogoPreview::loading;
    QImage m_logoImage;
};

} // namespace orvel
