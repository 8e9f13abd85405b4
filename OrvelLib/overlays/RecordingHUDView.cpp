#include "overlays/RecordingHUDView.h"

#include "audio/MicLevelIndicator.h"
#include "audio/MicrophoneLevelTracker.h"
#include "core/AppMessages.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "design/ConfirmationCard.h"
#include "design/DisabledFade.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelMotion.h"
#include "design/OrvelLabel.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "design/ReadableInk.h"
#include "design/SymbolView.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingToolControls.h"
#include "overlays/FloatingPanel.h"
#include "overlays/HUDActionButton.h"
#include "overlays/HUDToggleButton.h"
#include "overlays/RecordingHUDSession.h"
#include "overlays/RecordingToastManager.h"
#include "overlays/TimerView.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>

namespace orvel {

namespace {

constexpr double kCornerRadius = 16;

// Black at 0.75 in the dark, white at 0.9 in the light (both let the secondary text read over
// any desktop); in a window without an alpha channel, opaque stand-ins for them over a mid-grey
// desktop.
QColor hudFill(bool translucent = false)
{
    const bool dark = OrvelAppearance::current() == OrvelScheme::dark;
    if (translucent)
        return dark ? QColor::fromRgbF(0, 0, 0, 0.75f) : QColor::fromRgbF(1, 1, 1, 0.9f);
    return dark ? QColor(30, 30, 32) : QColor(242, 242, 244);
}

bool inTranslucentWindow(const QWidget* view) { return view->window()->testAttribute(Qt::WA_TranslucentBackground); }

// What the HUD's inks are read on: the opaque fill, or the see-through one over the desktop that
// takes it furthest towards them (white behind the dark HUD, black behind the light one).
QColor hudGround(const QWidget* view)
{
    if (!inTranslucentWindow(view))
        return hudFill();
    const bool dark = OrvelAppearance::current() == OrvelScheme::dark;
    const QColor fill = hudFill(true);
    return ReadableInk::over(QColor::fromRgbF(fill.redF(), fill.greenF(), fill.blueF()),
                             dark ? QColor(Qt::white) : QColor(Qt::black), fill.alphaF());
}

// The red stop circle; gray with a turning white arc while the recording is being saved.
class StopButton : public QAbstractButton {
public:
    explicit StopButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFixedSize(44, 44);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        m_spin.setInterval(50);
        connect(&m_spin, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    void setStopping(bool stopping)
    {
        if (stopping == m_stopping)
            return;
        m_stopping = stopping;
        stopping ? m_spin.start() : m_spin.stop();
        update();
    }
    bool isStopping() const { return m_stopping; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_stopping ? QColor(142, 142, 147) : OrvelColors::recordRed());
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const QPointF c = QRectF(rect()).center();
        if (m_stopping) {
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(c.x() - 8, c.y() - 8, 16, 16), -m_angle * 16, 270 * 16);
            return;
        }
        OrvelIcons::paint(p, QStringLiteral("stop.fill"), QRectF(c.x() - 9, c.y() - 9, 18, 18), Qt::white);
    }

private:
    bool m_stopping = false;
    int m_angle = 0;
    QTimer m_spin;
};

// The microphone button: the level indicator as its face, grown to 1.05 about its centre under the
// pointer (eased with the design system's hover). The button keeps a point of room on each side
// for the grown 40-point disc.
class MicButton : public QAbstractButton {
public:
    MicButton(MicLevelIndicator* indicator, QWidget* parent)
        : QAbstractButton(parent), m_hover(new HoverMotion(this))
    {
        setFixedSize(42, 42);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        indicator->setParent(this);
        indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        indicator->setFixedSize(size());
        indicator->setGeometry(rect());
        indicator->setScale([hover = m_hover] { return 1.0 + 0.05 * hover->value(); });
    }
    HoverMotion* hover() const { return m_hover; }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    HoverMotion* m_hover;
};

// The collapse handle: a plain button, its chevron at 16 pt in the secondary ink, clickable over
// its whole 40 x 20 frame; no hover circle and no growth.
class CollapseHandle : public HUDActionButton {
public:
    CollapseHandle(std::function<void()> action, QWidget* parent)
        : HUDActionButton(QStringLiteral("chevron.compact.up"), QStringLiteral("Collapse"), std::move(action), parent)
    {
        setFixedSize(40, 20);
    }

protected:
    QColor circleColor(double) const override { return Qt::transparent; }
    QColor symbolColor() const override { return OrvelColors::textSecondary(); }
    double symbolSize() const override { return 16; }
    double scaleFor(double) const override { return 1; }
};

// A 40 x 1 rounded line in the desktop's separator colour.
class HUDDivider : public QWidget {
public:
    explicit HUDDivider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(40, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::separator());
        p.drawRoundedRect(QRectF(rect()), 1, 1);
    }
};

