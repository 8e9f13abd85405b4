/*
 * Walks the first-run pages in enum order and runs one repeating timer that re-reads the
 * permissions while their page is up. The constructor reads the permission statuses, then picks
 * the starting page from them, which may already start the timer. From there the window's buttons
 * move the step, and finishing stores completion and posts a message. The timer, its tick count
 * and the polling flag form one state, which the start and stop methods change together.
 */
#include "onboarding/OnboardingManager.h"

#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "onboarding/PermissionsManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace orvel {

std::optional<OnboardingStep> onboardingStepFromRawValue(int value)
{
    // The bounds are the values of welcome and menuBar, so 5 gives nothing; a step added to the
    // enum moves the upper one.
    if (value < 0 || value > 4)
        return std::nullopt;
    return static_cast<OnboardingStep>(value);
}

OnboardingManager& OnboardingManager::shared()
{
    // Built on the first call, which needs the application object to exist: the arguments come
    // from it, and without a GUI application no activation changes are wired.
    static OnboardingManager* instance = [] {
        Launch launch;
        launch.arguments = QCoreApplication::arguments();
        launch.isDebugBuild = BundleInfo::isDebugBuild();
        auto* manager = new OnboardingManager(PermissionsManager::shared(), SettingsManager::shared(), std::move(launch));
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(app, &QGuiApplication::applicationStateChanged, manager, [manager](Qt::ApplicationState s) {
                if (s == Qt::ApplicationActive)
                    manager->handleActivation();
                else
                    manager->handleDeactivation();
            });
        }
        return manager;
    }();
    return *instance;
}

OnboardingManager::OnboardingManager(PermissionsManager& permissions, SettingsManager& settings, Launch launch,
                                     QObject* parent)
    : QObject(parent)
    , m_permissions(permissions)
    , m_settings(settings)
    , m_launch(std::move(launch))
{
    if (!m_launch.nowMs) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        m_launch.nowMs = [clock] { return clock->elapsed(); };
    }
    m_permissions.checkAllPermissionsSync();
    determineInitialStep();
}

void OnboardingManager::setCurrentStep(OnboardingStep step)
{
    if (step == m_currentStep)
        return;
    m_currentStep = step;
    Q_EMIT currentStepChanged();
}

void OnboardingManager::setPolling(bool polling)
{
    if (polling == m_isPolling)
        return;
    m_isPolling = polling;
    Q_EMIT isPollingPermissionsChanged();
}

int OnboardingManager::pollingIntervalMs() const
{
    return m_pollingTimer ? m_pollingTimer->interval() : 0;
}

bool OnboardingManager::hasCorePermissions() const
{
    // Microphone, speech recognition and accessibility do not count. The window enables Continue
    // on the permissions page by this same pair, so the two must change together.
    return m_permissions.screenRecordingStatus() == PermissionStatus::granted
        && m_permissions.cameraStatus() == PermissionStatus::granted;
}

int OnboardingManager::grantedPermissionCount() const
{
    int count = 0;
    for (PermissionType type : allPermissionTypes)
        count += m_permissions.status(type) == PermissionStatus::granted ? 1 : 0;
    return count;
}

bool OnboardingManager::shouldShowOnboarding() const
{
    return !m_settings.hasCompletedOnboarding();
}

void OnboardingManager::determineInitialStep()
{
    const auto is1 = [this](const char* name) {
        return m_launch.environment.value(QString::fromLatin1(name)) == QLatin1String("1");
    };
    if (m_launch.isDebugBuild && is1("ORVEL_PREVIEW_BRAND_PRELOAD")) {
        setCurrentStep(OnboardingStep::customize);
        m_settings.setHasStartedOnboarding(true);
        return;
    }
    if (is1("ORVEL_RESET_ONBOARDING") || m_launch.arguments.contains(QStringLiteral("--reset-onboarding"))) {
        setCurrentStep(OnboardingStep::welcome);
        m_settings.setHasStartedOnboarding(true);
        return;
    }
    m_settings.setHasStartedOnboarding(true);
    // With only the microphone granted the count is 1, so the flow opens on the permissions page;
    // polling is started here because setCurrentStep does not do it.
    if (hasCorePermissions()) {
        setCurrentStep(OnboardingStep::tavimo);
    } else if (grantedPermissionCount() > 0) {
        setCurrentStep(OnboardingStep::permissions);
        startPermissionPolling();
    } else {
        setCurrentStep(OnboardingStep::welcome);
    }
}

