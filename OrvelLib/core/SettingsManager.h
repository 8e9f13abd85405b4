#pragma once

#include "core/CameraBackgroundSelection.h"
#include "core/CameraEffectSettingsTarget.h"
#include "core/CanvasAspectRatio.h"
#include "core/CountdownDuration.h"
#include "core/DrawingColor.h"
#include "core/DrawingThickness.h"
#include "core/DrawingTool.h"
#include "core/OverlayAnchor.h"
#include "core/RecordingQuality.h"
#include "core/ShareLinkVisibility.h"
#include "core/StageBackground.h"
#include "core/TeleprompterFontFamily.h"
#include "core/TeleprompterListeningMode.h"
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
    std::function<std::optional<double>()> mainScreenHeight; // default: the primary screen's height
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
    // construction, then (with syncLoginItem) the login-item synchronisation as a task on the main
    // loop. The shared store leaves that synchronisation to the tray program's start-up.
    static std::unique_ptr<SettingsManager> create(UserDefaults& defaults, const QStringList& arguments,
        const QProcessEnvironment& environment, Services services = {}, bool syncLoginItem = true);

    // Removes "hasCompletedOnboarding" and "hasStartedOnboarding" when ORVEL_RESET_ONBOARDING is
    // "1" or the arguments hold "--reset-onboarding"; returns whether it did.
    static bool applyOnboardingResetSwitch(
        UserDefaults& defaults, const QStringList& arguments, const QProcessEnvironment& environment);

    // Loads every setting and runs the migrations.
    explicit SettingsManager(UserDefaults& defaults, Services services = {}, QObject* parent = nullptr);
    ~SettingsManager() override;

    UserDefaults& defaults() const { return m_defaults; }

    // Settings, in declaration order.
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool showInDock() const { return m_showInDock; }
    std::optional<QString> preferredUpdateChannel() const { return m_preferredUpdateChannel; }
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    bool hasStartedOnboarding() const { return m_hasStartedOnboarding; }
    std::optional<QPointF> menuBarPanelTopLeft() const { return m_menuBarPanelTopLeft; }
    bool autoUploadEnabled() const { return m_autoUploadEnabled; }
    std::optional<QString> defaultProjectHashedId() const { return m_defaultProjectHashedId; }
    std::optional<QString> defaultProjectName() const { return m_defaultProjectName; }
    bool isProjectManuallySelected() const { return m_isProjectManuallySelected; }
    bool copyLinkWhenUploadStarts() const { return m_copyLinkWhenUploadStarts; }
    ShareLinkVisibility defaultShareVisibility() const { return m_defaultShareVisibility; }
    bool enableCommentsOnUpload() const { return m_enableCommentsOnUpload; }
    bool captionsOnByDefault() const { return m_captionsOnByDefault; }
    bool includeAudio() const { return m_includeAudio; }
    bool includeMicrophone() const { return m_includeMicrophone; }
    bool screenEnabled() const { return m_screenEnabled; }
    bool systemAudioMuted() const { return m_systemAudioMuted; }
    bool automaticLevelControl() const { return m_automaticLevelControl; }
    bool microphoneMuted() const { return m_microphoneMuted; }
    bool showTrimAfterRecording() const { return m_showTrimAfterRecording; }
    bool hudCollapsed() const { return m_hudCollapsed; }
    std::optional<QString> selectedMicrophoneID() const { return m_selectedMicrophoneID; }
    RecordingQuality recordingQuality() const { return m_recordingQuality; }
    CanvasAspectRatio canvasAspectRatio() const { return m_canvasAspectRatio; }
    bool hotkeyEnabled() const { return m_hotkeyEnabled; }
    uint16_t hotkeyKeyCode() const { return m_hotkeyKeyCode; }
    uint64_t hotkeyModifiers() const { return m_hotkeyModifiers; }
    bool pauseHotkeyEnabled() const { return m_pauseHotkeyEnabled; }
    uint16_t pauseHotkeyKeyCode() const { return m_pauseHotkeyKeyCode; }
    uint64_t pauseHotkeyModifiers() const { return m_pauseHotkeyModifiers; }
    bool restartHotkeyEnabled() const { return m_restartHotkeyEnabled; }
    uint16_t restartHotkeyKeyCode() const { return m_restartHotkeyKeyCode; }
    uint64_t restartHotkeyModifiers() const { return m_restartHotkeyModifiers; }
    bool drawingHotkeyEnabled() const { return m_drawingHotkeyEnabled; }
    uint16_t drawingHotkeyKeyCode() const { return m_drawingHotkeyKeyCode; }
    uint64_t drawingHotkeyModifiers() const { return m_drawingHotkeyModifiers; }
    bool cameraOverlayEnabled() const { return m_cameraOverlayEnabled; }
    std::optional<QString> selectedCameraID() const { return m_selectedCameraID; }
    double overlayCornerRadius() const { return m_overlayCornerRadius; }
    bool overlayMirrored() const { return m_overlayMirrored; }
    bool cameraBackgroundBlurEnabled() const { return m_cameraBackgroundBlurEnabled; }
    double cameraBackgroundBlurAmount() const { return m_cameraBackgroundBlurAmount; }
    CameraBackgroundSelection cameraVirtualBackground() const { return m_cameraVirtualBackground; }
    QStringList cameraVirtualBackgroundImages() const { return m_cameraVirtualBackgroundImages; }
    std::optional<QString> accountBrandColorHex() const { return m_accountBrandColorHex; }
    bool overlayVisible() const { return m_overlayVisible; }
    OverlayAnchor overlayAnchor() const { return m_overlayAnchor; }
    double overlayMargin() const { return m_overlayMargin; }
    double overlayRelativeSize() const { return m_overlayRelativeSize; }
    bool overlayShadowEnabled() const { return m_overlayShadowEnabled; }
    bool cursorEffectsEnabled() const { return m_cursorEffectsEnabled; }
    bool transcriptionEnabled() const { return m_transcriptionEnabled; }
    double cursorRippleDuration() const { return m_cursorRippleDuration; }
    double cursorRippleMaxRadius() const { return m_cursorRippleMaxRadius; }
    QByteArray gradientColor1() const { return m_gradientColor1; }
    QByteArray gradientColor2() const { return m_gradientColor2; }
    std::optional<QString> customRecordingsDirectory() const { return m_customRecordingsDirectory; }
    std::optional<QByteArray> customRecordingsDirectoryBookmark() const
    {
        return m_customRecordingsDirectoryBookmark;
    }
    bool autoDeleteAfterUpload() const { return m_autoDeleteAfterUpload; }
    double storageWarningThresholdGB() const { return m_storageWarningThresholdGB; }
    double lowDiskSpaceWarningGB() const { return m_lowDiskSpaceWarningGB; }
    bool teleprompterEnabled() const { return m_teleprompterEnabled; }
    QString teleprompterText() const { return m_teleprompterText; }
    double teleprompterFontSize() const { return m_teleprompterFontSize; }
    TeleprompterFontFamily teleprompterFontFamily() const { return m_teleprompterFontFamily; }
    TeleprompterListeningMode teleprompterListeningMode() const { return m_teleprompterListeningMode; }
    std::optional<TeleprompterListeningMode> teleprompterModeBeforeAutoFallback() const
    {
        return m_teleprompterModeBeforeAutoFallback;
    }
    int teleprompterScrollSpeed() const { return m_teleprompterScrollSpeed; }
    QString teleprompterSpeechLocale() const { return m_teleprompterSpeechLocale; }
    QString teleprompterWindowFrame() const { return m_teleprompterWindowFrame; }
    bool drawingAnnotationsEnabled() const { return m_drawingAnnotationsEnabled; }
    DrawingTool drawingTool() const { return m_drawingTool; }
    DrawingThickness drawingThickness() const { return m_drawingThickness; }
    DrawingColor drawingColor() const { return m_drawingColor; }
    CountdownDuration countdownDuration() const { return m_countdownDuration; }
    bool countdownSoundEnabled() const { return m_countdownSoundEnabled; }

    void setLaunchAtLogin(bool value);
    void setShowInDock(bool value);
    void setPreferredUpdateChannel(const std::optional<QString>& value);
    void setHasCompletedOnboarding(bool value);
    void setHasStartedOnboarding(bool value);
    void setMenuBarPanelTopLeft(const std::optional<QPointF>& value);
    void setAutoUploadEnabled(bool value);
    void setDefaultProjectHashedId(const std::optional<QString>& value);
    void setDefaultProjectName(const std::optional<QString>& value);
    void setIsProjectManuallySelected(bool value);
    void setCopyLinkWhenUploadStarts(bool value);
    void setDefaultShareVisibility(ShareLinkVisibility value);
    void setEnableCommentsOnUpload(bool value);
    void setCaptionsOnByDefault(bool value);
    void setIncludeAudio(bool value);
    void setIncludeMicrophone(bool value);
    void setScreenEnabled(bool value);
    void setSystemAudioMuted(bool value);
    void setAutomaticLevelControl(bool value);
    void setMicrophoneMuted(bool value);
    void setShowTrimAfterRecording(bool value);
    void setHudCollapsed(bool value);
    void setSelectedMicrophoneID(const std::optional<QString>& value);
    void setRecordingQuality(RecordingQuality value);
    void setCanvasAspectRatio(CanvasAspectRatio value);
    void setHotkeyEnabled(bool value);
    void setHotkeyKeyCode(uint16_t value);
    void setHotkeyModifiers(uint64_t value);
    void setPauseHotkeyEnabled(bool value);
    void setPauseHotkeyKeyCode(uint16_t value);
    void setPauseHotkeyModifiers(uint64_t value);
    void setRestartHotkeyEnabled(bool value);
    void setRestartHotkeyKeyCode(uint16_t value);
    void setRestartHotkeyModifiers(uint64_t value);
    void setDrawingHotkeyEnabled(bool value);
    void setDrawingHotkeyKeyCode(uint16_t value);
    void setDrawingHotkeyModifiers(uint64_t value);
    void setCameraOverlayEnabled(bool value);
    void setSelectedCameraID(const std::optional<QString>& value);
    void setOverlayCornerRadius(double value);
    void setOverlayMirrored(bool value);
    void setCameraBackgroundBlurEnabled(bool value);
    void setCameraBackgroundBlurAmount(double value);
    void setCameraVirtualBackground(const CameraBackgroundSelection& value);
    void setCameraVirtualBackgroundImages(const QStringList& value);
    void setAccountBrandColorHex(const std::optional<QString>& value);
    void setOverlayVisible(bool value);
    void setOverlayAnchor(OverlayAnchor value);
    void setOverlayMargin(double value);
    void setOverlayRelativeSize(double value);
    void setOverlayShadowEnabled(bool value);
    void setCursorEffectsEnabled(bool value);
    void setTranscriptionEnabled(bool value);
    void setCursorRippleDuration(double value);
    void setCursorRippleMaxRadius(double value);
    void setGradientColor1(const QByteArray& value);
    void setGradientColor2(const QByteArray& value);
    void setCustomRecordingsDirectory(const std::optional<QString>& value);
    void setCustomRecordingsDirectoryBookmark(const std::optional<QByteArray>& value);
    void setAutoDeleteAfterUpload(bool value);
    void setStorageWarningThresholdGB(double value);
    void setLowDiskSpaceWarningGB(double value);
    void setTeleprompterEnabled(bool value);
    void setTeleprompterText(const QString& value);
    void setTeleprompterFontSize(double value);
    void setTeleprompterFontFamily(TeleprompterFontFamily value);
    void setTeleprompterListeningMode(TeleprompterListeningMode value);
    void setTeleprompterModeBeforeAutoFallback(const std::optional<TeleprompterListeningMode>& value);
    void setTeleprompterScrollSpeed(int value);
    void setTeleprompterSpeechLocale(const QString& value);
    void setTeleprompterWindowFrame(const QString& value);
    void setDrawingAnnotationsEnabled(bool value);
    void setDrawingTool(DrawingTool value);
    void setDrawingThickness(DrawingThickness value);
    void setDrawingColor(DrawingColor value);
    void setCountdownDuration(CountdownDuration value);
    void setCountdownSoundEnabled(bool value);

    // Derived values and operations.
    QSizeF overlaySize() const;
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
    static QScreen* screenMatchingDisplayID(uint32_t displayID);

    // Colours are stored in a portable archive: the JSON object
    // {"$type":"color","colorSpace":"sRGB","red":r,"green":g,"blue":b,"alpha":a} as data.
    static std::optional<QByteArray> archiveColor(const QColor& color);
    static std::optional<QColor> unarchiveColor(const QByteArray& data);
    static QByteArray defaultGradientColor1Archive();
    static QByteArray defaultGradientColor2Archive();

    static QString keyName(uint16_t keyCode);
    static QString hotkeyDisplayString(uint16_t keyCode, uint64_t modifiers);