QWidget* column(QWidget* parent, int spacing)
{
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    v->setAlignment(Qt::AlignHCenter);
    return w;
}

void add(QWidget* columnWidget, QWidget* child)
{
    static_cast<QVBoxLayout*>(columnWidget->layout())->addWidget(child, 0, Qt::AlignHCenter);
}

} // namespace

RecordingHUDView::StopAction RecordingHUDView::stopActionFor(bool isRecordingStarting, bool isRecording)
{
    return isRecordingStarting && !isRecording ? StopAction::cancelPendingStart : StopAction::stopRecording;
}

RecordingHUDView::Actions RecordingHUDView::defaultActions()
{
    // Each call is looked up when made, so a session installed later is still reached.
    auto sessionCall = [](std::function<void()> RecordingHUDSession::Calls::*call) {
        return [call] {
            if (const auto& f = RecordingHUDSession::shared().calls.*call)
                f();
        };
    };
    Actions a;
    a.cancelPendingStart = sessionCall(&RecordingHUDSession::Calls::cancelPendingStart);
    // The session's long operations run on as their own tasks; the HUD follows their progress
    // through the session's state only.
    a.stopRecording = sessionCall(&RecordingHUDSession::Calls::stopRecording);
    a.togglePause = sessionCall(&RecordingHUDSession::Calls::togglePause);
    a.restartRecording = sessionCall(&RecordingHUDSession::Calls::restartRecording);
    a.cancelRecording = sessionCall(&RecordingHUDSession::Calls::cancelRecording);
    a.toggleScreen = sessionCall(&RecordingHUDSession::Calls::toggleScreen);
    return a;
}

