/*
 * Builds the panel's content once and then keeps it in step with the app's shared managers for
 * settings, recording, permissions, devices and uploads. A click on a switch writes to a manager;
 * the manager's change signal comes back through refreshAndResize, which sets the rows again from
 * current state, fits the panel's size and lays the floating record buttons over their slots. The
 * widgets must exist before the model is connected or a refresh runs. Messages about blocked
 * recordings are answered between a show and the next hide, since showEvent registers the
 * observers and hideEvent drops them.
 */
#include "menubar/MenuBarContentView.h"

#include "menubar/UploadProgressModel.h"
#include "menubar/UploadProgressView.h"
#include "menubar/UploadQueueProgress.h"

#include "audio/AudioDeviceManager.h"
#include "audio/MicPreviewMeter.h"
#include "audio/MicrophoneLevelTracker.h"
#include "camera/CameraDeviceManager.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ContentPickerManager.h"
#include "core/AppMessages.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "design/AccessibleNames.h"
#include "design/PopoverAnchorAccessibility.h"
#include "design/RoundedSurface.h"
#include "design/OrvelButton.h"
#include "design/DisabledFade.h"
#include "design/OrvelColors.h"
#include "design/OrvelDivider.h"
#include "design/OrvelLabel.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include "design/OrvelWindowBackground.h"
#include "design/SymbolView.h"
#include "library/StorageManager.h"
#include "menubar/CameraSection.h"
#include "menubar/FooterButton.h"
#include "menubar/MicLevelBar.h"
#include "menubar/PanelPopover.h"
#include "menubar/PillSegmentButton.h"
#include "menubar/QuickSettingsCycle.h"
#include "menubar/RecordButton.h"
#include "menubar/ScreenSourceLabel.h"
#include "menubar/ScreenSourcePickerView.h"
#include "menubar/TeleprompterGlyph.h"
#include "onboarding/PermissionsManager.h"
#include "overlays/DrawingActionButton.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingToolControls.h"
#include "overlays/RecordingBorderController.h"
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/capture/ShareableContent.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/image/ImageBlur.h"
#include "overlays/RecordingToastManager.h"
#include "recording/RecordingManager.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QGraphicsOpacityEffect>
#include <QPainterPath>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace orvel {

namespace {

// Both level bars, the one in the idle microphone row and the one among the recording toggles,
// take this value. It is computed once and stays the same in either colour scheme, unlike the
// fills that the refresh methods set again.
const QColor micLevelGreen = QColor::fromRgbF(27 / 255.f, 134 / 255.f, 48 / 255.f);

// Handed to labels and symbols as a function instead of a ready colour: the scheme's text colour
// is looked up at each call, so a call made after a scheme change returns the new colour.
QColor primary() { return OrvelColors::textPrimary(); }

QFont captionMedium() { return OrvelTypography::weighted(OrvelTypography::caption(), QFont::Medium); }

// The teleprompter button: a pill whose label is the teleprompter glyph.
class TeleprompterButton : public OrvelButton {
public:
    explicit TeleprompterButton(QWidget* parent) : OrvelButton(Style::pill, QString(), parent)
    {
        setButtonSize(OrvelButtonSize::lg);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The fill belongs to the pill and m_active picks the glyph's colour in paintEvent, so the two
    // have to change together: white on blue when active, the text colour on the inactive surface
    // otherwise. The fill is a colour fixed at the moment of the call, which is why
    // refreshRecordingToggles calls this on each refresh, even when the state is the same as
    // before.
    void setActive(bool active)
    {
        m_active = active;
        setFill(active ? OrvelColors::tavimoBlue() : OrvelColors::surfaceInactive());
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // The base class paints the pill first and the glyph goes on top; in the other order the
        // fill would cover it.
        OrvelButton::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The glyph is drawn by hand here, outside the base class's painting, so its disabled
        // strength has to be applied by hand as well.
        p.setOpacity(state().enabled ? 1.0 : OrvelHighlight::disabledOpacity);
        // A 16 x 16 square centred in the button. At the least size buildSourceRows allows, 48 x
        // 36, it starts at x = 24 - 8 = 16 and y = 18 - 8 = 10.
        p.fillPath(TeleprompterGlyph::path(QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16)),
                   m_active ? QColor(Qt::white) : OrvelColors::textPrimary());
    }

private:
    bool m_active = false;
};


// The permissions card: under its icon a circle of the brand blue at 0.1, 56 x 56, blurred with
// radius 8.
class PermissionsCard : public QWidget {
public:
    static constexpr double glowSide = 56;
    static constexpr double glowBlur = 8;

    using QWidget::QWidget;
    void setIcon(QWidget* icon) { m_icon = icon; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Without an icon there is nothing to centre the glow on. The pointer is empty before
        // setIcon is called and becomes empty again by itself if the icon widget is destroyed.
        if (!m_icon)
            return;
        const qreal dpr = devicePixelRatioF();
        // The blurred image is kept between paints and made again only when there is none yet or
        // the device pixel ratio has changed, for example after the window has moved to a screen
        // with another scale.
        if (m_glow.isNull() || m_glow.devicePixelRatio() != dpr) {
            // The blur's deviation is half its radius, as the shadows have it; three deviations of
            // room on each side hold all of it.
            const double margin = std::ceil(glowBlur / 2 * 3);
            // With the values above the margin is ceil(8 / 2 * 3) = 12 and the side 56 + 2 * 12 =
            // 80. At a pixel ratio of 1.5 the image is therefore 120 x 120 pixels.
            const double side = glowSide + 2 * margin;
            m_glow = QImage(QSize(int(side * dpr), int(side * dpr)), QImage::Format_ARGB32_Premultiplied);
            m_glow.setDevicePixelRatio(dpr);
            m_glow.fill(Qt::transparent);
            {
                // This painter lives in a scope of its own so that it has finished with the image
                // before gaussianBlur works on the same pixels.
                QPainter g(&m_glow);
                g.setRenderHint(QPainter::Antialiasing);
                g.setPen(Qt::NoPen);
                g.setBrush(OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.1));
                g.drawEllipse(QRectF(margin, margin, glowSide, glowSide));
            }
            // The blur works on device pixels, so the deviation is scaled with them: 8 / 2 = 4
            // pixels at a ratio of 1, and 8 pixels at a ratio of 2. Left unscaled, the glow would
            // look sharper on denser screens.
            gaussianBlur(m_glow, glowBlur / 2 * dpr);
        }
        QPainter p(this);
        // geometry() is given in the coordinates of the icon's parent, so this centre is right
        // only while the icon is a direct child of the card, as buildPermissionsCard makes it.
        const QPointF centre = QRectF(m_icon->geometry()).center();
        // Dividing by the ratio turns pixels back into the logical units the widget paints in: 160
        // pixels at a ratio of 2 are 80 units, which puts the image's corner 40 left of and 40
        // above the icon's centre.
        const QSizeF size = QSizeF(m_glow.size()) / dpr;
        p.drawImage(QPointF(centre.x() - size.width() / 2, centre.y() - size.height() / 2), m_glow);
    }

private:
    QPointer<QWidget> m_icon;
    QImage m_glow;
};