Q_SIGNALS:
    void launchAtLoginChanged();
    void showInDockChanged();
    void preferredUpdateChannelChanged();
    void hasCompletedOnboardingChanged();
    void hasStartedOnboardingChanged();
    void menuBarPanelTopLeftChanged();
    void autoUploadEnabledChanged();
    void defaultProjectHashedIdChanged();
    void defaultProjectNameChanged();
    void isProjectManuallySelectedChanged();
    void copyLinkWhenUploadStartsChanged();
    void defaultShareVisibilityChanged();
    void enableCommentsOnUploadChanged();
    void captionsOnByDefaultChanged();
    void includeAudioChanged();
    void includeMicrophoneChanged();
    void screenEnabledChanged();
    void systemAudioMutedChanged();
    void automaticLevelControlChanged();
    void microphoneMutedChanged();
    void showTrimAfterRecordingChanged();
    void hudCollapsedChanged();
    void selectedMicrophoneIDChanged();
    void recordingQualityChanged();
    void canvasAspectRatioChanged();
    void hotkeyEnabledChanged();
    void hotkeyKeyCodeChanged();
    void hotkeyModifiersChanged();
    void pauseHotkeyEnabledChanged();
    void pauseHotkeyKeyCodeChanged();
    void pauseHotkeyModifiersChanged();
    void restartHotkeyEnabledChanged();
    void restartHotkeyKeyCodeChanged();
    void restartHotkeyModifiersChanged();
    void drawingHotkeyEnabledChanged();
    void drawingHotkeyKeyCodeChanged();
    void drawingHotkeyModifiersChanged();
    void cameraOverlayEnabledChanged();
    void selectedCameraIDChanged();
    void overlayCornerRadiusChanged();
    void overlayMirroredChanged();
    void cameraBackgroundBlurEnabledChanged();
    void cameraBackgroundBlurAmountChanged();
    void cameraVirtualBackgroundChanged();
    void cameraVirtualBackgroundImagesChanged();
    void accountBrandColorHexChanged();
    void overlayVisibleChanged();
    void overlayAnchorChanged();
    void overlayMarginChanged();
    void overlayRelativeSizeChanged();
    void overlayShadowEnabledChanged();
    void cursorEffectsEnabledChanged();
    void transcriptionEnabledChanged();
    void cursorRippleDurationChanged();
    void cursorRippleMaxRadiusChanged();
    void gradientColor1Changed();
    void gradientColor2Changed();
    void customRecordingsDirectoryChanged();
    void customRecordingsDirectoryBookmarkChanged();
    void autoDeleteAfterUploadChanged();
    void storageWarningThresholdGBChanged();
    void lowDiskSpaceWarningGBChanged();
    void teleprompterEnabledChanged();
    void teleprompterTextChanged();
    void teleprompterFontSizeChanged();
    void teleprompterFontFamilyChanged();
    void teleprompterListeningModeChanged();
    void teleprompterModeBeforeAutoFallbackChanged();
    void teleprompterScrollSpeedChanged();
    void teleprompterSpeechLocaleChanged();
    void teleprompterWindowFrameChanged();
    void drawingAnnotationsEnabledChanged();
    void drawingToolChanged();
    void drawingThicknessChanged();
    void drawingColorChanged();
    void countdownDurationChanged();
    void countdownSoundEnabledChanged();

