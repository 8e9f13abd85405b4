/*
 * Shows the camera's state or picture and lets the user switch it on and change its effects.
 * Signals from the settings, the recording, the capture and the device list lead to refresh(),
 * which derives one Mode from their current values and shows or hides the child widgets to match.
 * paintEvent draws what has no child view: the placeholder, the error and the spinner. The
 * controls write to the shared SettingsManager, whose change signals then bring the section up to
 * date. The effects popover is built when opened and follows the settings through connections of
 * its own.
 */
#include "menubar/CameraSection.h"

#include "camera/CameraDeviceManager.h"
#include "camera/CameraVideoCapture.h"
#include "camera/VirtualBackgroundGrid.h"
#include "core/CameraBackgroundSelection.h"
#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "design/PopoverAnchorAccessibility.h"
#include "design/OrvelColors.h"
#include "design/OrvelDivider.h"
#include "design/OrvelIcons.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"
#include "menubar/CameraPreviewView.h"
#include "menubar/PanelPopover.h"
#include "menubar/ToggleSwitch.h"
#include "recording/RecordingManager.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// "REC" with a red dot, or "PAUSED" with a grey one, on a dark capsule; the badge is as large as
// that capsule and the 8 px round it, so it grows and shrinks with its word.
class RecordingBadge : public QWidget {
public:
    explicit RecordingBadge(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        fitToContent();
    }
    void setPaused(bool paused)
    {
        m_paused = paused;
        fitToContent();
        update();
    }
    static QColor dotColor(bool paused) { return paused ? QColor(142, 142, 147) : OrvelColors::recordRed(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule = QRectF(rect()).adjusted(outer, outer, -outer, -outer);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        // A 7 x 7 dot: the platform's gray while paused, red otherwise.
        const QRectF mark(capsule.left() + sidePad, capsule.center().y() - dot / 2, dot, dot);
        p.setBrush(dotColor(m_paused));
        p.drawEllipse(mark);
        p.setFont(font());
        p.setPen(Qt::white);
        p.drawText(QRectF(mark.right() + spacing, capsule.top(), capsule.right() - sidePad - mark.right() - spacing,
                          capsule.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr double outer = 8, sidePad = 10, endPad = 6, dot = 7, spacing = 5;
    static QFont font() { return OrvelTypography::systemFont(11, QFont::Bold); }
    QString text() const { return m_paused ? QStringLiteral("PAUSED") : QStringLiteral("REC"); }
    void fitToContent()
    {
        // Adds up the same parts that paintEvent lays out; if the two differ, the word is cut off
        // or sits unevenly. A word 24 wide in a font 14 high gives 8 + 10 + 7 + 5 + 24 + 10 + 8 =
        // 72 by 8 + 6 + 14 + 6 + 8 = 42.
        const QFontMetricsF m(font());
        const double width = outer + sidePad + dot + spacing + m.horizontalAdvance(text()) + sidePad + outer;
        const double height = outer + endPad + std::max(dot, m.height()) + endPad + outer;
        setFixedSize(int(std::ceil(width)), int(std::ceil(height)));
    }

    bool m_paused = false;
};

// The effects button: "❉" in white on a dark translucent circle.
class EffectsButton : public OrvelButton {
public:
    explicit EffectsButton(QWidget* parent) : OrvelButton(Style::icon, QString(), parent)
    {
        setButtonSize(OrvelButtonSize::md);
        // Comes after setButtonSize so that 30 x 30 holds whatever size the md step brings.
        setFixedSize(30, 30);
        setToolTip(QStringLiteral("Camera effects"));
    }

protected:
    Look currentLook() const override
    {
        Look l = look(Style::icon, state(), QColor::fromRgbF(0, 0, 0, 0.45f), QColor(Qt::white), OrvelAppearance::current());
        l.highlight = 0;
        return l;
    }
    void paintEvent(QPaintEvent* e) override
    {
        // The base class has an empty title and paints first, so the glyph drawn afterwards lies
        // on top of the circle.
        OrvelButton::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(OrvelTypography::systemFont(14, QFont::DemiBold));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u2749"));
    }
};

// Returns the whole row, owned by parent, and not the switch; a caller that needs the switch has
// to look it up among the children. The switch gets its state before toggled is connected, so
// building a row does not call set. Later changes do, whether by click or by code, unless the
// switch's signals are blocked.
QWidget* toggleRow(const QString& title, bool on, std::function<void(bool)> set, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new OrvelLabel(title, OrvelTypography::body(), [] { return OrvelColors::textPrimary(); }, row));
    h->addStretch(1);
    auto* sw = new ToggleSwitch(row);
    sw->setChecked(on);
    sw->setAccessibleName(title);
    QObject::connect(sw, &QAbstractButton::toggled, row, [set = std::move(set)](bool v) { set(v); });
    h->addWidget(sw);
    return row;
}

} // namespace

// Creates the children before the connections and the closing refresh(), because refresh() uses
// each of them without a null check. Both previews start hidden, so neither asks for frames until
// refresh() has chosen a mode.
CameraSection::CameraSection(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_raw = new CameraPreviewView(CameraPreviewView::Kind::raw, cornerRadius, this);
    m_processed = new CameraPreviewView(CameraPreviewView::Kind::processed, cornerRadius, this);
    m_raw->hide();
    m_processed->hide();
    m_effectsButton = new EffectsButton(this);
    exposeOpenPopover(m_effectsButton, QAccessible::Button);
    connect(m_effectsButton, &QAbstractButton::clicked, this, &CameraSection::toggleEffectsPopover);
    m_badge = new RecordingBadge(this);
    m_badge->hide();

    auto& settings = SettingsManager::shared();
    auto& recording = RecordingManager::shared();
    auto& capture = CameraVideoCapture::shared();
    // The signals in one braced list must share one exact type, since auto deduces a single
    // element type; a signal with other parameters needs its own connect.
    for (auto signal : {&SettingsManager::cameraOverlayEnabledChanged, &SettingsManager::overlayVisibleChanged,
                        &SettingsManager::overlayMirroredChanged, &SettingsManager::cameraBackgroundBlurEnabledChanged,
                        &SettingsManager::cameraVirtualBackgroundChanged})
        connect(&settings, signal, this, &CameraSection::refresh);
    for (auto signal : {&RecordingManager::isRecordingChanged, &RecordingManager::isPausedChanged,
                        &RecordingManager::isRecordingStoppingChanged})
        connect(&recording, signal, this, &CameraSection::refresh);
    for (auto signal : {&CameraVideoCapture::isCapturingChanged, &CameraVideoCapture::errorMessageChanged,
                        &CameraVideoCapture::sessionChanged})
        connect(&capture, signal, this, &CameraSection::refresh);
    for (auto signal : {&CameraDeviceManager::availableDevicesChanged, &CameraDeviceManager::defaultCameraIDChanged,
                        &CameraDeviceManager::hasEnumeratedDevicesChanged})
        connect(&CameraDeviceManager::shared(), signal, this, &CameraSection::refresh);
    // Colours are looked up while painting, so a new scheme needs a repaint but no new mode.
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] { update(); });
    refresh();
}

