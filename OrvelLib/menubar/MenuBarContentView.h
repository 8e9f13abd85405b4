#pragma once

#include "core/MessageCenter.h"
#include "design/ConfirmationCard.h"
#include "menubar/MenuBarPanelActions.h"

#include <QPointer>
#include <QWidget>

#include <QMessageBox>
class QHBoxLayout;

namespace orvel {

class CameraSection;
class DrawingActionButton;
class DrawingToolControls;
class FooterButton;
class MicLevelBar;
class OrvelButton;
class OrvelLabel;
class PanelPopover;
class PermissionsManager;
class PillSegmentButton;
class RecordButton;
class SymbolView;
class UploadProgressModel;
class UploadProgressView;
struct RecordingBlockedByStorage;
struct RecordingBlockedByPermission;
struct RecordingStartCaptureFailed;

// The whole content of the panel, 340 px wide: camera section, source rows (or, while
// recording, the live toggles), the record controls and the bottom bar; the alerts and
// popovers it raises; and the watchers that keep the camera preview and the microphone meter in
// step with the choices made here. It redraws from the recording session's and the settings'
// observable state. Main thread only.
class MenuBarContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    // The footer's strength while a start is under way.
    static constexpr double startingFooterOpacity = 0.5;

    // Permissions come from the shared manager unless a caller gives its own.
    explicit MenuBarContentView(MenuBarPanelActions actions = {}, QWidget* parent = nullptr,
                                PermissionsManager* permissions = nullptr);
    ~MenuBarContentView() override;
    void setActions(MenuBarPanelActions actions) { m_actions = std::move(actions); }

    // Derived state.
    static bool canStartRecording(bool screen, bool camera, bool microphone);
    bool isStartingOnly() const;
    bool permissionsReady() const;
    bool screenPermissionBroken() const;

    // Pieces, for the window and for tests.
    CameraSection* cameraSection() const { return m_camera; }
    QWidget* footer() const { return m_footer; }
    RecordButton* recordButton() const { return m_record; }
    RecordButton* stopButton() const { return m_stop; }
    OrvelButton* pauseButton() const { return m_pause; }
    FooterButton* restartButton() const { return m_restart; }
    FooterButton* discardButton() const { return m_discard; }
    FooterButton* recordingsButton() const { return m_recordings; }
    FooterButton* settingsButton() const { return m_gear; }
    PillSegmentButton* screenRowToggle() const { return m_screenLeft; }
    PillSegmentButton* screenRowChevron() const { return m_screenChevron; }
    PillSegmentButton* cameraRowToggle() const { return m_cameraLeft; }
    PillSegmentButton* cameraRowChevron() const { return m_cameraChevron; }
    OrvelButton* drawingToggle() const { return m_drawingToggle; }
    QWidget* drawingRow() const { return m_drawingRow; }
    DrawingToolControls* drawingControls() const { return m_drawingControls; }
    PillSegmentButton* microphoneRowToggle() const { return m_micLeft; }
    PillSegmentButton* microphoneRowChevron() const { return m_micChevron; }
    PillSegmentButton* screenToggleButton() const { return m_screenToggle; }
    OrvelButton* cameraToggleButton() const { return m_cameraToggle; }
    PillSegmentButton* microphoneToggleButton() const { return m_micToggle; }
    // The capsule the microphone toggle stands in (faded with it while it is disabled).
    QWidget* microphoneToggleCapsule() const { return m_micToggleCapsule; }
    OrvelButton* teleprompterButton() const { return m_teleprompter; }
    MicLevelBar* microphoneRowLevelBar() const { return m_micRowBar; }
    OrvelLabel* elapsedLabel() const { return m_elapsed; }
    PanelPopover* openPopover() const;
    QMessageBox* currentAlert() const { return m_alert; }
    // The restart or discard question open in the panel, if any.
    ConfirmationCard* currentConfirmation() const { return m_confirmation; }
    QWidget* permissionsCard() const { return m_permissionsCard; }
    OrvelButton* permissionsSettingsButton() const { return m_permissionsOpen; }
    UploadProgressView* uploadProgressView() const { return m_uploadProgress; }
    // Where the upload progress view stands, faded in and out as uploads start and end.
    QWidget* uploadArea() const { return m_uploadArea; }
    PanelPopover* quickSettingsPopover() const;

    // The upload queue's progress, shown below the content while it has active uploads.
    void setUploadProgressModel(UploadProgressModel* model);

    // Popovers, as their buttons open them.
    void toggleScreenSourcePopover();
    void toggleQuickSettings();
    void closePopovers();
    // Shows or clears the border controller's outline of the current screen choice.
    void previewScreenChoice(bool hovered);
    // The teleprompter's window came or went: the switch follows it.
    void teleprompterShownChanged();
    // Whether the teleprompter switch reads "on": enabled and its window on screen.
    bool teleprompterIsOn() const;

Q_SIGNALS:
    // The content's size may have changed (the window follows it).
    void contentSizeChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildSourceRows();
    QWidget* buildRecordingToggles();
    QWidget* buildRecordControls();
    QWidget* buildBottomBar();
    QWidget* buildPermissionsCard();
    void connectModel();
    void refresh();
    // The steps of refresh, each for one part of the panel.
    void refreshAvailability(bool startingOnly);
    void refreshScreenRow(const QString& source);
    void refreshCameraRow();
    void refreshMicrophoneRow();
    void refreshRecordingToggles(const QString& source);
    void refreshDrawingControls();
    void refreshRecordControls(bool startingOnly);
    void refreshFooter(bool startingOnly);
    void refreshAndResize();
    void refreshUploadArea();
    void setFooterDimmed(bool dimmed);

