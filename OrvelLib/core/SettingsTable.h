#pragma once

#include "core/CameraBackgroundSelection.h"
#include "core/CanvasAspectRatio.h"
#include "core/CountdownDuration.h"
#include "core/DrawingColor.h"
#include "core/DrawingThickness.h"
#include "core/DrawingTool.h"
#include "core/OverlayAnchor.h"
#include "core/RecordingQuality.h"
#include "core/ShareLinkVisibility.h"
#include "core/TeleprompterFontFamily.h"
#include "core/TeleprompterListeningMode.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace orvel::settings {

// Value types of the table spelled without commas, so they pass through the macro as one argument.
using OptionalText = std::optional<QString>;
using OptionalPoint = std::optional<QPointF>;
using OptionalData = std::optional<QByteArray>;
using OptionalListeningMode = std::optional<TeleprompterListeningMode>;

// Setters take small values by value and the rest by reference.
template <typename T> using Param = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

} // namespace orvel::settings

// Every setting of SettingsManager, in declaration order, once:
//   X(type, name, Name, store, effect, default, load arguments...)
// name is also the user-defaults key. store is how the value is read from and written to the user
// defaults (the kinds are defined beside SettingsManager's implementation; Unsaved lives in memory
// only); effect is the SettingsManager member run after every assignment, changed or not; default
// is the value before loading and whenever the stored one is absent or unusable; the load
// arguments are the store's own (a number's bounds, say).
#define ORVEL_SETTINGS(X)                                                                                    \
    X(bool, launchAtLogin, LaunchAtLogin, Flag, updateLoginItem, true)                                       \
    X(bool, showInDock, ShowInDock, Flag, noEffect, true)                                                    \
    X(settings::OptionalText, preferredUpdateChannel, PreferredUpdateChannel, OptionalText, noEffect,        \
        std::nullopt)                                                                                        \
    X(bool, hasCompletedOnboarding, HasCompletedOnboarding, Flag, noEffect, false)                           \
    X(bool, hasStartedOnboarding, HasStartedOnboarding, Flag, noEffect, false)                               \
    X(settings::OptionalPoint, menuBarPanelTopLeft, MenuBarPanelTopLeft, Unsaved, noEffect, std::nullopt)    \
    X(bool, autoUploadEnabled, AutoUploadEnabled, Flag, noEffect, true)                                      \
    X(settings::OptionalText, defaultProjectHashedId, DefaultProjectHashedId, OptionalText, noEffect,        \
        std::nullopt)                                                                                        \
    X(settings::OptionalText, defaultProjectName, DefaultProjectName, OptionalText, noEffect, std::nullopt)  \
    X(bool, isProjectManuallySelected, IsProjectManuallySelected, ProjectChoiceFlag, noEffect, false)        \
    X(bool, copyLinkWhenUploadStarts, CopyLinkWhenUploadStarts, Flag, noEffect, false)                       \
    X(ShareLinkVisibility, defaultShareVisibility, DefaultShareVisibility, Choice, noEffect,                 \
        ShareLinkVisibility::unlocked)                                                                       \
    X(bool, enableCommentsOnUpload, EnableCommentsOnUpload, Flag, noEffect, true)                            \
    X(bool, captionsOnByDefault, CaptionsOnByDefault, Flag, noEffect, false)                                 \
    X(bool, includeAudio, IncludeAudio, Flag, noEffect, true)                                                \
    X(bool, includeMicrophone, IncludeMicrophone, Flag, noEffect, true)                                      \
    X(bool, screenEnabled, ScreenEnabled, Flag, noEffect, true)                                              \
    X(bool, systemAudioMuted, SystemAudioMuted, Flag, noEffect, false)                                       \
    X(bool, automaticLevelControl, AutomaticLevelControl, Flag, noEffect, true)                              \
    X(bool, microphoneMuted, MicrophoneMuted, Flag, noEffect, false)                                         \
    X(bool, showTrimAfterRecording, ShowTrimAfterRecording, Flag, noEffect, true)                            \
    X(bool, hudCollapsed, HudCollapsed, Flag, noEffect, false)                                               \
    X(settings::OptionalText, selectedMicrophoneID, SelectedMicrophoneID, OptionalText, noEffect,            \
        std::nullopt)                                                                                        \
    X(RecordingQuality, recordingQuality, RecordingQuality, Choice, noEffect, RecordingQuality::hd1080)      \
    X(CanvasAspectRatio, canvasAspectRatio, CanvasAspectRatio, Choice, noEffect,                             \
        CanvasAspectRatio::wide16x9)                                                                         \
    X(bool, hotkeyEnabled, HotkeyEnabled, Flag, noEffect, true)                                              \
    X(uint16_t, hotkeyKeyCode, HotkeyKeyCode, KeyCode, noEffect, 25)                                         \
    X(uint64_t, hotkeyModifiers, HotkeyModifiers, Modifiers, noEffect, defaultHotkeyModifiers)               \
    X(bool, pauseHotkeyEnabled, PauseHotkeyEnabled, Flag, noEffect, false)                                   \
    X(uint16_t, pauseHotkeyKeyCode, PauseHotkeyKeyCode, KeyCode, noEffect, 28)                               \
    X(uint64_t, pauseHotkeyModifiers, PauseHotkeyModifiers, Modifiers, noEffect, defaultHotkeyModifiers)     \
    X(bool, restartHotkeyEnabled, RestartHotkeyEnabled, Flag, noEffect, false)                               \
    X(uint16_t, restartHotkeyKeyCode, RestartHotkeyKeyCode, KeyCode, noEffect, 26)                           \
    X(uint64_t, restartHotkeyModifiers, RestartHotkeyModifiers, Modifiers, noEffect, defaultHotkeyModifiers) \
    X(bool, drawingHotkeyEnabled, DrawingHotkeyEnabled, Flag, noEffect, true)                                \
    X(uint16_t, drawingHotkeyKeyCode, DrawingHotkeyKeyCode, KeyCode, noEffect, 22)                           \
    X(uint64_t, drawingHotkeyModifiers, DrawingHotkeyModifiers, Modifiers, noEffect, defaultHotkeyModifiers) \
    X(bool, cameraOverlayEnabled, CameraOverlayEnabled, Flag, noEffect, true)                                \
    X(settings::OptionalText, selectedCameraID, SelectedCameraID, CameraChoice, noEffect, std::nullopt)      \
    X(double, overlayCornerRadius, OverlayCornerRadius, Number, noEffect, 28)                                \
    X(bool, overlayMirrored, OverlayMirrored, Flag, noEffect, true)                                          \
    X(bool, cameraBackgroundBlurEnabled, CameraBackgroundBlurEnabled, Flag, pushBlurEnabled, false)          \
    X(double, cameraBackgroundBlurAmount, CameraBackgroundBlurAmount, BoundedNumber, pushBlurAmount, 14, 4, 30)\
    X(CameraBackgroundSelection, cameraVirtualBackground, CameraVirtualBackground, BackgroundChoice,         \
        pushVirtualBackground, CameraBackgroundSelection::none())                                            \
    X(QStringList, cameraVirtualBackgroundImages, CameraVirtualBackgroundImages, TextList, noEffect,         \
        QStringList())                                                                                       \
    X(settings::OptionalText, accountBrandColorHex, AccountBrandColorHex, OptionalText, pushBrandColor,      \
        std::nullopt)                                                                                        \
    X(bool, overlayVisible, OverlayVisible, Flag, noEffect, true)                                            \
    X(OverlayAnchor, overlayAnchor, OverlayAnchor, AnchorChoice, noEffect, OverlayAnchor::bottomRight)       \
    X(double, overlayMargin, OverlayMargin, Number, noEffect, 80)                                            \
    X(double, overlayRelativeSize, OverlayRelativeSize, BoundedNumber, noEffect, 0.25, 0.1, 0.5)             \
    X(bool, overlayShadowEnabled, OverlayShadowEnabled, Flag, noEffect, true)                                \
    X(bool, cursorEffectsEnabled, CursorEffectsEnabled, Flag, noEffect, false)                               \
    X(bool, transcriptionEnabled, TranscriptionEnabled, Flag, noEffect, true)                                \
    X(double, cursorRippleDuration, CursorRippleDuration, Number, noEffect, 0.4)                             \
    X(double, cursorRippleMaxRadius, CursorRippleMaxRadius, Number, noEffect, 60)                            \
    X(QByteArray, gradientColor1, GradientColor1, Data, noEffect, defaultGradientColor1Archive())            \
    X(QByteArray, gradientColor2, GradientColor2, Data, noEffect, defaultGradientColor2Archive())            \
    X(settings::OptionalText, customRecordingsDirectory, CustomRecordingsDirectory, OptionalText, noEffect,  \
        std::nullopt)                                                                                        \
    X(settings::OptionalData, customRecordingsDirectoryBookmark, CustomRecordingsDirectoryBookmark,          \
        OptionalData, noEffect, std::nullopt)                                                                \
    X(bool, autoDeleteAfterUpload, AutoDeleteAfterUpload, Flag, noEffect, false)                             \
    X(double, storageWarningThresholdGB, StorageWarningThresholdGB, Number, noEffect, 20)                    \
    X(double, lowDiskSpaceWarningGB, LowDiskSpaceWarningGB, Number, noEffect, 5)                             \
    X(bool, teleprompterEnabled, TeleprompterEnabled, Flag, noEffect, false)                                 \
    X(QString, teleprompterText, TeleprompterText, Text, noEffect, QString())                                \
    X(double, teleprompterFontSize, TeleprompterFontSize, FontSize, noEffect, 20, 8, 96)                     \
    X(TeleprompterFontFamily, teleprompterFontFamily, TeleprompterFontFamily, Choice, noEffect,              \
        TeleprompterFontFamily::sans)                                                                        \
    X(TeleprompterListeningMode, teleprompterListeningMode, TeleprompterListeningMode, Choice, noEffect,     \
        TeleprompterListeningMode::wordTracking)                                                             \
    X(settings::OptionalListeningMode, teleprompterModeBeforeAutoFallback,                                   \
        TeleprompterModeBeforeAutoFallback, Unsaved, noEffect, std::nullopt)                                 \
    X(int, teleprompterScrollSpeed, TeleprompterScrollSpeed, Whole, noEffect, 3, 1, 5)                       \
    X(QString, teleprompterSpeechLocale, TeleprompterSpeechLocale, LocaleText, noEffect, QString(),          \
        currentLocaleIdentifier())                                                                           \
    X(QString, teleprompterWindowFrame, TeleprompterWindowFrame, Text, noEffect, QString())                  \
    X(QString, scriptGeneratorEndpoint, ScriptGeneratorEndpoint, Text, noEffect, QString())                  \
    X(QString, scriptGeneratorModel, ScriptGeneratorModel, Text, noEffect, QString())                        \
    X(bool, drawingAnnotationsEnabled, DrawingAnnotationsEnabled, Flag, noEffect, true)                      \
    X(DrawingTool, drawingTool, DrawingTool, Choice, noEffect, DrawingTool::pen)                             \
    X(DrawingThickness, drawingThickness, DrawingThickness, Choice, noEffect, DrawingThickness::thin)        \
    X(DrawingColor, drawingColor, DrawingColor, Choice, noEffect, DrawingColor::blue)                        \
    X(CountdownDuration, countdownDuration, CountdownDuration, Choice, noEffect,                             \
        CountdownDuration::threeSeconds)                                                                     \
    X(bool, countdownSoundEnabled, CountdownSoundEnabled, Flag, noEffect, true)