RecordingHUDView::RecordingHUDView(QWidget* parent)
    : QWidget(parent)
    , m_actions(defaultActions())
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 12, 8, 12);
    root->setSpacing(8);
    root->setSizeConstraint(QLayout::SetFixedSize);
    auto addRow = [root](QWidget* w) { root->addWidget(w, 0, Qt::AlignHCenter); };

    SettingsManager& settings = SettingsManager::shared();

    // 1. content warning
    m_warning = new QWidget(this);
    {
        auto* h = new QHBoxLayout(m_warning);
        h->setContentsMargins(8, 4, 8, 4);
        h->setSpacing(4);
        // Both inks follow the scheme when it changes under an open HUD. The warning tint reads on
        // the dark HUD; on the light one it is deepened until the small text reads at 4.5:1.
        const auto ink = [this] { return ReadableInk::on(hudGround(this), OrvelColors::warning()); };
        auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 10, ink, m_warning);
        auto* text = new OrvelLabel(QStringLiteral("Screen content unavailable"), OrvelTypography::captionSmall(), ink,
                                    m_warning);
        h->addWidget(icon);
        h->addWidget(text);
    }
    m_warning->setVisible(false);
    addRow(m_warning);

    // 2. stop group
    QWidget* stopGroup = column(this, 8);
    m_stop = new StopButton(stopGroup);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        const RecordingHUDSession::State r = RecordingHUDSession::shared().currentState();
        if (stopActionFor(r.isRecordingStarting, r.isRecording) == StopAction::cancelPendingStart) {
            if (m_actions.cancelPendingStart)
                m_actions.cancelPendingStart();
        } else if (m_actions.stopRecording) {
            m_actions.stopRecording();
        }
    });
    m_timer = new TimerView(RecordingDurationTracker::shared().formattedDuration(),
                            RecordingDurationTracker::shared().isPaused(), stopGroup);
    // Its colour from the scheme, as the HUD's own fill is: a palette left behind by a scheme
    // change would put dark text on the dark HUD.
    m_saving = new OrvelLabel(QStringLiteral("Saving\u2026"), OrvelTypography::captionSmall(),
                              [] { return OrvelColors::textSecondary(); }, stopGroup);
    add(stopGroup, m_stop);
    add(stopGroup, m_timer);
    add(stopGroup, m_saving);
    addRow(stopGroup);

    // 3-5. pause, restart, discard
    m_pause = new HUDActionButton(QStringLiteral("pause.fill"), QStringLiteral("Pause"), [this] {
        if (m_actions.togglePause)
            m_actions.togglePause();
    }, this);
    m_restart = new HUDActionButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Restart recording"), [this] {
        ask(Confirmation::restart, [this] {
            if (m_actions.restartRecording)
                m_actions.restartRecording();
        });
    }, this);
    m_discard = new HUDActionButton(QStringLiteral("trash"), QStringLiteral("Discard recording"), [this] {
        ask(Confirmation::discard, [this] {
            if (m_actions.cancelRecording)
                m_actions.cancelRecording();
        });
    }, this);
    addRow(m_pause);
    addRow(m_restart);
    addRow(m_discard);

    // 6. collapsed: the drawing switch and its tools
    m_collapsed = makeDrawingGroup(m_collapsedDrawing, m_collapsedTools);
    addRow(m_collapsed);

    // 7. expanded: the source switches, then drawing
    m_expanded = column(this, 8);
    add(m_expanded, new HUDDivider(m_expanded));
    QWidget* switches = column(m_expanded, 12);
    m_screen = new HUDToggleButton(QStringLiteral("display"), true, true, false, QStringLiteral("Turn off screen"), [this] {
        if (m_actions.toggleScreen)
            m_actions.toggleScreen();
    }, switches);
    m_camera = new HUDToggleButton(QStringLiteral("video.fill"), false, false, false, QString(), [] {
        SettingsManager& s = SettingsManager::shared();
        s.setOverlayVisible(!s.overlayVisible());
    }, switches);
    m_audio = new HUDToggleButton(QStringLiteral("speaker.wave.2.fill"), false, false, false, QString(), [] {
        SettingsManager& s = SettingsManager::shared();
        s.setSystemAudioMuted(!s.systemAudioMuted());
    }, switches);
    m_micIndicator = new MicLevelIndicator(40, QStringLiteral("mic.fill"), false, true,
                                           &MicrophoneLevelTracker::shared(), QColor::fromRgbF(27 / 255.0, 134 / 255.0, 48 / 255.0));
    // The muted symbol is a faint ink by design, yet still a control's face: at least 3:1 on its
    // disc over the HUD.
    m_micIndicator->setInks([] { return OrvelColors::textPrimary(); }, [this] {
        const QColor disc = ReadableInk::over(OrvelColors::textPrimary(), hudGround(this), m_micIndicator->discOpacity());
        QColor faint = OrvelColors::textPrimary();
        faint.setAlphaF(0.35f);
        return ReadableInk::on(disc, faint, 3.0);
    }, [] { return OrvelColors::textSecondary(); });
    m_mic = new MicButton(m_micIndicator, switches);
    // Without the microphone in the recording the whole button stands at 0.4 and takes no click.
    DisabledFade::install(m_mic);
    connect(m_mic, &QAbstractButton::clicked, this, [] {
        SettingsManager& s = SettingsManager::shared();
        s.setMicrophoneMuted(!s.microphoneMuted());
    });
    add(switches, m_screen);
    add(switches, m_camera);
    add(switches, m_audio);
    add(switches, m_mic);
    add(switches, new HUDDivider(switches));
    add(switches, makeDrawingGroup(m_expandedDrawing, m_expandedTools));
    add(m_expanded, switches);
    addRow(m_expanded);

    // 8. collapse handle
    m_handle = new CollapseHandle([this] {
        m_autoExpandedByPause = false;
        SettingsManager& s = SettingsManager::shared();
        s.setHudCollapsed(!s.hudCollapsed());
    }, this);
    addRow(m_handle);

    // Everything shown follows the session, the settings, the timer and the drawing state.
    if (const auto& observe = RecordingHUDSession::shared().observe)
        observe(this, [this] { refresh(); }, [this] { onPausedChanged(); });
    for (auto signal : {&SettingsManager::hudCollapsedChanged, &SettingsManager::cameraOverlayEnabledChanged,
                        &SettingsManager::overlayVisibleChanged, &SettingsManager::includeAudioChanged,
                        &SettingsManager::systemAudioMutedChanged, &SettingsManager::includeMicrophoneChanged,
                        &SettingsManager::microphoneMutedChanged})
        connect(&settings, signal, this, &RecordingHUDView::refresh);
    RecordingDurationTracker& tracker = RecordingDurationTracker::shared();
    connect(&tracker, &RecordingDurationTracker::formattedDurationChanged, this, &RecordingHUDView::refresh);
    connect(&tracker, &RecordingDurationTracker::isPausedChanged, this, &RecordingHUDView::refresh);
    connect(&DrawingModeManager::shared(), &DrawingModeManager::isActiveChanged, this, &RecordingHUDView::refresh);
    connect(&DrawingModeManager::shared(), &DrawingModeManager::hasStrokesChanged, this, &RecordingHUDView::refresh);
    refresh();
}