// A row of the quick settings: the interactive highlight on a rounded rectangle of radius 8, as
// tall as its label (body text padded 4 above and below), as wide as it is given.
class QuickSettingsRow : public OrvelButton {
public:
    explicit QuickSettingsRow(QWidget* parent) : OrvelButton(Style::pill, QString(), parent)
    {
        setShape(Shape::roundedRect, 8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The row's text sits in child labels while the button's own text is empty, so the size has to
    // come from the layout. Until toggleQuickSettings has given the row a layout, both hints are
    // an invalid QSize, which Qt's layouts take as no wish at all.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
};

// The segment is returned without a click handler, tooltip or accessible name, because each
// chevron opens something different; the caller has to add them. The parent given here owns it at
// first.
PillSegmentButton* chevronSegment(QWidget* parent)
{
    auto* seg = new PillSegmentButton(parent);
    seg->setFixedWidth(30);
    seg->contentLayout()->setAlignment(Qt::AlignCenter);
    seg->addContent(new SymbolView(QStringLiteral("chevron.down"), 8, primary, seg));
    return seg;
}

} // namespace

// A null permissions argument means the shared manager. A manager passed in by the caller isn't
// owned here and has to outlive the panel, since later refreshes read it. The upload model is set
// after build because its view goes into m_uploadArea, and nameIconButtonsByToolTip runs last,
// when build and the first refresh have set the tooltips.
MenuBarContentView::MenuBarContentView(MenuBarPanelActions actions, QWidget* parent, PermissionsManager* permissions)
    : QWidget(parent), m_actions(std::move(actions)), m_permissions(permissions ? permissions : &PermissionsManager::shared())
{
    setFixedWidth(panelWidth);
    OrvelWindowBackground::apply(this);
    build();
    connectModel();
    refresh();
    // The upload queue's progress under the content while it has active uploads.
    setUploadProgressModel(UploadQueueProgress::sharedModel());
    nameIconButtonsByToolTip(this);
}

MenuBarContentView::~MenuBarContentView() = default;

// Swaps the model whose uploads are shown. The old model is disconnected first, so it can't go on
// refreshing the panel and setting the same model twice doesn't double the connection. Deleting
// the old view also takes it out of the layout. Null is allowed: no view is made, and
// refreshUploadArea then counts it as no active uploads and takes the area away.
void MenuBarContentView::setUploadProgressModel(UploadProgressModel* model)
{
    if (m_uploadModel)
        disconnect(m_uploadModel, nullptr, this, nullptr);
    delete m_uploadProgress;
    m_uploadProgress = nullptr;
    m_uploadModel = model;
    if (model) {
        m_uploadProgress = new UploadProgressView(model, m_uploadArea);
        m_uploadArea->layout()->addWidget(m_uploadProgress);
        connect(model, &UploadProgressModel::changed, this, &MenuBarContentView::refreshAndResize);
    }
    refreshAndResize();
}

// One source is enough, so a recording of the microphone alone may start. With all three off the
// result is false and refreshRecordControls disables the Record button.
bool MenuBarContentView::canStartRecording(bool screen, bool camera, bool microphone)
{
    return screen || camera || microphone;
}

// Covers the time between asking for a recording and its running. If both flags are up at once the
// recording wins, so the panel shows the live recording controls instead of the disabled idle
// ones.
bool MenuBarContentView::isStartingOnly() const
{
    const auto& r = RecordingManager::shared();
    return r.isRecordingStarting() && !r.isRecording();
}

// Decides between the main content and the permissions card. Before onboarding is complete both
// permissions are needed: screen granted and camera denied still gives the card. Once onboarding
// is complete the card stays away even if a permission is refused later; a refused screen then
// shows up in the screen row through screenPermissionBroken.
bool MenuBarContentView::permissionsReady() const
{
    const auto& p = *m_permissions;
    return (p.screenRecordingStatus() == PermissionStatus::granted && p.cameraStatus() == PermissionStatus::granted)
        || SettingsManager::shared().hasCompletedOnboarding();
}

// Only a status of denied counts, and only while the screen is switched on. With the screen off
// the row simply reads "Off", whatever the permission says.
bool MenuBarContentView::screenPermissionBroken() const
{
    return SettingsManager::shared().screenEnabled()
        && m_permissions->screenRecordingStatus() == PermissionStatus::denied;
}

// ---- layout -------------------------------------------------------------------------------

void MenuBarContentView::build()
{
    // The panel is one column: main content, permissions card, upload area, bottom bar. The pieces
    // are created here once and afterwards only shown or hidden, so the pointers to them stay good
    // and the refresh methods can use them without checks.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Holds the panel at the size its visible children ask for. Showing or hiding a section
    // therefore changes the panel's height, which is what refreshAndResize reports to the outside.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    m_mainContent = new QWidget(this);
    m_mainContent->setFixedWidth(panelWidth);
    auto* main = new QVBoxLayout(m_mainContent);
    main->setContentsMargins(16, 12, 16, 4);
    main->setSpacing(16);
    m_camera = new CameraSection(m_mainContent);
    // The fade is installed on the camera section and on the lines below it, not on the main
    // content as a whole, because those two are what refreshAvailability disables. The record
    // controls share the same parent and have an enabled state of their own.
    DisabledFade::install(m_camera);
    main->addWidget(m_camera);
    // One parent for the idle rows and the recording toggles. refreshAvailability reaches it
    // through m_sourceRows->parentWidget() to disable both in one call, so moving the source rows
    // under another widget would change what gets disabled.
    auto* lines = new QWidget(m_mainContent);
    DisabledFade::install(lines);
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->setSpacing(8);
    m_sourceRows = buildSourceRows();
    m_recordingToggles = buildRecordingToggles();
    linesLayout->addWidget(m_sourceRows);
    linesLayout->addWidget(m_recordingToggles);
    main->addWidget(lines);
    main->addWidget(buildRecordControls());
    outer->addWidget(m_mainContent);
    // The camera check and the microphone list run each time the main content comes on screen:
    // with the panel, and when it takes the permissions card's place in an open panel.
    m_mainContent->installEventFilter(this);

    m_permissionsCard = buildPermissionsCard();
    outer->addWidget(m_permissionsCard);
    m_uploadArea = new QWidget(this);
    m_uploadArea->setFixedWidth(panelWidth);
    auto* upload = new QVBoxLayout(m_uploadArea);
    upload->setContentsMargins(20, 12, 20, 12);
    // Hidden by hand, because refreshUploadArea returns early while nothing has changed and so
    // wouldn't hide an area that begins without uploads.
    m_uploadArea->hide();
    outer->addWidget(m_uploadArea);
    outer->addWidget(buildBottomBar());
}

// Each source is a pair of segments in one capsule: the left one switches the source on or off and
// the chevron opens its choices. The state labels are created empty and the icons are placeholders
// until the first refresh, so text and symbols are decided in the refresh methods and not here.
QWidget* MenuBarContentView::buildSourceRows()
{
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    // Screen row: icon, On/Off and the chosen source; chevron opens the picker.
    m_screenLeft = new PillSegmentButton(box);
    m_screenLeft->contentLayout()->setContentsMargins(10, 0, 6, 0);
    m_screenLeft->contentLayout()->setSpacing(6);
    m_screenIcon = new SymbolView(QStringLiteral("tv"), 13, primary, m_screenLeft);
    m_screenState = new OrvelLabel(QString(), captionMedium(), primary, m_screenLeft);
    m_screenSource = new OrvelLabel(QString(), captionMedium(), primary, m_screenLeft);
    // The source label also gets the stretch of its row, so it takes whatever width is left. A
    // long name is cut at its end instead of pushing the chevron out of the panel.
    m_screenSource->setElideTail(true);
    m_screenLeft->addContent(m_screenIcon);
    m_screenLeft->addContent(m_screenState);
    m_screenLeft->addContent(m_screenSource, 1);
    // The handler flips the stored setting and leaves the widgets alone. The setting's change
    // signal then updates this row and, if the pointer is still on it, the outline on the screen.
    // The camera and microphone switches below work the same way.
    connect(m_screenLeft, &QAbstractButton::clicked, this,
            [] { SettingsManager::shared().setScreenEnabled(!SettingsManager::shared().screenEnabled()); });
    m_screenChevron = chevronSegment(box);
    exposeOpenPopover(m_screenChevron, QAccessible::Button);
    connect(m_screenChevron, &QAbstractButton::clicked, this, &MenuBarContentView::toggleScreenSourcePopover);
    m_screenRow = new SourceRowCapsule(m_screenLeft, m_screenChevron, box);
    // eventFilter watches this row for three things: Enter and Leave start and end the outline
    // preview, and Show has the displays and windows read again. repreview in connectModel also
    // asks this widget whether the pointer is on it.
    m_screenRow->setAttribute(Qt::WA_Hover);
    m_screenRow->installEventFilter(this);
    v->addWidget(m_screenRow);

    // Camera and microphone rows, then the teleprompter button.
    auto* line = new QWidget(box);
    m_secondLine = new QHBoxLayout(line);
    m_secondLine->setContentsMargins(0, 0, 0, 0);
    m_secondLine->setSpacing(8);

    m_cameraLeft = new PillSegmentButton(line);
    m_cameraLeft->contentLayout()->setContentsMargins(10, 0, 6, 0);
    m_cameraIcon = new SymbolView(QStringLiteral("video.fill"), 14, primary, m_cameraLeft);
    m_cameraState = new OrvelLabel(QString(), captionMedium(), primary, m_cameraLeft);
    m_cameraLeft->addContent(m_cameraIcon);
    m_cameraLeft->addContent(m_cameraState, 1);
    connect(m_cameraLeft, &QAbstractButton::clicked, this,
            [] { SettingsManager::shared().setCameraOverlayEnabled(!SettingsManager::shared().cameraOverlayEnabled()); });
    m_cameraChevron = chevronSegment(line);
    m_cameraChevron->setToolTip(QStringLiteral("Camera options"));
    m_cameraChevron->setAccessibleName(QStringLiteral("Camera options"));
    exposeOpenPopover(m_cameraChevron, QAccessible::ButtonMenu);
    connect(m_cameraChevron, &QAbstractButton::clicked, this, &MenuBarContentView::showCameraMenu);
    m_cameraCapsule = new SourceRowCapsule(m_cameraLeft, m_cameraChevron, line);
    // Only the switch goes off without a camera: the options arrow still opens its menu, which
    // then says there is none.
    DisabledFade::install(m_cameraLeft);
    m_secondLine->addWidget(m_cameraCapsule, 3);

    m_micLeft = new PillSegmentButton(line);
    m_micLeft->contentLayout()->setContentsMargins(10, 0, 6, 0);
    m_micIcon = new SymbolView(QStringLiteral("mic.fill"), 14, primary, m_micLeft);
    m_micState = new OrvelLabel(QString(), captionMedium(), primary, m_micLeft);
    // This bar and the one among the recording toggles are fed by the same shared tracker. What
    // differs is when each is set live: this one when the microphone is included, the other when
    // it is included and not muted.
    m_micRowBar = new MicLevelBar(MicrophoneLevelTracker::shared(), 4, 18, micLevelGreen, m_micLeft);
    m_micLeft->addContent(m_micIcon);
    m_micLeft->addContent(m_micState);
    m_micLeft->addContent(m_micRowBar);
    m_micLeft->contentLayout()->addStretch(1);
    connect(m_micLeft, &QAbstractButton::clicked, this,
            [] { SettingsManager::shared().setIncludeMicrophone(!SettingsManager::shared().includeMicrophone()); });
    m_micChevron = chevronSegment(line);
    m_micChevron->setToolTip(QStringLiteral("Microphone options"));
    m_micChevron->setAccessibleName(QStringLiteral("Microphone options"));
    exposeOpenPopover(m_micChevron, QAccessible::ButtonMenu);
    connect(m_micChevron, &QAbstractButton::clicked, this, &MenuBarContentView::showMicrophoneMenu);
    m_secondLine->addWidget(new SourceRowCapsule(m_micLeft, m_micChevron, line), 3);

    // Remembered as the teleprompter button's idle home. refreshRecordingToggles compares the
    // button's parent with it to tell whether the button has to move back after a recording.
    m_teleprompterHolderIdle = line;
    // Framed to the full width like the items beside it: the line shares its width among them.
    m_teleprompter = new TeleprompterButton(line);
    m_teleprompter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_teleprompter->setFixedHeight(36);
    m_teleprompter->setMinimumWidth(48);
    connect(m_teleprompter, &QAbstractButton::clicked, this, &MenuBarContentView::onTeleprompterClicked);
    m_secondLine->addWidget(m_teleprompter, 3);
    v->addWidget(line);
    return box;
}

QWidget* MenuBarContentView::buildRecordingToggles()
{
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    m_screenToggle = new PillSegmentButton(box);
    m_screenToggle->contentLayout()->setContentsMargins(16, 0, 16, 0);
    m_screenToggle->contentLayout()->setSpacing(6);
    m_screenToggleIcon = new SymbolView(QStringLiteral("tv"), 13, primary, m_screenToggle);
    m_screenToggleState = new OrvelLabel(QString(), captionMedium(), primary, m_screenToggle);
    m_screenToggleSource = new OrvelLabel(QString(), captionMedium(), primary, m_screenToggle);
    m_screenToggleSource->setElideTail(true);
    m_screenToggle->addContent(m_screenToggleIcon);
    m_screenToggle->addContent(m_screenToggleState);
    m_screenToggle->addContent(m_screenToggleSource, 1);
    connect(m_screenToggle, &QAbstractButton::clicked, this, [] { RecordingManager::shared().toggleScreen(); });
    v->addWidget(new SourceRowCapsule(m_screenToggle, nullptr, box));

    auto* line = new QWidget(box);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    m_cameraToggle = new OrvelButton(OrvelButton::Style::pill, QString(), line);
    m_cameraToggle->setButtonSize(OrvelButtonSize::lg);
    m_cameraToggle->setFill(OrvelColors::surfaceInactive());
    m_cameraToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_cameraToggle->setSymbol(QStringLiteral("video.fill"), 16);
    connect(m_cameraToggle, &QAbstractButton::clicked, this,
            [] { SettingsManager::shared().setOverlayVisible(!SettingsManager::shared().overlayVisible()); });
    h->addWidget(m_cameraToggle, 1);

    m_micToggle = new PillSegmentButton(line);
    m_micToggle->contentLayout()->setAlignment(Qt::AlignCenter);
    m_micToggleIcon = new SymbolView(QStringLiteral("mic.fill"), 16, primary, m_micToggle);
    m_micToggleBar = new MicLevelBar(MicrophoneLevelTracker::shared(), 4, 18, micLevelGreen, m_micToggle);
    m_micToggle->addContent(m_micToggleIcon);
    m_micToggle->addContent(m_micToggleBar);
    connect(m_micToggle, &QAbstractButton::clicked, this,
            [] { SettingsManager::shared().setMicrophoneMuted(!SettingsManager::shared().microphoneMuted()); });
    // Disabled (the microphone is not in this recording) it is drawn at the disabled strength, its
    // capsule with it, as the pill buttons beside it are.
    m_micToggleCapsule = new SourceRowCapsule(m_micToggle, nullptr, line);
    DisabledFade::install(m_micToggleCapsule);
    h->addWidget(m_micToggleCapsule, 1);

    m_drawingToggle = new OrvelButton(OrvelButton::Style::pill, QString(), line);
    m_drawingToggle->setButtonSize(OrvelButtonSize::lg);
    m_drawingToggle->setFill(OrvelColors::surfaceInactive());
    m_drawingToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_drawingToggle->setSymbol(QStringLiteral("pencil.tip"), 14);
    m_drawingToggle->setAccessibleName(QStringLiteral("Draw on screen"));
    // Only flips the drawing mode. The button's fill, tint and tooltip and the row of drawing
    // tools follow from isActiveChanged through refreshDrawingControls.
    connect(m_drawingToggle, &QAbstractButton::clicked, this, [] {
        auto& drawing = DrawingModeManager::shared();
        drawing.setIsActive(!drawing.isActive());
    });
    h->addWidget(m_drawingToggle, 1);
    v->addWidget(line);
    // The teleprompter button moves between the idle line and this one.
    box->setProperty("toggleLine", QVariant::fromValue<QObject*>(h));
    return box;
}

// Makes the idle slot, the drawing row and the stop line. Record, Stop and Pause are children of
// the panel and not of their slots, so hiding a slot doesn't hide its button: placeRecordButtons
// has to carry over visibility as well as position.
QWidget* MenuBarContentView::buildRecordControls()
{
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    // The drawing row is a section of the main content of its own: 16 from the stop line, as the
    // sections are from each other.
    v->setSpacing(16);
    // The record and stop capsules are 48 high and as wide as their slots; their buttons lie over
    // the slots (placeRecordButtons), so the glow around them takes no room in the layout.
    const auto slot = [this](QWidget* parent) {
        auto* w = new QWidget(parent);
        w->setFixedHeight(48);
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Whenever the slot moves, changes size, or is shown or hidden, the filter queues
        // placeRecordButtons. Without it a button would stay where its slot used to be.
        w->installEventFilter(this);
        return w;
    };
    m_recordSlot = slot(box);
    v->addWidget(m_recordSlot);
    m_record = new RecordButton(QStringLiteral("Record"), this);
    m_record->setSymbol(QStringLiteral("record.circle"), 17);
    connect(m_record, &QAbstractButton::clicked, this, [] { RecordingManager::shared().startRecording(); });

    // While drawing: the tool, thickness and colour controls and a way out, above Stop.
    // The drawing row's background: a capsule of the inactive surface.
    m_drawingRow = new RoundedSurface([] { return OrvelColors::surfaceInactive(); }, -1, box);
    auto* drawingLine = new QHBoxLayout(m_drawingRow);
    drawingLine->setContentsMargins(12, 6, 12, 6);
    drawingLine->setSpacing(12);
    drawingLine->addStretch(1);
    m_drawingControls = new DrawingToolControls(Qt::Horizontal, SettingsManager::shared(), m_drawingRow);
    drawingLine->addWidget(m_drawingControls, 0, Qt::AlignVCenter);
    auto* divider = new QFrame(m_drawingRow);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(22);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(OrvelColors::controlBoundary().name(QColor::HexArgb)));
    drawingLine->addWidget(divider, 0, Qt::AlignVCenter);
    // A second way out of drawing beside the pencil toggle. It stays usable when the toggle is
    // disabled because the screen was switched off during the recording.
    m_stopDrawing = new DrawingActionButton(QStringLiteral("Stop drawing"), QStringLiteral("xmark"), 13, QFont::DemiBold,
                                            [] { DrawingModeManager::shared().setIsActive(false); }, m_drawingRow);
    drawingLine->addWidget(m_stopDrawing, 0, Qt::AlignVCenter);
    drawingLine->addStretch(1);
    v->addWidget(m_drawingRow);