bool CameraSection::showsCameraPreview(bool cameraOverlayEnabled, bool isRecording, bool overlayVisible)
{
    // The overlay's visibility counts only during a recording: camera on with the overlay hidden
    // gives a preview before recording and none while it runs.
    return cameraOverlayEnabled && (!isRecording || overlayVisible);
}

bool CameraSection::usesProcessedPreview(bool blurEnabled, bool hasVirtualBackground)
{
    return blurEnabled || hasVirtualBackground;
}

QString CameraSection::placeholderText() const
{
    return CameraDeviceManager::shared().noCamerasAvailable() ? QStringLiteral("No camera detected")
                                                              : QStringLiteral("Camera off");
}

bool CameraSection::placeholderEnabled() const
{
    // Decides the click, the "turn on" hint and the cursor alike, so the three agree. During a
    // recording the placeholder can appear because the overlay is hidden, and it then cannot be
    // pressed.
    return !CameraDeviceManager::shared().noCamerasAvailable() && !RecordingManager::shared().isRecording();
}

// Recomputes everything from the current values and keeps no record of which signal came, so it
// may run at any time and repeatedly. Anything new that influences the mode needs its signal
// connected in the constructor, or the section goes stale.
void CameraSection::refresh()
{
    auto& settings = SettingsManager::shared();
    auto& recording = RecordingManager::shared();
    auto& capture = CameraVideoCapture::shared();
    const bool processed = usesProcessedPreview(settings.cameraBackgroundBlurEnabled(),
                                                !(settings.cameraVirtualBackground() == CameraBackgroundSelection::none()));
    Mode mode = Mode::placeholder;
    // The order matters: a running capture is tested before the error message, so an old message
    // cannot cover a live picture. A raw picture also needs a session, while a processed one does
    // not. With neither picture nor error, the camera counts as loading.
    if (showsCameraPreview(settings.cameraOverlayEnabled(), recording.isRecording(), settings.overlayVisible())) {
        if (capture.isCapturing() && processed)
            mode = Mode::processed;
        else if (capture.isCapturing() && capture.hasSession())
            mode = Mode::raw;
        else if (capture.errorMessage())
            mode = Mode::error;
        else
            mode = Mode::loading;
    }
    m_mode = mode;
    m_raw->setMirrored(settings.overlayMirrored());
    m_processed->setMirrored(settings.overlayMirrored());
    // Visibility starts and stops the frames: the previews install their timer or callback on show
    // and release it on hide. At most one of the two is visible, so the unused path costs nothing.
    m_raw->setVisible(mode == Mode::raw);
    m_processed->setVisible(mode == Mode::processed);
    m_effectsButton->setVisible(mode != Mode::placeholder);
    // The badge stays while the recording is saved; it leaves once the recording has stopped.
    m_badge->setVisible(recording.isRecording());
    static_cast<RecordingBadge*>(m_badge)->setPaused(recording.isPaused());
    if (mode == Mode::placeholder) {
        setToolTip(CameraDeviceManager::shared().noCamerasAvailable() ? QStringLiteral("No camera detected")
                                                                      : QStringLiteral("Turn on camera"));
        setCursor(placeholderEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The popover is anchored to the effects button, which was hidden above.
        closeEffectsPopover();
    } else {
        setToolTip(QString());
        unsetCursor();
    }
    // Many signals lead here, so the timer id guards against starting a second timer. Twelve steps
    // of 80 ms make one turn in 960 ms.
    if (mode == Mode::loading && !m_spinTimer)
        m_spinTimer = startTimer(80);
    else if (mode != Mode::loading && m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    m_badge->raise();
    m_effectsButton->raise();
    update();
}

void CameraSection::timerEvent(QTimerEvent*)
{
    // The spinner's timer is the only one this class starts, so the event's id is not checked.
    // Wrapping at 12, the number of spokes, makes step 11 run on into step 0 without a jump.
    m_spinStep = (m_spinStep + 1) % 12;
    update();
}

void CameraSection::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutChildren();
}

// In a section 320 wide the 30 px effects button lands at 282, 142, which leaves 8 px to the right
// and below. The badge carries 8 px of its own margin, so moving it to 18, 0 puts the visible
// capsule at 26, 8.
void CameraSection::layoutChildren()
{
    m_raw->setGeometry(rect());
    m_processed->setGeometry(rect());
    m_effectsButton->move(width() - 8 - m_effectsButton->width(), height() - 8 - m_effectsButton->height());
    // Clear of the window's close button, which floats over this corner.
    m_badge->move(18, 0);
}

void CameraSection::mouseReleaseEvent(QMouseEvent* e)
{
    QWidget::mouseReleaseEvent(e);
    // Releasing outside the section cancels the press. The click changes just the setting; the
    // mode follows when its change signal reaches refresh().
    if (m_mode == Mode::placeholder && placeholderEnabled() && rect().contains(e->position().toPoint()))
        SettingsManager::shared().setCameraOverlayEnabled(true);
}

void CameraSection::paintPlaceholder(QPainter& p)
{
    // A disabled button's label: drawn at the disabled strength, unless the whole section is
    // already faded as disabled (a start under way).
    if (!placeholderEnabled() && isEnabled())
        p.setOpacity(OrvelHighlight::disabledOpacity);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(box, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.06));
    const QFont font = OrvelTypography::body();
    const QFontMetricsF fm(font);
    const bool enabled = placeholderEnabled();
    const QString text = placeholderText();
    const double iconSide = 17;
    // The total width has to count the same pieces and 6 px gaps that draw steps over below, or
    // the row is off centre. With a text 70 wide, a dot of 3 and "turn on" at 45 it is 17 + 6 + 70
    // + 6 + 3 + 6 + 45 = 153; in a width of 320 the icon starts at 83.5 and the texts at 106.5,
    // 182.5 and 191.5.
    double w = iconSide + 6 + fm.horizontalAdvance(text);
    if (enabled)
        w += 6 + fm.horizontalAdvance(QStringLiteral("\u00b7")) + 6 + fm.horizontalAdvance(QStringLiteral("turn on"));
    double x = (width() - w) / 2;
    const double cy = height() / 2.0;
    OrvelIcons::paint(p, QStringLiteral("video.slash.fill"), QRectF(x, cy - iconSide / 2, iconSide, iconSide),
                      OrvelColors::textSecondary());
    x += iconSide + 6;
    p.setFont(font);
    auto draw = [&](const QString& s, const QColor& c) {
        p.setPen(c);
        const double tw = fm.horizontalAdvance(s);
        p.drawText(QRectF(x, 0, tw + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, s);
        x += tw + 6;
    };
    draw(text, OrvelColors::textSecondary());
    if (enabled) {
        draw(QStringLiteral("\u00b7"), OrvelColors::textTertiary());
        draw(QStringLiteral("turn on"), OrvelColors::interactiveText());
    }
}

void CameraSection::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_mode == Mode::placeholder) {
        paintPlaceholder(p);
        return;
    }
    // The black box lies beneath the child previews. A preview without a frame paints nothing, so
    // this is what shows until the first one arrives.
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(box, Qt::black);
    const QPointF c = rect().center();
    if (m_mode == Mode::error) {
        const QColor dim = QColor::fromRgbF(1, 1, 1, 0.6f);
        // At a height of 180 the integer centre is y 89: the icon spans 65 to 89 and the message
        // 97 to 137, wrapped between 16 px side margins.
        OrvelIcons::paint(p, QStringLiteral("video.slash"), QRectF(c.x() - 12, c.y() - 24, 24, 24), dim);
        p.setFont(OrvelTypography::caption());
        p.setPen(dim);
        const QString error = CameraVideoCapture::shared().errorMessage().value_or(QString());
        p.drawText(QRectF(16, c.y() + 8, width() - 32, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, error);
    } else if (m_mode == Mode::loading) {
        // Spokes stand 30 degrees apart and run from radius 6 to 11. Opacity climbs from 0.15 for
        // the first to 0.90 for the last, and each step turns the whole pattern by one spoke,
        // clockwise because y points down.
        for (int i = 0; i < 12; ++i) {
            const double angle = (i + m_spinStep) * M_PI / 6;
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(0.15 + 0.75 * i / 11.0)), 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(c + QPointF(std::cos(angle) * 6, std::sin(angle) * 6), c + QPointF(std::cos(angle) * 11, std::sin(angle) * 11));
        }
    }
}