    // Start-up tasks and watchers.
    void runStartupTasks();
    void runDeviceTasks();
    void placeRecordButtons();
    void ensureCameraAvailable();
    void onCameraOverlayEnabledChanged();
    void onSelectedCameraChanged();
    void onIncludeMicrophoneChanged();
    void onMicrophoneProcessingChanged(bool deviceChanged);
    bool panelIsVisible() const;

    // Messages and alerts.
    void registerObservers();
    void handleStorageBlocked(const RecordingBlockedByStorage& message);
    void handlePermissionBlocked(const RecordingBlockedByPermission& message);
    void handleCaptureFailed(const RecordingStartCaptureFailed& message);
    void onStorageWarningChanged();
    struct AlertButton {
        QString text;
        int role; // QMessageBox::ButtonRole
        std::function<void()> action;
    };
    void showAlert(const QString& title, const QString& message, std::vector<AlertButton> buttons);
    void confirmRestart();
    void requestPermissionsOrOpenSettings();
    void confirmDiscard();
    void askAboutRecording(const QString& question, const QString& action, std::function<void()> onConfirmed);
    void showPermissionRepair(bool previouslyGranted);

    void showCameraMenu();
    void showMicrophoneMenu();
    void onTeleprompterClicked();

    MenuBarPanelActions m_actions;

    QWidget* m_mainContent = nullptr;
    QWidget* m_permissionsCard = nullptr;
    OrvelButton* m_permissionsOpen = nullptr;
    OrvelLabel* m_permissionsNote = nullptr;
    PermissionsManager* m_permissions = nullptr;
    QWidget* m_uploadArea = nullptr;
    bool m_uploadShown = false;
    UploadProgressView* m_uploadProgress = nullptr;
    QPointer<UploadProgressModel> m_uploadModel;
    CameraSection* m_camera = nullptr;
    QWidget* m_sourceRows = nullptr;
    QWidget* m_recordingToggles = nullptr;
    QHBoxLayout* m_secondLine = nullptr;
    PillSegmentButton* m_screenLeft = nullptr;
    PillSegmentButton* m_screenChevron = nullptr;
    SymbolView* m_screenIcon = nullptr;
    OrvelLabel* m_screenState = nullptr;
    OrvelLabel* m_screenSource = nullptr;
    PillSegmentButton* m_cameraLeft = nullptr;
    PillSegmentButton* m_cameraChevron = nullptr;
    QWidget* m_cameraCapsule = nullptr;
    QWidget* m_screenRow = nullptr;
    OrvelButton* m_drawingToggle = nullptr;
    QWidget* m_drawingRow = nullptr;
    DrawingToolControls* m_drawingControls = nullptr;
    DrawingActionButton* m_stopDrawing = nullptr;
    SymbolView* m_cameraIcon = nullptr;
    OrvelLabel* m_cameraState = nullptr;
    PillSegmentButton* m_micLeft = nullptr;
    PillSegmentButton* m_micChevron = nullptr;
    SymbolView* m_micIcon = nullptr;
    OrvelLabel* m_micState = nullptr;
    MicLevelBar* m_micRowBar = nullptr;
    PillSegmentButton* m_screenToggle = nullptr;
    SymbolView* m_screenToggleIcon = nullptr;
    OrvelLabel* m_screenToggleState = nullptr;
    OrvelLabel* m_screenToggleSource = nullptr;
    OrvelButton* m_cameraToggle = nullptr;
    PillSegmentButton* m_micToggle = nullptr;
    QWidget* m_micToggleCapsule = nullptr;
    SymbolView* m_micToggleIcon = nullptr;
    MicLevelBar* m_micToggleBar = nullptr;
    OrvelButton* m_teleprompter = nullptr;
    QWidget* m_teleprompterHolderIdle = nullptr;
    RecordButton* m_record = nullptr;
    // Where the layout puts the record and stop capsules; the buttons themselves lie over them,
    // children of the view, so their glow reaches past the capsule without taking layout room.
    QWidget* m_recordSlot = nullptr;
    QWidget* m_stopSlot = nullptr;
    QWidget* m_pauseSlot = nullptr;
    QWidget* m_recordingControls = nullptr;
    RecordButton* m_stop = nullptr;
    OrvelButton* m_pause = nullptr;
    QWidget* m_footer = nullptr;
    QWidget* m_recordingFooter = nullptr;
    FooterButton* m_recordings = nullptr;
    FooterButton* m_gear = nullptr;
    OrvelLabel* m_elapsed = nullptr;
    FooterButton* m_restart = nullptr;
    FooterButton* m_discard = nullptr;

    QPointer<PanelPopover> m_screenPopover;
    QPointer<PanelPopover> m_quickSettings;
    QPointer<QMessageBox> m_alert;
    QPointer<ConfirmationCard> m_confirmation;

    MessageObservation m_storageBlockedToken;
    MessageObservation m_permissionBlockedToken;
    MessageObservation m_captureFailedToken;
    bool m_wasStartingOnly = false;
};

} // namespace orvel