    m_recordingControls = new QWidget(box);
    auto* h = new QHBoxLayout(m_recordingControls);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    m_stopSlot = slot(m_recordingControls);
    h->addWidget(m_stopSlot, 1);
    m_stop = new RecordButton(QStringLiteral("Stop"), this);
    m_stop->setSymbol(QStringLiteral("stop.fill"), 15);
    connect(m_stop, &QAbstractButton::clicked, this, [] { RecordingManager::shared().stopRecording(); });
    // The pause button lies over its slot too, above Stop's glow, so every click inside its own
    // frame is its own.
    m_pauseSlot = slot(m_recordingControls);
    // Button and slot have the same fixed size. placeRecordButtons adds no reach for Pause, so the
    // button covers its slot exactly.
    m_pauseSlot->setFixedSize(56, 48);
    h->addWidget(m_pauseSlot, 0, Qt::AlignVCenter);
    m_pause = new OrvelButton(OrvelButton::Style::plain, QString(), this);
    m_pause->setFill(OrvelColors::surfaceInactive());
    m_pause->setSymbol(QStringLiteral("pause.fill"), 15);
    m_pause->setFixedSize(56, 48);
    connect(m_pause, &QAbstractButton::clicked, this, [] { RecordingManager::shared().togglePause(); });
    v->addWidget(m_recordingControls);
    // A slot's position is relative to its parent and doesn't change when the parent is moved. The
    // containers are watched too, so that the buttons follow when a whole line shifts, for example
    // when the drawing row appears above Stop.
    for (QWidget* w : {box, m_recordingControls})
        w->installEventFilter(this);
    return box;
}

// Lays each button over its slot, grown on all sides by the room its glow needs. If the reach were
// 10, a slot 48 high at y = 300 would give a button 68 high starting at y = 290. The order of the
// table matters: each shown button is raised in turn, so Pause, the last, ends up above Stop's
// glow and gets the clicks inside its own frame.
void MenuBarContentView::placeRecordButtons()
{
    const struct {
        QWidget* button;
        QWidget* slot;
        int reach;
    } placed[] = {{m_record, m_recordSlot, RecordButton::glowReach},
                  {m_stop, m_stopSlot, RecordButton::glowReach},
                  {m_pause, m_pauseSlot, 0}};
    for (const auto& p : placed) {
        // isVisibleTo asks whether the slot would show if the panel did. isVisible would be false
        // for each slot while the panel is still hidden, and the buttons would be hidden before
        // the first showing.
        const bool shown = p.slot->isVisibleTo(this);
        // A hidden slot isn't laid out, so its geometry may be stale; the button is then just
        // hidden and gets its place when the slot returns.
        if (shown) {
            p.button->setGeometry(
                QRect(p.slot->mapTo(this, QPoint(0, 0)), p.slot->size()).adjusted(-p.reach, -p.reach, p.reach, p.reach));
            p.button->raise();
        }
        p.button->setVisible(shown);
    }
}

// Holds two footers in the same place, one for the idle panel and one for a running recording.
// refreshFooter shows exactly one of them.
QWidget* MenuBarContentView::buildBottomBar()
{
    auto* bar = new QWidget(this);
    auto* v = new QVBoxLayout(bar);
    v->setContentsMargins(16, 12, 16, 12);
    v->setSpacing(0);

    m_footer = new QWidget(bar);
    auto* f = new QHBoxLayout(m_footer);
    f->setContentsMargins(0, 0, 0, 0);
    m_recordings = new FooterButton(QStringLiteral("film.stack"), QStringLiteral("Recordings"), m_footer);
    connect(m_recordings, &QAbstractButton::clicked, this, [this] {
        // The host may leave an action unset, and calling an empty std::function throws, so the
        // actions are checked before use here and elsewhere in the panel.
        if (m_actions.showRecordings)
            m_actions.showRecordings();
    });
    f->addWidget(m_recordings);
    f->addStretch(1);
    m_gear = new FooterButton(QStringLiteral("gear"), QString(), m_footer);
    exposeOpenPopover(m_gear, QAccessible::Button);
    m_gear->setToolTip(QStringLiteral("Settings"));
    connect(m_gear, &QAbstractButton::clicked, this, &MenuBarContentView::toggleQuickSettings);
    f->addWidget(m_gear);
    v->addWidget(m_footer);

    m_recordingFooter = new QWidget(bar);
    auto* r = new QHBoxLayout(m_recordingFooter);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(16);
    // The text is a placeholder; refreshFooter replaces it with the tracker's time, or with a
    // saving note while the recording stops.
    m_elapsed = new OrvelLabel(QStringLiteral("00:00"),
                               OrvelTypography::textFont(14, QFont::DemiBold, OrvelTypography::installedFonts()), primary,
                               m_recordingFooter);
    // Digits monospaced: the time keeps its width as it counts.
    m_elapsed->setTabularDigits(true);
    r->addWidget(m_elapsed);
    r->addStretch(1);
    m_restart = new FooterButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Restart"), m_recordingFooter);
    connect(m_restart, &QAbstractButton::clicked, this, &MenuBarContentView::confirmRestart);
    r->addWidget(m_restart);
    m_discard = new FooterButton(QStringLiteral("trash"), QStringLiteral("Discard"), m_recordingFooter);
    m_discard->setColor([] { return OrvelColors::error(); });
    connect(m_discard, &QAbstractButton::clicked, this, &MenuBarContentView::confirmDiscard);
    r->addWidget(m_discard);
    v->addWidget(m_recordingFooter);
    return bar;
}