void CameraSection::closeEffectsPopover()
{
    if (m_popover)
        m_popover->hide();
}

// Builds a new popover only while m_popover is null, so its controls start from the settings of
// that moment; otherwise it hides the existing one. m_popover is a QPointer and turns null by
// itself when the popover is deleted.
void CameraSection::toggleEffectsPopover()
{
    if (m_popover) {
        m_popover->hide();
        return;
    }
    auto& settings = SettingsManager::shared();
    auto* pop = new PanelPopover(m_effectsButton, 250);
    pop->setAccessibleName(QStringLiteral("Camera effects"));
    auto* body = new QWidget(pop);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    QWidget* mirrorToggle = toggleRow(QStringLiteral("Mirror camera"), settings.overlayMirrored(),
                                      [](bool on) { SettingsManager::shared().setOverlayMirrored(on); }, body);
    v->addWidget(mirrorToggle);
    v->addWidget(new OrvelDivider(0, body, OrvelDivider::Kind::plain));
    // Created before the switch because the switch's callback captures it. Its place in the layout
    // comes from the later addWidget, below the switch.
    auto* blurRow = new QWidget(body);
    QWidget* blurToggle = toggleRow(QStringLiteral("Blur my background"), settings.cameraBackgroundBlurEnabled(),
                           [blurRow](bool on) {
                               auto& s = SettingsManager::shared();
                               s.setCameraBackgroundBlurEnabled(on);
                               // Blur and a virtual background never stay on together.
                               if (on)
                                   s.setCameraVirtualBackground(CameraBackgroundSelection::none());
                               blurRow->setEnabled(on);
                               // The cast relies on the opacity effect installed further down;
                               // that happens before the popover is presented, so no click can
                               // come earlier. Replacing it with another kind of effect would
                               // break this cast and the one in the settings connection.
                               static_cast<QGraphicsOpacityEffect*>(blurRow->graphicsEffect())->setOpacity(on ? 1.0 : 0.4);
                           },
                           body);
    v->addWidget(blurToggle);
    auto* h = new QHBoxLayout(blurRow);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(new SymbolView(QStringLiteral("circle.dashed"), 11, [] { return OrvelColors::textSecondary(); }, blurRow));
    auto* slider = new QSlider(Qt::Horizontal, blurRow);
    slider->setRange(40, 300); // tenths: 4 to 30
    // A stored 12.46 becomes 124.6 and rounds to 125, shown as 12.5. Values outside 4 to 30 are
    // clamped by the slider, and since valueChanged is connected afterwards, merely opening the
    // popover does not write the rounded or clamped value back.
    slider->setValue(int(std::lround(settings.cameraBackgroundBlurAmount() * 10)));
    slider->setAccessibleName(QStringLiteral("Blur amount"));
    connect(slider, &QSlider::valueChanged, slider, [](int v) { SettingsManager::shared().setCameraBackgroundBlurAmount(v / 10.0); });
    h->addWidget(slider, 1);
    auto* strong = new SymbolView(QStringLiteral("circle.fill"), 11, [] { return OrvelColors::textSecondary(); }, blurRow);
    strong->setBlurRadius(1.5);
    strong->setObjectName(QStringLiteral("blurStrong"));
    h->addWidget(strong);
    blurRow->setEnabled(settings.cameraBackgroundBlurEnabled());
    auto* dim = new QGraphicsOpacityEffect(blurRow);
    dim->setOpacity(settings.cameraBackgroundBlurEnabled() ? 1.0 : 0.4);
    blurRow->setGraphicsEffect(dim);
    v->addWidget(blurRow);
    // Each switch shows the effect in force, also when another control changed it: a background
    // picked below switches blur off, the settings window may change either.
    const auto follow = [](QWidget* row, bool on) {
        if (auto* sw = row->findChild<ToggleSwitch*>()) {
            // Without the blocker, setChecked would emit toggled and run the row's setter again.
            // For blur switched on elsewhere, that setter would also reset the virtual background.
            const QSignalBlocker quiet(sw);
            sw->setChecked(on);
        }
    };
    // With the popover as context the connection ends when it is destroyed, so the captured row
    // pointers are not used after that.
    connect(&settings, &SettingsManager::overlayMirroredChanged, pop,
            [mirrorToggle, follow] { follow(mirrorToggle, SettingsManager::shared().overlayMirrored()); });
    connect(&settings, &SettingsManager::cameraBackgroundBlurEnabledChanged, pop, [blurToggle, blurRow, follow] {
        const bool on = SettingsManager::shared().cameraBackgroundBlurEnabled();
        follow(blurToggle, on);
        // Where blur is unavailable the switch's row is disabled below; this check keeps a change
        // of the setting from enabling the slider on its own.
        if (blurToggle->isEnabled())
            blurRow->setEnabled(on);
        static_cast<QGraphicsOpacityEffect*>(blurRow->graphicsEffect())->setOpacity(on ? 1.0 : 0.4);
    });
    v->addWidget(new OrvelDivider(0, body, OrvelDivider::Kind::plain));
    v->addWidget(new OrvelLabel(QStringLiteral("Virtual background"), OrvelTypography::body(),
                                 [] { return OrvelColors::textPrimary(); }, body));
    auto* grid = new VirtualBackgroundGrid(body);
    v->addWidget(grid);
    // Without person segmentation blur cannot be applied either: the switch says why.
    if (!grid->isEnabled()) {
        // Disabling a row disables the switch or slider inside it as well. The grid supplies the
        // reason, which appears both as a tooltip on the rows and as a note beneath the grid.
        blurToggle->setEnabled(false);
        blurRow->setEnabled(false);
        for (QWidget* w : {blurToggle, blurRow})
            w->setToolTip(grid->toolTip());
        auto* note = new OrvelLabel(grid->toolTip(), OrvelTypography::caption(),
                                    [] { return OrvelColors::textSecondary(); }, body);
        note->setWordWrap(true);
        v->addWidget(note);
    }
    pop->contentLayout()->addWidget(body);
    // Stored before present(), so a refresh() that runs while the popover opens can already close
    // it.
    m_popover = pop;
    pop->present();
}

} // namespace orvel
