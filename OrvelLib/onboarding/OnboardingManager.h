#pragma once

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

class QTimer;

namespace orvel {

class PermissionsManager;
class SettingsManager;

enum class OnboardingStep { welcome = 0, permissions = 1, tavimo = 2, customize = 3, menuBar = 4 };
inline constexpr OnboardingStep allOnboardingSteps[] = {OnboardingStep::welcome, OnboardingStep::permissions,
                                                        OnboardingStep::tavimo, OnboardingStep::customize,
                                                        OnboardingStep::menuBar};
std::optional<OnboardingStep> onboardingStepFromRawValue(int value);

// The first-run flow: which page the onboarding window shows, the first page from the launch
// switches and the permissions already held, and the polling of the permissions while their page
// is up (fast for five seconds, then every half second). Main thread only.
class OnboardingManager : public QObject {
    Q_OBJECT
public:
    struct Launch {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QStringList arguments;
        bool isDebugBuild = false;
        // Monotonic milliseconds; tests give a fake clock.
        std::function<qint64()> nowMs;
    };

    static OnboardingManager& shared();
    OnboardingManager(PermissionsManager& permissions, SettingsManager& settings, Launch launch, QObject* parent = nullptr);

    static constexpr int burstPollIntervalMs = 200;
    static constexpr int normalPollIntervalMs = 500;
    static constexpr int burstPollMax = 25;

    OnboardingStep currentStep() const { return m_currentStep; }
    void setCurrentStep(OnboardingStep step);
    bool isPollingPermissions() const { return m_isPolling; }
    int burstPollCount() const { return m_burstPollCount; }
    // The running poll timer's interval, 0 when idle.
    int pollingIntervalMs() const;
    PermissionsManager& permissionsManager() const { return m_permissions; }
    SettingsManager& settingsManager() const { return m_settings; }

    bool hasCorePermissions() const;
    int grantedPermissionCount() const;

    // Reads only: true until onboarding was finished once.
    bool shouldShowOnboarding() const;
    void determineInitialStep();
    void advance();
    void finishOnboarding();
    // Back from the container: the step before this one in the whole list, polling stopped. The
    // steps the flow started past are reached this way too (the welcome and permissions pages
    // of a desktop that grants everything at once).
    void goBack();
    bool canGoBack() const { return m_currentStep != allOnboardingSteps[0]; }
    void startPermissionPolling();
    void stopPermissionPolling();

    // The application became active or inactive (wired to the application state).
    void handleActivation();
    void handleDeactivation();
    // What the poll timer does on each of its ticks.
    void pollingTimerFired();

Q_SIGNALS:
    void currentStepChanged();
    void isPollingPermissionsChanged();

private:
    void startBurstTimer();
    void setPolling(bool polling);

    PermissionsManager& m_permissions;
    SettingsManager& m_settings;
    Launch m_launch;
    OnboardingStep m_currentStep = OnboardingStep::welcome;
    bool m_isPolling = false;
    QPointer<QTimer> m_pollingTimer;
    int m_burstPollCount = 0;
    std::optional<qint64> m_lastBecameInactive;
};

} // namespace orvel