QWidget* MenuBarContentView::buildPermissionsCard()
{
    auto* card = new PermissionsCard(this);
    card->setFixedWidth(panelWidth);
    auto* v = new QVBoxLayout(card);
    // The glow reaches 12 beyond the icon's frame, which fits inside the 24 left above it. A top
    // margin under 12 would cut the blur off at the card's edge.
    v->setContentsMargins(20, 24, 20, 24);
    v->setSpacing(12);
    v->setAlignment(Qt::AlignHCenter);
    // The icon: "lock.shield" at 28 over its blurred blue circle (the card paints the circle, whose
    // blur spreads past the icon's 56 x 56 frame).
    auto* iconFrame = new QWidget(card);
    iconFrame->setFixedSize(56, 56);
    auto* iconLayout = new QVBoxLayout(iconFrame);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(new SymbolView(QStringLiteral("lock.shield"), 28, [] { return OrvelColors::interactiveText(); },
                                         iconFrame),
                          0, Qt::AlignCenter);
    // The frame is handed over, not the symbol in it: it is a direct child of the card and 56 on
    // each side, the same as the glow's circle.
    card->setIcon(iconFrame);
    v->addWidget(iconFrame, 0, Qt::AlignHCenter);
    auto* title = new OrvelLabel(QStringLiteral("Tavimo needs a few permissions"), OrvelTypography::headline(), primary, card);
    v->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = new OrvelLabel(QStringLiteral("To record your screen, Tavimo needs access in your desktop's settings."),
                                OrvelTypography::callout(), [] { return OrvelColors::textSecondary(); }, card);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    v->addWidget(text);
    m_permissionsOpen = new OrvelButton(OrvelButton::Style::softPrimary, QStringLiteral("Open Settings"), card);
    connect(m_permissionsOpen, &QAbstractButton::clicked, this, &MenuBarContentView::requestPermissionsOrOpenSettings);
    v->addWidget(m_permissionsOpen, 0, Qt::AlignHCenter);
    // Empty and hidden until opening the settings has failed, so it takes no room on the card
    // before that.
    m_permissionsNote = new OrvelLabel(QString(), OrvelTypography::caption(), [] { return OrvelColors::error(); }, card);
    m_permissionsNote->setWordWrap(true);
    m_permissionsNote->setAlignment(Qt::AlignHCenter);
    m_permissionsNote->hide();
    v->addWidget(m_permissionsNote);
    return card;
}

// The statuses are read again; what is still refused opens its pane of the desktop's settings,
// and when no settings program takes it the card says where the access is given.
void MenuBarContentView::requestPermissionsOrOpenSettings()
{
    // A note left from an earlier try no longer applies once a new one has begun.
    m_permissionsNote->hide();
    // The request finishes later. With the panel as context, the continuation doesn't run if the
    // panel has been destroyed by then. It reads the statuses afresh instead of relying on what
    // they were at the click.
    QCoro::connect(m_permissions->requestCapturePermissions(), this, [this] {
        if (permissionsReady())
            return;
        // One pane is opened for each click, and the screen comes first. With both permissions
        // missing the first click leads to the screen's pane and the camera has its turn once the
        // screen is granted. If the screen is already granted here the camera must be what is
        // missing, since permissionsReady has just returned false.
        const PermissionType missing = m_permissions->screenRecordingStatus() != PermissionStatus::granted
            ? PermissionType::screenRecording
            : PermissionType::camera;
        DesktopWorkspace::openReporting(PermissionsManager::settingsPaneURL(missing), this, [this, missing](bool opened) {
            if (opened)
                return;
            QString text = missing == PermissionType::camera
                ? QStringLiteral("No settings program opened. Give your user access to the camera, then try again.")
                : QStringLiteral("No settings program opened. Run Tavimo in your desktop session with access to its display, then try again.");
            // The manager's own reason for refusing the camera goes on a line of its own below the
            // advice. It isn't added for the screen, nor when there is no reason to give.
            if (const QString why = m_permissions->cameraRefusal(); missing == PermissionType::camera && !why.isEmpty())
                text += QLatin1Char('\n') + why;
            m_permissionsNote->setText(text);
            m_permissionsNote->show();
            // The note makes the card taller, and no manager signal announces that, so the new
            // size has to be worked out here.
            refreshAndResize();
        });
    });
}

// ---- state --------------------------------------------------------------------------------

void MenuBarContentView::connectModel()
{
    auto& s = SettingsManager::shared();
    auto& r = RecordingManager::shared();
    auto& picker = ContentPickerManager::shared();
    // One handler serves nearly every signal below. It takes no arguments and reads the state
    // anew, so it doesn't matter which signal came or in what order several of them arrive.
    auto update = [this] { refreshAndResize(); };
    // The loop works because the signals in the list have the same pointer type. A signal of
    // another class or with other parameters can't join it and needs a connect of its own.
    for (auto signal : {&SettingsManager::screenEnabledChanged, &SettingsManager::cameraOverlayEnabledChanged,
                        &SettingsManager::includeMicrophoneChanged, &SettingsManager::microphoneMutedChanged,
                        &SettingsManager::overlayVisibleChanged, &SettingsManager::teleprompterEnabledChanged,
                        &SettingsManager::hasCompletedOnboardingChanged})
        connect(&s, signal, this, update);
    for (auto signal : {&RecordingManager::isRecordingChanged, &RecordingManager::isRecordingStartingChanged,
                        &RecordingManager::isRecordingStoppingChanged, &RecordingManager::isPausedChanged,
                        &RecordingManager::isUnpauseCountdownActiveChanged, &RecordingManager::isScreenActiveChanged})
        connect(&r, signal, this, update);
    for (auto signal : {&ContentPickerManager::selectionChanged, &ContentPickerManager::availableDisplaysChanged})
        connect(&picker, signal, this, update);
    // The outline previewed under the pointer follows the choice made without leaving the row: the
    // screen switched off from the row itself, another display or area picked.
    auto repreview = [this] {
        // Acts when the pointer is on the row, or when an outline is still up and may have to go.
        // Switching the screen off with the pointer on the row calls previewScreenChoice(true),
        // which finds the screen disabled and clears the outline. With neither condition true
        // there is nothing to update.
        if (m_screenRow->underMouse() || RecordingBorderController::shared().hoverPreview())
            previewScreenChoice(panelIsVisible() && m_screenRow->underMouse());
    };
    connect(&s, &SettingsManager::screenEnabledChanged, this, repreview);
    connect(&picker, &ContentPickerManager::selectionChanged, this, repreview);
    connect(m_permissions, &PermissionsManager::screenRecordingStatusChanged, this, repreview);
    connect(&CameraDeviceManager::shared(), &CameraDeviceManager::availableDevicesChanged, this, update);
    connect(&CameraDeviceManager::shared(), &CameraDeviceManager::hasEnumeratedDevicesChanged, this, update);
    connect(m_permissions, &PermissionsManager::screenRecordingStatusChanged, this, update);
    connect(m_permissions, &PermissionsManager::cameraStatusChanged, this, update);
    connect(&DrawingModeManager::shared(), &DrawingModeManager::isActiveChanged, this, update);
    connect(&s, &SettingsManager::drawingAnnotationsEnabledChanged, this, update);
    // While a recording runs, each change of the shown time goes through a full refresh and a
    // resize. Work added to refresh is repeated that often, so it should stay light and do nothing
    // when nothing has changed.
    connect(&RecordingDurationTracker::shared(), &RecordingDurationTracker::formattedDurationChanged, this, update);
    connect(&RecordingDurationTracker::shared(), &RecordingDurationTracker::isPausedChanged, this, update);
    // Colours stored as values, such as the fills, are set again by refresh; what takes its colour
    // while painting only needs a repaint, which the loop asks of each child. The sizes don't
    // depend on the scheme, so the panel isn't resized.
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] {
        refresh();
        for (QWidget* w : findChildren<QWidget*>())
            w->update();
    });

    // Watchers of the camera and microphone choices.
    connect(&s, &SettingsManager::cameraOverlayEnabledChanged, this, &MenuBarContentView::onCameraOverlayEnabledChanged);
    connect(&s, &SettingsManager::selectedCameraIDChanged, this, &MenuBarContentView::onSelectedCameraChanged);
    connect(&s, &SettingsManager::includeMicrophoneChanged, this, &MenuBarContentView::onIncludeMicrophoneChanged);
    connect(&s, &SettingsManager::selectedMicrophoneIDChanged, this, [this] { onMicrophoneProcessingChanged(true); });
    connect(&s, &SettingsManager::automaticLevelControlChanged, this, [this] { onMicrophoneProcessingChanged(false); });
    connect(&StorageManager::shared(), &StorageManager::storageWarningChanged, this, &MenuBarContentView::onStorageWarningChanged);
}

// The order counts: refresh decides which sections are visible, adjustSize fits the panel to them,
// and only then do the slots have positions to copy. The signal goes out last, when whoever
// listens can read the final size.
void MenuBarContentView::refreshAndResize()
{
    refresh();
    adjustSize();
    placeRecordButtons();
    Q_EMIT contentSizeChanged();
}