void OnboardingManager::advance()
{
    if (m_currentStep == OnboardingStep::menuBar) {
        finishOnboarding();
        return;
    }
    // Relies on consecutive enum values: tavimo (2) becomes customize (3). The last step returned
    // above, so the cast stays within the enum.
    setCurrentStep(static_cast<OnboardingStep>(static_cast<int>(m_currentStep) + 1));
    if (m_currentStep == OnboardingStep::permissions)
        startPermissionPolling();
    else
        stopPermissionPolling();
}

void OnboardingManager::goBack()
{
    const auto* const begin = std::begin(allOnboardingSteps);
    const auto* const at = std::find(begin, std::end(allOnboardingSteps), m_currentStep);
    if (at == begin || at == std::end(allOnboardingSteps))
        return;
    setCurrentStep(*(at - 1));
    // Also stops when tavimo leads back to permissions; polling then resumes through present,
    // handleActivation or another advance.
    stopPermissionPolling();
}

void OnboardingManager::finishOnboarding()
{
    stopPermissionPolling();
    // Stored before the message goes out, so a listener that asks shouldShowOnboarding gets false.
    m_settings.setHasCompletedOnboarding(true);
    MessageCenter::defaultCenter().post(OnboardingDidComplete{});
}

void OnboardingManager::startBurstTimer()
{
    if (m_pollingTimer)
        m_pollingTimer->deleteLater();
    // Count and interval start over together, since pollingTimerFired tells the quick phase from
    // the slow one by the interval.
    m_burstPollCount = 0;
    auto* timer = new QTimer(this);
    timer->setInterval(burstPollIntervalMs);
    connect(timer, &QTimer::timeout, this, &OnboardingManager::pollingTimerFired);
    timer->start();
    m_pollingTimer = timer;
}

void OnboardingManager::startPermissionPolling()
{
    // The window calls this from both present and showEvent; the second call must not restart the
    // burst.
    if (m_isPolling)
        return;
    setPolling(true);
    startBurstTimer();
}

void OnboardingManager::stopPermissionPolling()
{
    if (m_pollingTimer) {
        m_pollingTimer->stop();
        m_pollingTimer->deleteLater();
        m_pollingTimer = nullptr;
    }
    m_burstPollCount = 0;
    setPolling(false);
}

void OnboardingManager::pollingTimerFired()
{
    if (!m_pollingTimer)
        return;
    if (m_pollingTimer->interval() == normalPollIntervalMs) {
        m_permissions.checkPermissionsForOnboarding();
        return;
    }
    ++m_burstPollCount;
    // 25 ticks of 200 ms make the five seconds. This tick still rechecks screen recording below;
    // the next, 500 ms later, takes the branch above.
    if (m_burstPollCount == burstPollMax) {
        // After five seconds of quick checks, a light refresh every half second.
        m_pollingTimer->setInterval(normalPollIntervalMs);
        m_pollingTimer->start();
    }
    m_permissions.recheckScreenRecordingPermission();
}

void OnboardingManager::handleDeactivation()
{
    m_lastBecameInactive = m_launch.nowMs();
}

void OnboardingManager::handleActivation()
{
    if (m_currentStep != OnboardingStep::permissions)
        return;
    // Back after more than a second away (granting something elsewhere, say): a fresh burst.
    if (m_lastBecameInactive && m_launch.nowMs() - *m_lastBecameInactive > 1000) {
        // startPermissionPolling would return early while polling is on, so the timer is replaced
        // directly; setPolling covers the case where goBack had stopped it. Exactly 1000 ms away
        // is not enough.
        startBurstTimer();
        setPolling(true);
    }
    m_permissions.checkPermissionsForOnboarding();
}

} // namespace orvel
