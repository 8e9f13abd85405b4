#pragma once

#include "core/CameraEffectSettingsTarget.h"
#include "core/SettingsTable.h"
#include "core/StageBackground.h"
#include "platform/UserDefaults.h"
#include "platform/loginitem/LoginItemService.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPointF>
#include <QProcessEnvironment>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace orvel {

// What the store reaches outside itself; tests replace any of it.
struct SettingsServices {
    LoginItemService* loginItem = nullptr; // default: LoginItemService::mainApp()
    std::function<CameraEffectSettingsTarget*()> camera; // default: the shared camera capture
    std::function<std::optional<double>()> mainScreenHeight; // default: the height of the screen with the keyboard focus
    std::function<QString()> currentLocaleIdentifier; // default: QLocale().name()
};

// The one observable settings store. Every setting lives in memory and in the user defaults
// under a key spelled like the property; the defaults are read only at construction (a key that
// is absent or holds another kind of value gives the default) and every assignment writes its
// key at once, also when the value is unchanged, in which case nobody is notified.
// Main thread only.
class SettingsManager : public QObject {
    Q_OBJECT
public:
    // Modifier bits of the stored hotkeys.
    static constexpr uint64_t controlModifier = 262144; // bit 18
    static constexpr uint64_t optionModifier = 524288; // bit 19
    static constexpr uint64_t shiftModifier = 131072; // bit 17
    static constexpr uint64_t commandModifier = 1048576; // bit 20
    static constexpr uint64_t defaultHotkeyModifiers = shiftModifier | commandModifier;

    using Services = SettingsServices;

    // The shared store, created on first use with the standard user defaults, the process's
    // launch arguments and environment.
    static SettingsManager& shared();

    // The shared instance's creation steps on any defaults: the onboarding reset switch, the
    // construction, then the login-item synchronisation as a task on the main loop, run once the
    // caller has the store. Every launch brings the login item in line this way.
    static std::unique_ptr<SettingsManager> create(UserDefaults& defaults, const QStringList& arguments,
        const QProcessEnvironment& environment, Services services = {});

    // Removes "hasCompletedOnboarding" and "hasStartedOnboarding" when ORVEL_RESET_ONBOARDING is
    // "1" or the arguments hold "--reset-onboarding"; returns whether it did.
    static bool applyOnboardingResetSwitch(
        UserDefaults& defaults, const QStringList& arguments, const QProcessEnvironment& environment);

    // Loads every setting and runs the migrations.
    explicit SettingsManager(UserDefaults& defaults, Services services = {}, QObject* parent = nullptr);
    ~SettingsManager() override;

    UserDefaults& defaults() const { return m_defaults; }

    // Settings, as ORVEL_SETTINGS lists them: a getter and a setter each.
#define ORVEL_SETTING_ACCESSORS(T, name, Name, store, effect, ...)                                           \
    T name() const                                                                                           \
    {                                                                                                        \
        return m_##name;                                                                                     \
    }                                                                                                        \
    void set##Name(settings::Param<T> value);
    ORVEL_SETTINGS(ORVEL_SETTING_ACCESSORS)
#undef ORVEL_SETTING_ACCESSORS

    // Derived values and operations.
    QSizeF overlaySize() const;
    // Hands the stored camera effect settings (blur, its amount, the background and the brand
    // colour) to the camera at once; later changes follow by themselves.
    void pushCameraEffects();
    static QSizeF overlaySizeFor(double screenHeight, double relativeSize);
    StageBackground lastStageBackground() const;
    void setLastStageBackground(const StageBackground& background);
    void setGradientColor1(const QColor& color);
    void setGradientColor2(const QColor& color);
    void applyListeningModeFallback(TeleprompterListeningMode mode);
    void loadDrawingSettings();
    void migrateStageBackgroundIfNeeded();
    void syncLoginItemAtStartup();
    static std::optional<QString> hexString(const std::optional<QByteArray>& archivedColor);

    // Colours are stored in a portable archive: the JSON object
    // {"$type":"color","colorSpace":"sRGB","red":r,"green":g,"blue":b,"alpha":a} as data.
    static std::optional<QByteArray> archiveColor(const QColor& color);
    static std::optional<QColor> unarchiveColor(const QByteArray& data);
    static QByteArray defaultGradientColor1Archive();
    static QByteArray defaultGradientColor2Archive();

    static QString keyName(uint16_t keyCode);
    // How a stored hot key (key code and modifier mask) reads on this desktop: the modifiers in the
    // order the desktop's own shortcut dialogs use (Ctrl, Alt, Shift, Super), then the key, joined
    // by "+". Every window that names a shortcut uses this one spelling.
    static QString hotkeyDisplayString(uint16_t keyCode, uint64_t modifiers);

Q_SIGNALS:
    // One per setting, named after it: sent when an assignment changed the value.
#define ORVEL_SETTING_SIGNAL(T, name, ...) void name##Changed();
    ORVEL_SETTINGS(ORVEL_SETTING_SIGNAL)
#undef ORVEL_SETTING_SIGNAL

private:
    void loadAll();
    LoginItemService& loginItem() const;
    QString currentLocaleIdentifier() const;
    void pushCameraEffect(const std::function<void(CameraEffectSettingsTarget&)>& assign);

    // Change effects, run after every assignment of their setting.
    void noEffect()
    { }
    void updateLoginItem();
    void pushBlurEnabled();
    void pushBlurAmount();
    void pushVirtualBackground();
    void pushBrandColor();

    UserDefaults& m_defaults;
    Services m_services;
    bool m_revertingLoginItem = false;

#define ORVEL_SETTING_MEMBER(T, name, Name, store, effect, fallback, ...) T m_##name = fallback;
    ORVEL_SETTINGS(ORVEL_SETTING_MEMBER)
#undef ORVEL_SETTING_MEMBER
};

} // namespace orvel