// The source's name and the starting state are worked out once and passed on, so the idle row and
// the recording toggle name the same source and the parts of one refresh agree on whether a start
// is under way. It doesn't resize the panel; a caller that may change the height uses
// refreshAndResize.
void MenuBarContentView::refresh()
{
    refreshUploadArea();
    const bool startingOnly = isStartingOnly();
    refreshAvailability(startingOnly);
    auto& picker = ContentPickerManager::shared();
    const QString source = ScreenSourceLabel::label(picker.selection(), picker.availableDisplays(), CaptureBackendLoader::shared().mainDisplayID());
    refreshScreenRow(source);
    refreshCameraRow();
    refreshMicrophoneRow();
    refreshRecordingToggles(source);
    refreshDrawingControls();
    refreshRecordControls(startingOnly);
    refreshFooter(startingOnly);
}

// The upload progress view comes and goes with an opacity transition (the design system's fade,
// 0.2 s) while the panel is on screen; the panel takes its height back once it has faded out.
void MenuBarContentView::refreshUploadArea()
{
    const bool active = m_uploadModel && m_uploadModel->state().hasActiveUploads;
    // Only a change between having and not having active uploads goes further. The model also
    // signals progress in between, and without this check each such signal would start the fade
    // again.
    if (active == m_uploadShown)
        return;
    m_uploadShown = active;
    const bool animated = isVisible();
    if (active) {
        // Made visible before the fade begins, so the resize that follows in refreshAndResize
        // already counts its height. On the way out it is the other way round: the area keeps its
        // room until it has faded.
        m_uploadArea->setVisible(true);
        if (animated)
            OrvelTransition::appear(m_uploadArea, TransitionEnd{}, OrvelAnimations::fade());
        return;
    }
    // With the panel off screen, or the area already hidden, there is nothing to fade, so the area
    // is hidden at once and the caller's resize takes the height back.
    if (!animated || m_uploadArea->isHidden()) {
        m_uploadArea->setVisible(false);
        return;
    }
    QPointer<MenuBarContentView> self(this);
    OrvelTransition::leave(m_uploadArea, TransitionEnd{}, OrvelAnimations::fade(), [self] {
        // Uploads may have started again during the 0.2 s of the fade. m_uploadShown is then true
        // again and the area must stay. The panel itself may also be gone by now, which the
        // guarded pointer shows.
        if (!self || self->m_uploadShown)
            return;
        self->m_uploadArea->setVisible(false);
        // This runs after the refresh that began the fade has long returned, so the panel has to
        // be resized and the change announced from here.
        self->adjustSize();
        Q_EMIT self->contentSizeChanged();
    });
}

// What can be used now: the permissions card until access is given, and nothing above the record
// button while a start is under way.
void MenuBarContentView::refreshAvailability(bool startingOnly)
{
    // Popovers are closed on the step into starting, not on each refresh during it. They hang from
    // controls that are about to be disabled, and their choices would come too late for the
    // recording that is starting.
    if (startingOnly && !m_wasStartingOnly)
        closePopovers();
    m_wasStartingOnly = startingOnly;

    const bool ready = permissionsReady();
    // One of the two is shown and the other hidden, from the same flag. When the main content
    // appears its Show event reaches eventFilter, which runs the device tasks, so nothing more has
    // to be called here.
    m_mainContent->setVisible(ready);
    m_permissionsCard->setVisible(!ready);
    // While a start is under way everything above the record button is disabled and faded; the
    // button is disabled with it (refreshRecordControls).
    m_camera->setEnabled(!startingOnly);
    m_sourceRows->parentWidget()->setEnabled(!startingOnly);
}

// The row has three looks. With the screen on and readable it says "On" and names the source; on
// but refused, it says "Permission needed" and hides the source, which couldn't be captured; off,
// it says "Off" without a source.
void MenuBarContentView::refreshScreenRow(const QString& source)
{
    auto& picker = ContentPickerManager::shared();
    const bool screenOn = SettingsManager::shared().screenEnabled();
    const bool broken = screenPermissionBroken();
    m_screenIcon->setSymbol(screenOn ? QStringLiteral("tv") : QStringLiteral("tv.slash"));
    if (screenOn && broken) {
        m_screenState->setText(QStringLiteral("Permission needed"));
        m_screenState->setColor([] { return OrvelColors::error(); });
        m_screenSource->hide();
    } else {
        m_screenState->setText(screenOn ? QStringLiteral("On") : QStringLiteral("Off"));
        m_screenState->setColor(screenOn ? std::function<QColor()>(primary) : [] { return OrvelColors::error(); });
        m_screenSource->setText(source);
        m_screenSource->setVisible(screenOn);
    }
    m_screenLeft->setToolTip(screenOn ? QStringLiteral("Turn off screen") : QStringLiteral("Turn on screen"));
    m_screenChevron->setToolTip(
        ScreenSourceLabel::help(picker.selection(), picker.availableDisplays(), screenOn, broken).toHtmlEscaped());
}