RecordingHUDView::~RecordingHUDView() = default;

QWidget* RecordingHUDView::makeDrawingGroup(HUDToggleButton*& toggle, DrawingToolControls*& tools)
{
    QWidget* group = column(this, 12);
    toggle = new HUDToggleButton(QStringLiteral("pencil.tip"), false, true, false, QStringLiteral("Draw on screen"), [] {
        DrawingModeManager& mode = DrawingModeManager::shared();
        mode.setIsActive(!mode.isActive());
    }, group);
    tools = new DrawingToolControls(Qt::Vertical, SettingsManager::shared(), group);
    add(group, toggle);
    add(group, tools);
    return group;
}

HUDToggleButton* RecordingHUDView::drawingSwitch() const
{
    return SettingsManager::shared().hudCollapsed() ? m_collapsedDrawing : m_expandedDrawing;
}

DrawingToolControls* RecordingHUDView::drawingTools() const
{
    return SettingsManager::shared().hudCollapsed() ? m_collapsedTools : m_expandedTools;
}

void RecordingHUDView::refresh()
{
    const RecordingHUDSession::State r = RecordingHUDSession::shared().currentState();
    const SettingsManager& s = SettingsManager::shared();
    const RecordingDurationTracker& tracker = RecordingDurationTracker::shared();
    const bool stopping = r.isRecordingStopping;
    const bool collapsed = s.hudCollapsed();
    const bool screenActive = r.isScreenActive;
    const bool drawing = DrawingModeManager::shared().isActive();

    static_cast<StopButton*>(m_stop)->setStopping(stopping);
    m_stop->setEnabled(!stopping);
    m_stop->setToolTip(stopping ? QStringLiteral("Saving\u2026") : QStringLiteral("Stop"));
    m_saving->setVisible(stopping);
    m_timer->setVisible(!stopping);
    m_timer->setDuration(tracker.formattedDuration());
    m_timer->setPaused(tracker.isPaused());

    const bool countdown = r.isUnpauseCountdownActive;
    m_pause->setIcon(r.isPaused && !countdown ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    m_pause->setToolTip(countdown ? QStringLiteral("Cancel Countdown")
                        : r.isPaused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    m_pause->setEnabled(!stopping);
    // Restart and discard stay as they are while the recording is saved: they only ask, and the
    // session refuses either once its stop chain runs.

    m_collapsed->setVisible(collapsed);
    m_expanded->setVisible(!collapsed);

    m_screen->setIcon(screenActive ? QStringLiteral("display") : QStringLiteral("display.trianglebadge.exclamationmark"));
    m_screen->setOn(screenActive);
    m_screen->setToolTip(screenActive ? QStringLiteral("Turn off screen") : QStringLiteral("Turn on screen"));

    m_camera->setIcon(s.overlayVisible() ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill"));
    m_camera->setOn(s.cameraOverlayEnabled() && s.overlayVisible());
    m_camera->setEnabled(s.cameraOverlayEnabled());
    m_camera->setToolTip(s.overlayVisible() ? QStringLiteral("Turn off camera") : QStringLiteral("Turn on camera"));

    const bool audioOn = s.includeAudio() && !s.systemAudioMuted();
    m_audio->setIcon(audioOn ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash.fill"));
    m_audio->setOn(audioOn);
    m_audio->setEnabled(s.includeAudio());
    m_audio->setToolTip(s.systemAudioMuted() ? QStringLiteral("Unmute computer audio") : QStringLiteral("Mute computer audio"));

    m_micIndicator->setIcon(!s.includeMicrophone() || s.microphoneMuted() ? QStringLiteral("mic.slash.fill")
                                                                          : QStringLiteral("mic.fill"));
    m_micIndicator->setMuted(s.microphoneMuted());
    m_micIndicator->setEnabledForRecording(s.includeMicrophone());
    m_mic->setEnabled(s.includeMicrophone());
    m_mic->setToolTip(s.microphoneMuted() ? QStringLiteral("Unmute mic") : QStringLiteral("Mute mic"));

    for (HUDToggleButton* d : {m_collapsedDrawing, m_expandedDrawing}) {
        d->setOn(drawing);
        d->setEnabled(screenActive);
        d->setToolTip(!screenActive ? QStringLiteral("Requires screen capture")
                      : drawing    ? QStringLiteral("Stop drawing")
                                   : QStringLiteral("Draw on screen"));
        d->setAccessibleName(drawing && screenActive ? QStringLiteral("Stop drawing") : QStringLiteral("Draw on screen"));
    }
    m_collapsedTools->setVisible(drawing);
    m_expandedTools->setVisible(drawing);

    m_handle->setIcon(collapsed ? QStringLiteral("chevron.compact.down") : QStringLiteral("chevron.compact.up"));
    m_handle->setToolTip(collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"));
}

void RecordingHUDView::onPausedChanged()
{
    SettingsManager& s = SettingsManager::shared();
    if (RecordingHUDSession::shared().currentState().isPaused) {
        if (s.hudCollapsed()) {
            m_autoExpandedByPause = true;
            s.setHudCollapsed(false);
        }
    } else if (m_autoExpandedByPause) {
        m_autoExpandedByPause = false;
        s.setHudCollapsed(true);
    }
    refresh();
}

void RecordingHUDView::setContentWarning(bool shown, bool animated)
{
    // Faded in and out with the design system's fade (0.2 s); repeated reports change nothing.
    if (shown) {
        if (m_warningShown)
            return;
        m_warningShown = true;
        m_warning->setVisible(true);
        if (animated)
            OrvelTransition::appear(m_warning, TransitionEnd{}, OrvelAnimations::fade());
        return;
    }
    const bool wasShown = m_warningShown;
    m_warningShown = false;
    if (!animated || m_warning->isHidden()) {
        m_warning->setVisible(false);
        return;
    }
    if (!wasShown)
        return; // already on its way out
    QPointer<QWidget> row = m_warning;
    OrvelTransition::leave(m_warning, TransitionEnd{}, OrvelAnimations::fade(), [this, row] {
        if (row && !m_warningShown)
            row->setVisible(false);
    });
}

void RecordingHUDView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    RecordingToastManager::shared().startObserving();
    MessageCenter& center = MessageCenter::defaultCenter();
    m_screenContentUnavailableToken = MessageObservation(
        center.observe<ScreenContentUnavailable>([this](const ScreenContentUnavailable&) { setContentWarning(true, true); }));
    m_screenContentResumedToken = MessageObservation(
        center.observe<ScreenContentResumed>([this](const ScreenContentResumed&) { setContentWarning(false, true); }));
    m_recordingDidStopToken = MessageObservation(
        center.observe<RecordingDidStop>([this](const RecordingDidStop&) { setContentWarning(false, false); }));
}

void RecordingHUDView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    RecordingToastManager::shared().stopObserving();
    m_screenContentUnavailableToken.reset();
    m_screenContentResumedToken.reset();
    m_recordingDidStopToken.reset();
}

void RecordingHUDView::ask(Confirmation kind, std::function<void()> proceed)
{
    if (m_actions.confirm)
        m_actions.confirm(kind, std::move(proceed));
    else
        askOnCard(kind, std::move(proceed));
}

void RecordingHUDView::askOnCard(Confirmation kind, std::function<void()> proceed)
{
    if (m_confirmation)
        m_confirmation->window()->close();
    const bool restart = kind == Confirmation::restart;
    // The HUD is too narrow for the question: it stands in a window of its own beside the HUD,
    // above it as the HUD is above the desktop. The window is cut to the card.
    auto* host = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    host->setAttribute(Qt::WA_DeleteOnClose);
    host->setWindowTitle(restart ? QStringLiteral("Restart recording?") : QStringLiteral("Discard recording?"));
    host->resize(480, 320);
    RecordingHUDSession& session = RecordingHUDSession::shared();
    ConfirmationCard* card = ConfirmationCard::ask(
        host, restart ? QStringLiteral("Restart recording?") : QStringLiteral("Discard recording?"),
        restart ? QStringLiteral("Current recording will be discarded.") : QStringLiteral("This recording will be permanently deleted."),
        {{QStringLiteral("Keep Recording"), ConfirmationCard::Role::cancel, {}},
         {restart ? QStringLiteral("Restart") : QStringLiteral("Discard"), ConfirmationCard::Role::destructive,
          [proceed, &session] {
              // A recording that ended meanwhile leaves nothing to restart or discard.
              if (!session.state || session.currentState().isRecording)
                  proceed();
          }}});
    m_confirmation = card;
    QPointer<QWidget> guard(host);
    connect(card, &ConfirmationCard::finished, host, [guard] {
        QTimer::singleShot(0, guard, [guard] {
            if (guard)
                guard->close();
        });
    });
    // A recording that ends meanwhile (a hotkey, the panel) leaves nothing to confirm.
    if (session.observe)
        session.observe(host, [guard, &session] {
            if (guard && !session.currentState().isRecording)
                guard->close();
        }, [] {});
    host->show();
    // Laid out now that it is shown: the window takes the card's size, beside the HUD on the side
    // the screen has room on.
    // (The card keeps a 16 px margin to its window's edges and centres itself.)
    const QRect placed(QPoint(16, 16), card->cardGeometry().size());
    host->resize(placed.width() + 32, placed.height() + 32);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(placed), 16, 16);
    host->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    // Beside the HUD itself, not the shadow's room around it.
    const auto* panel = qobject_cast<const FloatingPanel*>(window());
    const QRect hud = panel ? panel->contentGeometry() : window()->frameGeometry();
    const QRect screen = window()->screen() ? window()->screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
    int x = hud.right() + 8 - placed.left();
    if (x + host->width() > screen.right())
        x = hud.left() - 8 - placed.right();
    const int y = std::clamp(hud.top() - placed.top(), screen.top(), std::max(screen.top(), screen.bottom() - host->height()));
    host->move(x, y);
    host->raise();
    host->activateWindow();
}

void RecordingHUDView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = hudFill(inTranslucentWindow(this));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, fill);
    // The border: orvelBorder, 0.5 wide, inside the edge.
    QPainterPath edge;
    edge.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius - 0.25, kCornerRadius - 0.25);
    p.setPen(QPen(OrvelColors::orvelBorder(), 0.5));
    p.drawPath(edge);
}

} // namespace orvel