private:
    void loadAll();
    void updateLoginItem();
    void pushCameraEffect(const std::function<void(CameraEffectSettingsTarget&)>& assign);
    void pushBrandColor();
    LoginItemService& loginItem() const;
    void writeOptionalString(const std::string& key, const std::optional<QString>& value);
    void writeOptionalData(const std::string& key, const std::optional<QByteArray>& value);

    UserDefaults& m_defaults;
    Services m_services;
    bool m_revertingLoginItem = false;

    bool m_launchAtLogin = true;
    bool m_showInDock = true;
    std::optional<QString> m_preferredUpdateChannel = std::nullopt;
    bool m_hasCompletedOnboarding = false;
    bool m_hasStartedOnboarding = false;
    std::optional<QPointF> m_menuBarPanelTopLeft = std::nullopt;
    bool m_autoUploadEnabled = true;
    std::optional<QString> m_defaultProjectHashedId = std::nullopt;
    std::optional<QString> m_defaultProjectName = std::nullopt;
    bool m_isProjectManuallySelected = false;
    bool m_copyLinkWhenUploadStarts = false;
    ShareLinkVisibility m_defaultShareVisibility = ShareLinkVisibility::unlocked;
    bool m_enableCommentsOnUpload = true;
    bool m_captionsOnByDefault = false;
    bool m_includeAudio = true;
    bool m_includeMicrophone = true;
    bool m_screenEnabled = true;
    bool m_systemAudioMuted = false;
    bool m_automaticLevelControl = true;
    bool m_microphoneMuted = false;
    bool m_showTrimAfterRecording = true;
    bool m_hudCollapsed = false;
    std::optional<QString> m_selectedMicrophoneID = std::nullopt;
    RecordingQuality m_recordingQuality = RecordingQuality::hd1080;
    CanvasAspectRatio m_canvasAspectRatio = CanvasAspectRatio::wide16x9;
    bool m_hotkeyEnabled = true;
    uint16_t m_hotkeyKeyCode = 25;
    uint64_t m_hotkeyModifiers = defaultHotkeyModifiers;
    bool m_pauseHotkeyEnabled = false;
    uint16_t m_pauseHotkeyKeyCode = 28;
    uint64_t m_pauseHotkeyModifiers = defaultHotkeyModifiers;
    bool m_restartHotkeyEnabled = false;
    uint16_t m_restartHotkeyKeyCode = 26;
    uint64_t m_restartHotkeyModifiers = defaultHotkeyModifiers;
    bool m_drawingHotkeyEnabled = true;
    uint16_t m_drawingHotkeyKeyCode = 22;
    uint64_t m_drawingHotkeyModifiers = defaultHotkeyModifiers;
    bool m_cameraOverlayEnabled = true;
    std::optional<QString> m_selectedCameraID = std::nullopt;
    double m_overlayCornerRadius = 28;
    bool m_overlayMirrored = true;
    bool m_cameraBackgroundBlurEnabled = false;
    double m_cameraBackgroundBlurAmount = 14;
    CameraBackgroundSelection m_cameraVirtualBackground = CameraBackgroundSelection::none();
    QStringList m_cameraVirtualBackgroundImages = QStringList();
    std::optional<QString> m_accountBrandColorHex = std::nullopt;
    bool m_overlayVisible = true;
    OverlayAnchor m_overlayAnchor = OverlayAnchor::bottomRight;
    double m_overlayMargin = 80;
    double m_overlayRelativeSize = 0.25;
    bool m_overlayShadowEnabled = true;
    bool m_cursorEffectsEnabled = false;
    bool m_transcriptionEnabled = true;
    double m_cursorRippleDuration = 0.4;
    double m_cursorRippleMaxRadius = 60;
    QByteArray m_gradientColor1 = QByteArray();
    QByteArray m_gradientColor2 = QByteArray();
    std::optional<QString> m_customRecordingsDirectory = std::nullopt;
    std::optional<QByteArray> m_customRecordingsDirectoryBookmark = std::nullopt;
    bool m_autoDeleteAfterUpload = false;
    double m_storageWarningThresholdGB = 20;
    double m_lowDiskSpaceWarningGB = 5;
    bool m_teleprompterEnabled = false;
    QString m_teleprompterText = QString();
    double m_teleprompterFontSize = 20;
    TeleprompterFontFamily m_teleprompterFontFamily = TeleprompterFontFamily::sans;
    TeleprompterListeningMode m_teleprompterListeningMode = TeleprompterListeningMode::wordTracking;
    std::optional<TeleprompterListeningMode> m_teleprompterModeBeforeAutoFallback = std::nullopt;
    int m_teleprompterScrollSpeed = 3;
    QString m_teleprompterSpeechLocale = QString();
    QString m_teleprompterWindowFrame = QString();
    bool m_drawingAnnotationsEnabled = true;
    DrawingTool m_drawingTool = DrawingTool::pen;
    DrawingThickness m_drawingThickness = DrawingThickness::thin;
    DrawingColor m_drawingColor = DrawingColor::blue;
    CountdownDuration m_countdownDuration = CountdownDuration::threeSeconds;
    bool m_countdownSoundEnabled = true;
};

} // namespace orvel