void MenuBarContentView::refreshCameraRow()
{
    const bool cameraOn = SettingsManager::shared().cameraOverlayEnabled();
    // A missing camera comes before the on/off setting in the tooltip and disables the switch. The
    // label still shows the setting as stored, until ensureCameraAvailable turns it off.
    const bool noCameras = CameraDeviceManager::shared().noCamerasAvailable();
    m_cameraIcon->setSymbol(cameraOn ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill"));
    m_cameraState->setText(cameraOn ? QStringLiteral("On") : QStringLiteral("Off"));
    m_cameraState->setColor(cameraOn ? std::function<QColor()>(primary) : [] { return OrvelColors::error(); });
    m_cameraLeft->setEnabled(!noCameras);
    m_cameraLeft->setToolTip(noCameras ? QStringLiteral("No camera detected")
                                 : cameraOn ? QStringLiteral("Turn off camera")
                                            : QStringLiteral("Turn on camera"));
}

void MenuBarContentView::refreshMicrophoneRow()
{
    const bool micOn = SettingsManager::shared().includeMicrophone();
    m_micIcon->setSymbol(micOn ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash.fill"));
    m_micState->setText(micOn ? QStringLiteral("On") : QStringLiteral("Off"));
    m_micState->setColor(micOn ? std::function<QColor()>(primary) : [] { return OrvelColors::error(); });
    m_micRowBar->setLive(micOn);
    m_micLeft->setToolTip(micOn ? QStringLiteral("Turn off microphone") : QStringLiteral("Turn on microphone"));
}

// The row of toggles that stands in for the source rows while recording.
void MenuBarContentView::refreshRecordingToggles(const QString& source)
{
    auto& s = SettingsManager::shared();
    const bool recording = RecordingManager::shared().isRecording();
    const bool cameraOn = s.cameraOverlayEnabled();
    const bool micOn = s.includeMicrophone();
    m_sourceRows->setVisible(!recording);
    m_recordingToggles->setVisible(recording);
    // buildRecordingToggles stored the line's layout as a dynamic property of the box. If the
    // property were missing or held something else the cast would give null, and the teleprompter
    // button would stay where it is.
    auto* toggleLine = qobject_cast<QHBoxLayout*>(m_recordingToggles->property("toggleLine").value<QObject*>());
    // One button serves both lines and is moved between them. Comparing parents makes the move
    // happen once for each change, not on each refresh. setParent hides a widget, hence the show()
    // after it. The stretch has to match the neighbours on each line: 3 beside 3 and 3 when idle,
    // 1 beside the toggles' 1 while recording, so the items get equal shares.
    if (recording && toggleLine && m_teleprompter->parentWidget() != toggleLine->parentWidget()) {
        m_teleprompter->setParent(toggleLine->parentWidget());
        toggleLine->addWidget(m_teleprompter, 1);
        m_teleprompter->show();
    } else if (!recording && m_teleprompter->parentWidget() != m_teleprompterHolderIdle) {
        m_teleprompter->setParent(m_teleprompterHolderIdle);
        m_secondLine->addWidget(m_teleprompter, 3);
        m_teleprompter->show();
    }
    // Whether the screen is being captured right now, which toggleScreen changes during a
    // recording. It can differ from screenEnabled, the setting that the idle row shows.
    const bool screenActive = RecordingManager::shared().isScreenActive();
    m_screenToggleIcon->setSymbol(screenActive ? QStringLiteral("tv") : QStringLiteral("tv.slash"));
    m_screenToggleState->setText(screenActive ? QStringLiteral("On") : QStringLiteral("Off"));
    m_screenToggleState->setColor(screenActive ? std::function<QColor()>(primary) : [] { return OrvelColors::error(); });
    m_screenToggleSource->setText(source);
    m_screenToggleSource->setVisible(screenActive);
    m_screenToggle->setToolTip(screenActive ? QStringLiteral("Turn off screen") : QStringLiteral("Turn on screen"));

    // Fills are colours of the current scheme: set again on every refresh, which a scheme
    // change runs.
    m_cameraToggle->setFill(OrvelColors::surfaceInactive());
    m_pause->setFill(OrvelColors::surfaceInactive());
    // Two conditions make three cases. A camera in the recording and shown has the plain symbol;
    // in the recording but hidden, it has the struck-out one and can be turned on; not in the
    // recording at all, it has the struck-out one and the button is disabled, whatever
    // overlayVisible says.
    const bool cameraShown = cameraOn && s.overlayVisible();
    m_cameraToggle->setSymbol(cameraShown ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill"), 16);
    m_cameraToggle->setEnabled(cameraOn);
    m_cameraToggle->setToolTip(!cameraOn ? QStringLiteral("Camera not in this recording")
                                   : s.overlayVisible() ? QStringLiteral("Turn off camera")
                                                        : QStringLiteral("Turn on camera"));
    const bool micLive = micOn && !s.microphoneMuted();
    m_micToggleIcon->setSymbol(micLive ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash.fill"));
    m_micToggleBar->setLive(micLive);
    // The capsule is disabled instead of the button in it, because the fade is installed on the
    // capsule and is to cover its background too.
    m_micToggleCapsule->setEnabled(micOn);
    m_micToggle->setToolTip(!micOn ? QStringLiteral("Mic not in this recording")
                                : s.microphoneMuted() ? QStringLiteral("Unmute mic")
                                                      : QStringLiteral("Mute mic"));

    const bool teleprompter = teleprompterIsOn();
    // The cast relies on buildSourceRows, which makes this widget a TeleprompterButton. The class
    // is local to this source, so the member is kept under a more general type.
    static_cast<TeleprompterButton*>(m_teleprompter)->setActive(teleprompter);
    m_teleprompter->setToolTip(teleprompter ? QStringLiteral("Hide teleprompter") : QStringLiteral("Open teleprompter"));
}

void MenuBarContentView::refreshDrawingControls()
{
    auto& s = SettingsManager::shared();
    const bool recording = RecordingManager::shared().isRecording();
    const bool screenActive = RecordingManager::shared().isScreenActive();
    const bool drawingAllowed = s.drawingAnnotationsEnabled();
    const bool drawing = DrawingModeManager::shared().isActive();
    // The annotation setting decides whether the pencil is there at all, while the screen decides
    // whether it can be used. With the screen switched off it stays in its place, disabled, and
    // its tooltip says why.
    m_drawingToggle->setVisible(drawingAllowed);
    m_drawingToggle->setEnabled(screenActive);
    m_drawingToggle->setFill(drawing ? OrvelColors::tavimoBlue() : OrvelColors::surfaceInactive());
    m_drawingToggle->setTint(drawing ? std::optional<QColor>(QColor(Qt::white)) : std::nullopt);
    // What the button does now, for a screen reader as for the pointer.
    m_drawingToggle->setAccessibleName(drawing && screenActive ? QStringLiteral("Stop drawing") : QStringLiteral("Draw on screen"));
    m_drawingToggle->setToolTip(!screenActive ? QStringLiteral("Requires screen capture")
                                : drawing     ? QStringLiteral("Stop drawing")
                                              : QStringLiteral("Draw on screen"));
    // The tools need a running recording as well as the drawing mode, so the row doesn't appear in
    // the idle panel even if the mode is on.
    m_drawingRow->setVisible(recording && drawing);
}

void MenuBarContentView::refreshRecordControls(bool startingOnly)
{
    auto& s = SettingsManager::shared();
    auto& r = RecordingManager::shared();
    const bool recording = r.isRecording();
    const bool stopping = r.isRecordingStopping();
    // The Record slot and the stop line take turns. The buttons don't follow by themselves:
    // placeRecordButtons copies the slots' visibility afterwards, directly from refreshAndResize
    // or queued by eventFilter.
    m_recordSlot->setVisible(!recording);
    // While a start is under way the button keeps saying "Record" and takes no click, disabled with
    // everything above it.
    m_record->setEnabled(!startingOnly && canStartRecording(s.screenEnabled(), s.cameraOverlayEnabled(), s.includeMicrophone()));
    m_record->setText(QStringLiteral("Record"));
    m_record->setSymbol(QStringLiteral("record.circle"), 17);
    m_record->setBusy(false);
    m_recordingControls->setVisible(recording);
    m_stop->setText(stopping ? QStringLiteral("Saving\u2026") : QStringLiteral("Stop"));
    m_stop->setSymbol(stopping ? QStringLiteral("progress.indicator") : QStringLiteral("stop.fill"), stopping ? 14 : 15);
    // Stopping counts as busy: the button says it is saving, shows the progress symbol and takes
    // no second click until the recording has been written. Pause is disabled for the same time.
    m_stop->setBusy(stopping);
    m_stop->setEnabled(!stopping);
    // During the countdown before resuming, the recording is still paused but a click cancels the
    // countdown, so the button shows the pause symbol. The play symbol is for paused without a
    // countdown, where a click resumes. The tooltip tests the countdown first for the same reason.
    const bool showPlay = r.isPaused() && !r.isUnpauseCountdownActive();
    m_pause->setSymbol(showPlay ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), 15);
    m_pause->setEnabled(!stopping);
    m_pause->setToolTip(r.isUnpauseCountdownActive() ? QStringLiteral("Cancel resume countdown")
                            : r.isPaused()           ? QStringLiteral("Resume")
                                                     : QStringLiteral("Pause"));
}

void MenuBarContentView::refreshFooter(bool startingOnly)
{
    const bool recording = RecordingManager::shared().isRecording();
    const bool stopping = RecordingManager::shared().isRecordingStopping();
    m_footer->setVisible(!recording);
    m_footer->setEnabled(!startingOnly);
    setFooterDimmed(startingOnly);
    m_recordingFooter->setVisible(recording);
    const auto& duration = RecordingDurationTracker::shared();
    m_elapsed->setText(stopping ? QStringLiteral("Saving\u2026") : duration.formattedDuration());
    // Dimmed to 0.6 while paused. The light scheme's text colour fell to 4.3:1 on the panel at that
    // opacity, so the paused digits are drawn from black there (5.6:1); the dark scheme's text
    // keeps its colour (6:1).
    const bool paused = duration.isPaused() && !stopping;
    m_elapsed->setColor(paused && OrvelAppearance::current() == OrvelScheme::light
                            ? std::function<QColor()>([] { return QColor(Qt::black); })
                            : std::function<QColor()>(primary));
    m_elapsed->setOpacity(paused ? 0.6 : 1.0);
    // Both stay usable while the recording is saved: the session refuses a restart or a discard
    // once its stop chain runs, so the confirmation can only leave the saved recording alone.
    m_restart->setEnabled(true);
    m_discard->setEnabled(true);
}

void MenuBarContentView::setFooterDimmed(bool dimmed)
{
    // Disabled with the main content while a start is under way, and drawn at half strength.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_footer->graphicsEffect());
    // The effect is made the first time the footer has to be dimmed; a footer that was never
    // dimmed has none. The widget owns it, and later calls find it again through graphicsEffect().
    if (!effect) {
        if (!dimmed)
            return;
        effect = new QGraphicsOpacityEffect(m_footer);
        m_footer->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? startingFooterOpacity : 1.0);
    // Switched off when not needed, so the footer is painted directly again instead of through an
    // effect at full opacity.
    effect->setEnabled(dimmed);
}

// ---- start-up tasks and watchers -----------------------------------------------------------

bool MenuBarContentView::panelIsVisible() const
{
    return window() && window()->isVisible();
}

void MenuBarContentView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Runs at each showing and is the counterpart of the resets in hideEvent.
    registerObservers();
    runStartupTasks();
}

bool MenuBarContentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_screenRow && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        previewScreenChoice(event->type() == QEvent::Enter);
    // Each time the screen row comes on screen (the panel opens, a recording ends, the
    // permissions card goes) it reads the displays and windows again, without previews: the row
    // names the display by its name, and a window that closed meanwhile no longer names it.
    if (watched == m_screenRow && event->type() == QEvent::Show)
        ContentPickerManager::shared().refresh(false);
    if (watched == m_mainContent && event->type() == QEvent::Show)
        runDeviceTasks();
    // The record slot is checked for null before its parent is asked for, because the screen row's
    // filter is installed earlier in build and can bring an event here before the slot exists.
    if (watched == m_mainContent || watched == m_recordSlot || watched == m_stopSlot || watched == m_pauseSlot
        || (m_recordSlot && watched == m_recordSlot->parentWidget()) || watched == m_recordingControls) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // These events come one widget at a time in the middle of a layout pass, when other
            // slots may still have their old places. The queued call runs once control is back in
            // the event loop and sees the finished layout.
            QMetaObject::invokeMethod(this, &MenuBarContentView::placeRecordButtons, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MenuBarContentView::previewScreenChoice(bool hovered)
{
    // Before recording, hovering the screen row outlines what would be captured; a running
    // recording's own outline wins in the controller.
    auto& border = RecordingBorderController::shared();
    // Starts empty and is filled in only when the pointer is on the row, the screen is on and its
    // permission isn't refused. In the other cases the empty value is passed on, which takes an
    // earlier preview away.
    std::optional<RecordingBorderController::Outline> preview;
    if (hovered && SettingsManager::shared().screenEnabled() && !screenPermissionBroken())
        preview = RecordingBorderController::outlineForSelection(ContentPickerManager::shared().selection());
    border.setHoverPreview(preview);
    border.update();
}

void MenuBarContentView::hideEvent(QHideEvent* e)
{
    // A panel that closes under the pointer can't count on a Leave event from the row, so an
    // outline still up is taken down here. Otherwise it would stay on the screen with no panel to
    // explain it.
    if (RecordingBorderController::shared().hoverPreview())
        previewScreenChoice(false);
    QWidget::hideEvent(e);
    // Giving up the tokens ends the observations, so a hidden panel doesn't raise alerts. The next
    // showEvent makes new ones.
    m_storageBlockedToken.reset();
    m_permissionBlockedToken.reset();
    m_captureFailedToken.reset();
    closePopovers();
}

void MenuBarContentView::runStartupTasks()
{
    // The check is repeated at each showing until onboarding is complete. From then on
    // permissionsReady is true whatever the statuses are, and the panel's choice of content no
    // longer depends on it.
    if (!SettingsManager::shared().hasCompletedOnboarding())
        PermissionsManager::shared().checkAllPermissions();
}

void MenuBarContentView::runDeviceTasks()
{
    // Only the sources that are switched on have their devices read. Switching one on later does
    // it then, in onCameraOverlayEnabledChanged or onIncludeMicrophoneChanged.
    if (SettingsManager::shared().cameraOverlayEnabled())
        ensureCameraAvailable();
    if (SettingsManager::shared().includeMicrophone())
        AudioDeviceManager::shared().refreshDevices();
}

void MenuBarContentView::ensureCameraAvailable()
{
    QPointer<MenuBarContentView> self(this);
    // With no camera found the setting is switched off, and its change signal updates the row and
    // stops the preview. The setting is read again inside the callback because the user may have
    // changed it before the answer came.
    CameraDeviceManager::shared().refreshDevices([](bool found) {
        if (!found && SettingsManager::shared().cameraOverlayEnabled())
            SettingsManager::shared().setCameraOverlayEnabled(false);
    });
}

void MenuBarContentView::onCameraOverlayEnabledChanged()
{
    const bool recording = RecordingManager::shared().isRecording();
    if (SettingsManager::shared().cameraOverlayEnabled()) {
        ensureCameraAvailable();
        // The preview starts only for a panel on screen, and not during a recording, when the
        // camera capture is left as it is. The setting may also be changed while the panel is
        // closed, and the camera shouldn't start for that.
        if (panelIsVisible() && !recording)
            CameraVideoCapture::shared().startPreview(SettingsManager::shared().selectedCameraID());
        return;
    }
    // The overlay's configuration window shows the same capture, so switching the camera off here
    // mustn't stop it while that window is open. A host that hasn't set the action counts as
    // having no such window.
    const bool configWindow = m_actions.isOverlayConfigWindowVisible && m_actions.isOverlayConfigWindowVisible();
    if (!recording && !configWindow)
        CameraVideoCapture::shared().stopCapture();
}

void MenuBarContentView::onSelectedCameraChanged()
{
    auto& capture = CameraVideoCapture::shared();
    // With no capture running there is nothing to switch, and the next startPreview is given the
    // selected camera anyway. During a recording its camera isn't changed from here.
    if (RecordingManager::shared().isRecording() || !capture.isCapturing())
        return;
    // A camera that fails to open is dropped: the preview stays on the previous one.
    (void)capture.switchCamera(SettingsManager::shared().selectedCameraID());
}

void MenuBarContentView::onIncludeMicrophoneChanged()
{
    auto& meter = MicPreviewMeter::shared();
    if (SettingsManager::shared().includeMicrophone()) {
        AudioDeviceManager::shared().refreshDevices();
        // The meter is taken under the panel's own client name and given back under the same name
        // when the microphone is switched off. It is taken only for a visible, idle panel; the
        // release has no such condition, so it isn't missed when the panel is closed or a
        // recording runs.
        if (panelIsVisible() && !RecordingManager::shared().isRecording())
            meter.acquire(MicPreviewMeter::Client::menuPanel, SettingsManager::shared().selectedMicrophoneID());
    } else {
        meter.release(MicPreviewMeter::Client::menuPanel);
    }
}

// Serves a change of microphone and a change of the automatic level control alike: a running meter
// is restarted on the selected microphone. A meter that isn't running is left alone, so a setting
// changed with the panel closed doesn't open the microphone.
void MenuBarContentView::onMicrophoneProcessingChanged(bool)
{
    auto& meter = MicPreviewMeter::shared();
    if (meter.isRunning())
        meter.restart(SettingsManager::shared().selectedMicrophoneID());
}

// ---- messages and alerts ------------------------------------------------------------------

void MenuBarContentView::registerObservers()
{
    auto& center = MessageCenter::defaultCenter();
    // The callbacks are held by the message centre and not by this widget, so they look at a
    // guarded pointer before using it.
    QPointer<MenuBarContentView> self(this);
    // Replacing a token ends its earlier observation, so showing twice never doubles them.
    m_storageBlockedToken = MessageObservation(center.observe<RecordingBlockedByStorage>([self](const auto& m) {
        if (self)
            self->handleStorageBlocked(m);
    }));
    m_permissionBlockedToken = MessageObservation(center.observe<RecordingBlockedByPermission>([self](const auto& m) {
        if (self)
            self->handlePermissionBlocked(m);
    }));
    m_captureFailedToken = MessageObservation(center.observe<RecordingStartCaptureFailed>([self](const auto& m) {
        if (self)
            self->handleCaptureFailed(m);
    }));
}

void MenuBarContentView::showAlert(const QString& title, const QString& message, std::vector<AlertButton> buttons)
{
    // One alert at a time: a newer one replaces the one before it, so repeated failures don't pile
    // up windows. Closing also destroys the old box, because of the attribute set below.
    if (m_alert)
        m_alert->close();
    auto* box = new QMessageBox(this->window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setIcon(QMessageBox::NoIcon);
    // The box doesn't block: showAlert returns while it is still open, so the answer comes through
    // the buttons' click handlers and not as a result.
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    bool destructive = false;
    QPushButton* safe = nullptr;
    for (auto& b : buttons) {
        QPushButton* pb = box->addButton(b.text, QMessageBox::ButtonRole(b.role));
        // The action is copied into the handler, since the list of buttons is gone by the time one
        // of them is clicked. A button without an action, such as "Cancel", just closes the box.
        connect(pb, &QAbstractButton::clicked, box, [action = b.action] {
            if (action)
                action();
        });
        destructive |= b.role == QMessageBox::DestructiveRole;
        if (b.role == QMessageBox::RejectRole)
            safe = pb;
    }
    // Return and Escape take the safe way out of a destructive question.
    if (destructive && safe) {
        // Both kinds of button have to be present for this. For "Check Again" beside "Cancel",
        // where nothing is destructive, QMessageBox keeps its own choice of default.
        box->setDefaultButton(safe);
        box->setEscapeButton(safe);
    }
    m_alert = box;
    box->show();
    box->raise();
}

void MenuBarContentView::handleStorageBlocked(const RecordingBlockedByStorage& message)
{
    showAlert(QStringLiteral("Not enough space to record"), message.warning.message(),
              {{QStringLiteral("Open Settings"), QMessageBox::AcceptRole, [this] {
                    if (m_actions.showSettings)
                        m_actions.showSettings(QStringLiteral("storage"));
                }}});
}

void MenuBarContentView::handlePermissionBlocked(const RecordingBlockedByPermission& message)
{
    // During a recording the refusal is told in a toast that points to the panel, and the alert
    // with its repair steps is left out. When idle the alert is shown at once.
    if (RecordingManager::shared().isRecording()) {
        RecordingToastManager::shared().show(
            QStringLiteral("exclamationmark.triangle.fill"),
            QStringLiteral("Screen capture stopped working \u2014 see the tray panel"),
            RecordingToastManager::ToastTint::warning, true, std::nullopt);
        return;
    }
    showPermissionRepair(message.previouslyGranted);
}

// previouslyGranted changes the wording only, between access that was lost and access that was
// never there. It comes from the message when a start was refused, and from a stored value when
// the source picker asks for the repair.
void MenuBarContentView::showPermissionRepair(bool previouslyGranted)
{
    const QString title = previouslyGranted ? QStringLiteral("Screen capture stopped working")
                                            : QStringLiteral("Screen capture unavailable");
    const QString text = previouslyGranted
        ? QStringLiteral("The X display has stopped letting Tavimo read the screen. Make sure Tavimo runs in your desktop session with access to its display, then relaunch the app.")
        : QStringLiteral("Tavimo can't read the screen of this display. Make sure it runs in your desktop session with access to its display, then relaunch the app.");
    showAlert(title, text,
              {{QStringLiteral("Check Again"), QMessageBox::AcceptRole,
                [] { PermissionsManager::shared().openSystemSettings(PermissionType::screenRecording); }},
               {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}});
}

void MenuBarContentView::handleCaptureFailed(const RecordingStartCaptureFailed&)
{
    showAlert(QStringLiteral("Couldn't access the screen"), QStringLiteral("Screen capture failed to start. Try again."),
              {{QStringLiteral("OK"), QMessageBox::RejectRole, {}}});
}

void MenuBarContentView::onStorageWarningChanged()
{
    const auto& warning = StorageManager::shared().storageWarning();
    // The signal also comes when a warning is cleared, which leaves nothing to tell. A hidden
    // panel raises no alert either.
    if (!warning || !isVisible())
        return;
    showAlert(QStringLiteral("Running low on space"), warning->message(),
              {{QStringLiteral("Open Settings"), QMessageBox::AcceptRole,
                [this] {
                    if (m_actions.showSettings)
                        m_actions.showSettings(QStringLiteral("storage"));
                }},
               {QStringLiteral("Dismiss"), QMessageBox::RejectRole, {}}});
}

void MenuBarContentView::confirmRestart()
{
    askAboutRecording(QStringLiteral("Restart recording?"), QStringLiteral("Restart"),
                      [] { RecordingManager::shared().restartRecording(); });
}

void MenuBarContentView::confirmDiscard()
{
    askAboutRecording(QStringLiteral("Discard recording?"), QStringLiteral("Discard"),
                      [] { RecordingManager::shared().cancelRecording(); });
}

// Asked on a card inside the panel, Cancel the default; the question goes with its recording
// when that is stopped another way meanwhile (a hotkey, the HUD).
void MenuBarContentView::askAboutRecording(const QString& question, const QString& action, std::function<void()> onConfirmed)
{
    // Restart and discard share one card, so asking the second question closes the first and only
    // one confirmed action can be waiting.
    if (m_confirmation)
        m_confirmation->close();
    m_confirmation = ConfirmationCard::ask(window(), question, QStringLiteral("Current recording will be discarded."),
                                           {{QStringLiteral("Cancel"), ConfirmationCard::Role::cancel, {}},
                                            {action, ConfirmationCard::Role::destructive, std::move(onConfirmed)}});
    QPointer<ConfirmationCard> card = m_confirmation;
    RecordingManager& manager = RecordingManager::shared();
    // The card is the connection's context, so the connection ends with it and the cards asked
    // over time leave none behind. The signal tells only that the state has changed, hence the
    // check that the recording has really ended before the card is closed.
    connect(&manager, &RecordingManager::isRecordingChanged, card, [card, &manager] {
        if (card && !manager.isRecording())
            card->close();
    });
}

// ---- menus and popovers -------------------------------------------------------------------

void MenuBarContentView::showCameraMenu()
{
    // The arrow's own child, so that a screen reader finds the open menu under it.
    auto* menu = new QMenu(m_cameraChevron);
    menu->setAccessibleName(QStringLiteral("Camera options"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Read as the menu opens. A camera plugged in while it is open appears the next time, since
    // the entries aren't updated.
    const auto& devices = CameraDeviceManager::shared().availableDevices();
    if (devices.empty()) {
        menu->addAction(QStringLiteral("No camera detected"))->setEnabled(false);
    } else {
        menu->addSection(QStringLiteral("Camera"));
        // The stored camera when it is still connected, else the default one.
        std::optional<QString> chosen = SettingsManager::shared().selectedCameraID();
        // If the stored camera is unplugged, the check mark goes to the default one instead. Only
        // the mark moves: the setting isn't written, so the stored camera is checked again once it
        // is back.
        const bool present = chosen && std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == *chosen; });
        if (!present)
            chosen = CameraDeviceManager::shared().defaultCameraID();
        for (const auto& d : devices) {
            // In a menu a single ampersand marks the next letter as a shortcut and isn't drawn: a
            // device named "A&B" would read "AB". Doubled to "A&&B" it shows as "A&B".
            QAction* a = menu->addAction(QString(d.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
            a->setCheckable(true);
            a->setChecked(chosen && *chosen == d.id);
            // Copied for the handler, because devices refers to the manager's own list, which may
            // change while the menu is open.
            const QString id = d.id;
            connect(a, &QAction::triggered, this, [id] { SettingsManager::shared().setSelectedCameraID(id); });
        }
    }
    // popup returns at once and the menu lives on by itself until it closes and is deleted. It
    // opens 4 below the chevron's lower edge.
    menu->popup(m_cameraChevron->mapToGlobal(QPoint(0, m_cameraChevron->height() + 4)));
}

void MenuBarContentView::showMicrophoneMenu()
{
    auto* menu = new QMenu(m_micChevron);
    menu->setAccessibleName(QStringLiteral("Microphone options"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto& devices = AudioDeviceManager::shared().availableDevices();
    if (!devices.empty()) {
        menu->addSection(QStringLiteral("Microphone"));
        // No stored microphone and the entry "system-default" mean the same thing. The missing
        // value is turned into that id here to find the entry to check, and the handler below
        // turns the id back into no value when it is picked.
        const QString chosen = SettingsManager::shared().selectedMicrophoneID().value_or(QStringLiteral("system-default"));
        for (const auto& d : devices) {
            QAction* a = menu->addAction(QString(d.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
            a->setCheckable(true);
            a->setChecked(d.id == chosen);
            const QString id = d.id;
            connect(a, &QAction::triggered, this, [id] {
                SettingsManager::shared().setSelectedMicrophoneID(
                    id == QLatin1String("system-default") ? std::nullopt : std::optional<QString>(id));
            });
        }
    }
    menu->popup(m_micChevron->mapToGlobal(QPoint(0, m_micChevron->height() + 4)));
}

// The setting alone isn't enough, since it can be on without a window to show for it. Where the
// host gives no way to ask about the window, the setting decides by itself.
bool MenuBarContentView::teleprompterIsOn() const
{
    return SettingsManager::shared().teleprompterEnabled()
        && (!m_actions.isTeleprompterShown || m_actions.isTeleprompterShown());
}

void MenuBarContentView::teleprompterShownChanged()
{
    // The window's state is asked for through m_actions, which sends no signal. Whoever shows or
    // hides the window has to call this method, or the button keeps its old look. The panel's size
    // isn't affected, so a plain refresh will do.
    refresh();
}

void MenuBarContentView::onTeleprompterClicked()
{
    // What the switch shows decides: an enabled setting without its window (left from the last
    // run, or hidden at a recording's end) opens the window on the first click.
    auto& s = SettingsManager::shared();
    // Read before the setting is written, because teleprompterIsOn depends on that setting. Take
    // an enabled setting with its window hidden: wasOn is false, the setting is written as true
    // again, and the explicit show call below is what opens the window.
    const bool wasOn = teleprompterIsOn();
    s.setTeleprompterEnabled(!wasOn);
    if (wasOn) {
        if (m_actions.hideTeleprompter)
            m_actions.hideTeleprompter();
    } else if (m_actions.showTeleprompter) {
        m_actions.showTeleprompter();
    }
}

PanelPopover* MenuBarContentView::quickSettingsPopover() const
{
    return m_quickSettings;
}

PanelPopover* MenuBarContentView::openPopover() const
{
    // The popovers are looked at in a fixed order, the screen picker before the quick settings,
    // and the camera section's effects popover is the answer when neither is open. The result may
    // be null.
    if (m_screenPopover)
        return m_screenPopover;
    if (m_quickSettings)
        return m_quickSettings;
    return m_camera->effectsPopover();
}

void MenuBarContentView::closePopovers()
{
    if (m_screenPopover)
        m_screenPopover->hide();
    if (m_quickSettings)
        m_quickSettings->hide();
    m_camera->closeEffectsPopover();
}

void MenuBarContentView::toggleScreenSourcePopover()
{
    // A second click on the chevron closes the popover. This relies on the pointer being empty
    // once a popover has gone; if it kept its value, the next click would only hide the old one
    // again.
    if (m_screenPopover) {
        m_screenPopover->hide();
        return;
    }
    auto* pop = new PanelPopover(m_screenChevron, 408);
    pop->setAccessibleName(QStringLiteral("What to record"));
    QPointer<PanelPopover> weak(pop);
    // The picker keeps this callback and may call it after the popover has been closed some other
    // way, so it goes through a guarded pointer.
    auto dismiss = [weak] {
        if (weak)
            weak->hide();
    };
    // The popover is closed before the repair alert opens, so the two aren't on screen together.
    auto fix = [this, dismiss] {
        dismiss();
        showPermissionRepair(SettingsManager::shared().defaults().boolValue("hasEverHeldScreenPermission").value_or(false));
    };
    // Whether the permission is refused is read once, as the picker is made. A change while it is
    // open shows at the next opening.
    pop->contentLayout()->addWidget(new ScreenSourcePickerView(screenPermissionBroken(), fix, dismiss, pop));
    m_screenPopover = pop;
    pop->present();
}

void MenuBarContentView::toggleQuickSettings()
{
    if (m_quickSettings) {
        m_quickSettings->hide();
        return;
    }
    auto* pop = new PanelPopover(m_gear, 220);
    pop->setAccessibleName(QStringLiteral("Quick settings"));
    auto* body = new QWidget(pop);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(0);
    // One row: its label (a title, and a value on the right for the three cycling rows) in body
    // text padded 4 above and below, then 8 on each side inside the highlight, a rounded rectangle
    // of radius 8 that reaches 8 beyond the text into the popover's margin. A value is read from
    // the store whenever it changes, whoever changed it.
    auto row = [this, body, v](const QString& title, std::function<QString()> value, const QString& tip,
                               std::function<void()> act, std::vector<void (SettingsManager::*)()> changes = {}) {
        // An empty value function makes a row with a title alone, as for the last two rows. The
        // signals in changes are those after which the value is read again, so a row that shows a
        // value needs the signal of its setting there, or its text stays as it was when the
        // popover opened.
        auto* b = new QuickSettingsRow(body);
        b->setToolTip(tip);
        b->setAccessibleName(title);
        auto* h = new QHBoxLayout(b);
        h->setContentsMargins(8, 4, 8, 4);
        auto* t = new OrvelLabel(title, OrvelTypography::body(), primary, b);
        // Clicks on the text have to reach the row beneath, which is the button. The value's label
        // is made transparent to the mouse for the same reason.
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(t);
        h->addStretch(1);
        if (value) {
            auto* val = new OrvelLabel(value(), OrvelTypography::body(), [] { return OrvelColors::textSecondary(); }, b);
            val->setAttribute(Qt::WA_TransparentForMouseEvents);
            val->setObjectName(QStringLiteral("value"));
            h->addWidget(val);
            // The label is the connection's context, so the connections end when the popover's
            // widgets are destroyed and none is left to write to a label that is gone.
            for (auto change : changes)
                connect(&SettingsManager::shared(), change, val, [val, value] { val->setText(value()); });
        }
        QObject::connect(b, &QAbstractButton::clicked, b, [act] { act(); });
        // Reach 8 px into the margin on both sides so the highlight spans beyond the text.
        auto* holder = new QWidget(body);
        auto* hl = new QHBoxLayout(holder);
        // With the body 220 wide and its margins of 16, the column is 188 wide; 8 more on each
        // side makes the highlight 204. The row's own margin of 8 then brings the text back to x =
        // 16, in line with the dividers.
        hl->setContentsMargins(-8, 0, -8, 0);
        hl->addWidget(b);
        v->addWidget(holder);
        return b;
    };
    // The rows' handlers capture this reference, which is sound because it is the shared manager
    // and not something local to this method. Their click only advances the setting; the text
    // changes through the signal given with the row.
    auto& s = SettingsManager::shared();
    row(QStringLiteral("Countdown"), [&s] { return QuickSettingsCycle::countdownText(s.countdownDuration()); },
        QStringLiteral("Click to switch countdown"), [&s] { QuickSettingsCycle::advanceCountdown(s); },
        {&SettingsManager::countdownDurationChanged});
    row(QStringLiteral("Quality"), [&s] { return rawValue(s.recordingQuality()); }, QStringLiteral("Click to switch quality"),
        [&s] { QuickSettingsCycle::advanceQuality(s); }, {&SettingsManager::recordingQualityChanged});
    row(QStringLiteral("Aspect"), [&s] { return rawValue(s.canvasAspectRatio()); },
        QStringLiteral("Click to switch the recording's shape"), [&s] { QuickSettingsCycle::advanceAspect(s); },
        {&SettingsManager::canvasAspectRatioChanged});
    auto divider = [body, v] {
        v->addSpacing(4);
        v->addWidget(new OrvelDivider(0, body, OrvelDivider::Kind::plain));
        v->addSpacing(4);
    };
    divider();
    QPointer<PanelPopover> weak(pop);
    // The popover is hidden before the settings open. It is held by a guarded pointer, since the
    // row's handler lives inside the popover it closes.
    row(QStringLiteral("All settings\u2026"), {}, QString(), [this, weak] {
        if (weak)
            weak->hide();
        if (m_actions.showSettings)
            m_actions.showSettings(std::nullopt);
    });
    divider();
    // Without an action from the host the application quits by itself. That call is queued, so the
    // click handler returns before the event loop is told to end.
    row(QStringLiteral("Quit Tavimo"), {}, QString(), [this] {
        if (m_actions.quit)
            m_actions.quit();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    pop->contentLayout()->addWidget(body);
    // Stored before it is presented and after its content is complete, so openPopover already
    // finds it and it is measured with its rows in place.
    m_quickSettings = pop;
    pop->present();
}

} // namespace orvel
