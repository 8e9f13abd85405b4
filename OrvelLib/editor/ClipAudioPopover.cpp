/*
 * Shows and edits one clip's volume and mute state in a popup, and draws waveform bars for a clip.
 * The buttons compute nothing lasting: they report through onSetVolume and onToggleMute, and the
 * display changes when the owner answers with setState. Slider moves go into m_draftVolume first,
 * which overrides m_volume in the read-out until commitDraft reports it. Changes of state end in
 * refresh, which brings the child widgets in line with the members.
 */
#include "editor/ClipAudioPopover.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "editor/TimelineGeometry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvel {

void WaveformStripView::drawBars(QPainter& p, const QRectF& frame, const std::vector<float>& peaks, bool muted)
{
    if (peaks.empty())
        return;
    const double w = frame.width(), h = frame.height();
    // Each peak gets an equal share of the width, with half a pixel left as a gap: 50 peaks over
    // 100 pixels give a pitch of 2 and bars 1.5 wide. Below a pitch of 1.5 the minimum width of 1
    // eats into the gap, and below 1 the bars overlap.
    const double pitch = w / double(peaks.size());
    const double bar = std::max(pitch - 0.5, 1.0);
    // Heights are relative to the loudest peak, but the floor of 0.02 keeps near silence from
    // being blown up to full height: a loudest peak of 0.01 reaches half way. It also rules out a
    // division by zero.
    const double reference = std::max(double(*std::max_element(peaks.begin(), peaks.end())), 0.02);
    QColor colour(Qt::white);
    colour.setAlphaF(muted ? 0.28 : 0.7);
    for (size_t i = 0; i < peaks.size(); ++i) {
        const double bh = std::max(double(peaks[i]) / reference * h, 1.0);
        p.fillRect(QRectF(frame.left() + double(i) * pitch, frame.top() + h - bh, bar, bh), colour);
    }
}

namespace {

// A step or speaker button drawn as a symbol on a small rounded tile.
class TileButton : public QToolButton {
public:
    enum class Kind { minus, plus, speaker };
    TileButton(Kind kind, QWidget* parent)
        : QToolButton(parent)
        , m_kind(kind)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        const int side = kind == Kind::speaker ? 32 : 24;
        setFixedSize(side, side);
    }
    // Read by paintEvent for the speaker kind only. Setting it does not repaint, so refresh()
    // calls update() afterwards.
    bool muted = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.4);
        const QColor primary = OrvelColors::textPrimary();
        // Half a pixel inwards, a one-pixel pen covers whole pixels instead of blurring over two.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_kind == Kind::speaker) {
            const QColor fill = muted ? OrvelColors::withOpacity(OrvelColors::error(), 0.12)
                                      : OrvelColors::withOpacity(primary, 0.06);
            QPainterPath path;
            path.addRoundedRect(r, 6, 6);
            p.fillPath(path, fill);
            OrvelIcons::paint(p, muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"),
                QRectF(8, 8, 16, 16), muted ? OrvelColors::error() : primary);
        } else {
            p.setPen(QPen(OrvelColors::withOpacity(primary, 0.15), 1));
            p.drawRoundedRect(r, 5, 5);
            p.setPen(QPen(primary, 1.6, Qt::SolidLine, Qt::RoundCap));
            const QPointF c = r.center();
            p.drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 4, c.y()));
            if (m_kind == Kind::plus)
                p.drawLine(QPointF(c.x(), c.y() - 4), QPointF(c.x(), c.y() + 4));
        }
        if (hasFocus()) {
            p.setOpacity(1);
            p.setPen(QPen(OrvelColors::tavimoBlue(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
        }
    }

private:
    Kind m_kind;
};

// The volume slider knows whether the button is held on it: a drag, or a press on its track,
// commits when the button comes up; a step by the keyboard commits at once.
class VolumeSlider : public QSlider {
public:
    using QSlider::QSlider;
    bool held() const { return m_held; }
    std::function<void()> onRelease;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Set before the base handler runs, because a press on the track can change the value
        // right there, and the valueChanged handler asks held() to decide whether to commit.
        // isSliderDown() would not do, as it covers only a grip on the handle.
        m_held = true;
        QSlider::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base handler goes first, so a last value change still counts as held and only
        // updates the draft; onRelease then commits once.
        QSlider::mouseReleaseEvent(event);
        m_held = false;
        if (onRelease)
            onRelease();
    }

private:
    bool m_held = false;
};

} // namespace

ClipAudioPopover::ClipAudioPopover(int clipNumber, bool muted, double volume, QWidget* parent)
    : QWidget(parent, Qt::Popup)
    , m_clipNumber(clipNumber)
    , m_muted(muted)
    , m_volume(volume)
{
    // Closing deletes the popover, so a pointer kept by the owner is dead afterwards; onClosed is
    // the signal to let go of it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(QStringLiteral("Clip %1").arg(clipNumber));
    setFixedWidth(260);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QLabel(QStringLiteral("Clip %1").arg(clipNumber).toUpper(), this);
    QFont headerFont = OrvelTypography::sectionHeader();
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    header->setFont(headerFont);
    header->setObjectName(QStringLiteral("clipHeader"));
    column->addWidget(header);

    auto* volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(8);
    auto* volumeLabel = new QLabel(QStringLiteral("Volume"), this);
    volumeLabel->setFont(OrvelTypography::editor().callout);
    volumeRow->addWidget(volumeLabel);
    volumeRow->addStretch(1);
    m_minus = new TileButton(TileButton::Kind::minus, this);
    m_minus->setAccessibleName(QStringLiteral("Lower volume"));
    m_percent = new OrvelLabel(QString(), OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::Medium),
                               [this] { return m_muted ? OrvelColors::textSecondary() : OrvelColors::textPrimary(); }, this);
    m_percent->setMinimumWidth(40);
    m_percent->setAlignment(Qt::AlignCenter);
    m_percent->setTabularDigits(true);
    m_plus = new TileButton(TileButton::Kind::plus, this);
    m_plus->setAccessibleName(QStringLiteral("Raise volume"));
    volumeRow->addWidget(m_minus);
    volumeRow->addWidget(m_percent);
    volumeRow->addWidget(m_plus);
    column->addLayout(volumeRow);

    auto* muteRow = new QHBoxLayout;
    muteRow->setSpacing(10);
    m_speaker = new TileButton(TileButton::Kind::speaker, this);
    auto* slider = new VolumeSlider(Qt::Horizontal, this);
    m_slider = slider;
    m_slider->setRange(0, 1000);
    // An arrow key moves the read-out by one percent, a page step by ten.
    m_slider->setSingleStep(10);
    m_slider->setPageStep(100);
    m_slider->setAccessibleName(QStringLiteral("Volume"));
    muteRow->addWidget(m_speaker);
    muteRow->addWidget(m_slider, 1);
    column->addLayout(muteRow);

    connect(m_minus, &QToolButton::clicked, this, [this] {
        // Steps from the last volume given by the owner, not from the draft. A second click before
        // setState therefore reports the same value again.
        if (onSetVolume)
            onSetVolume(ClipVolume::stepped(m_volume, -1));
    });
    connect(m_plus, &QToolButton::clicked, this, [this] {
        if (onSetVolume)
            onSetVolume(ClipVolume::stepped(m_volume, +1));
    });
    connect(m_speaker, &QToolButton::clicked, this, [this] {
        if (onToggleMute)
            onToggleMute();
    });
    // Every move of the slider is the draft; the clip takes it once the editing ends. Values
    // set by refresh() come with the signals blocked.
    connect(m_slider, &QSlider::valueChanged, this, [this, slider](int v) {
        // The draft has to be set before commitDraft, which does nothing without one. A slider
        // value of 735 becomes 0.735.
        dragSlider(v / 1000.0);
        if (!slider->held())
            commitDraft();
    });
    slider->onRelease = [this] { commitDraft(); };
    // Comes last because refresh() uses the label, the three buttons and the slider without
    // checking for null.
    refresh();
}

// Leaves an open draft alone, so new state arriving in the middle of a drag does not pull the
// read-out away from the user's hand.
void ClipAudioPopover::setState(bool muted, double volume)
{
    m_muted = muted;
    m_volume = volume;
    refresh();
}

QString ClipAudioPopover::percentText() const
{
    if (m_muted)
        return QStringLiteral("—");
    return QStringLiteral("%1%").arg(ClipVolume::percent(m_draftVolume.value_or(m_volume)));
}

void ClipAudioPopover::dragSlider(double value)
{
    m_draftVolume = std::clamp(value, 0.0, 1.0);
    refresh();
}

// Without a draft this returns at once, so pressing and releasing the handle without moving it
// reports nothing.
void ClipAudioPopover::commitDraft()
{
    if (!m_draftVolume)
        return;
    const double v = *m_draftVolume;
    // Cleared before the callback, since the owner may call setState from inside it and refresh()
    // would still show the draft. If the owner does not take the value, the refresh() below puts
    // the slider back to m_volume.
    m_draftVolume.reset();
    if (onSetVolume)
        onSetVolume(v);
    refresh();
}

void ClipAudioPopover::refresh()
{
    m_percent->setText(percentText());
    m_percent->setColor([this] { return m_muted ? OrvelColors::textSecondary() : OrvelColors::textPrimary(); });
    m_minus->setEnabled(ClipVolume::canStep(m_volume, -1, m_muted));
    m_plus->setEnabled(ClipVolume::canStep(m_volume, +1, m_muted));
    // The cast holds because the constructor creates m_speaker as a TileButton.
    static_cast<TileButton*>(m_speaker)->muted = m_muted;
    m_speaker->setToolTip(m_muted ? QStringLiteral("Unmute this clip") : QStringLiteral("Mute this clip"));
    m_speaker->setAccessibleName(m_speaker->toolTip());
    m_speaker->update();
    m_slider->setVisible(!m_muted);
    // While the handle is gripped its position belongs to the user. Otherwise the value is set
    // with signals blocked; unblocked, it would come back through valueChanged as an edit and be
    // reported to the owner. Rounding avoids landing one step low when the product falls just
    // short of a whole number.
    if (!m_slider->isSliderDown()) {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(int(std::lround(m_draftVolume.value_or(m_volume) * 1000)));
    }
    // The header has no member of its own and is found by the object name set in the constructor;
    // the two names must match.
    if (auto* header = findChild<QLabel*>(QStringLiteral("clipHeader"))) {
        QPalette hp = header->palette();
        hp.setColor(QPalette::WindowText, OrvelColors::textSecondary());
        header->setPalette(hp);
    }
}

void ClipAudioPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), OrvelColors::surfaceRaised());
    p.setPen(QPen(OrvelColors::cardBorder(), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void ClipAudioPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (onClosed) {
        // Moved to a local and cleared before the call, so a second hide finds no callback, and
        // the function stays alive while it runs even if the member is assigned anew.
        auto closed = std::move(onClosed);
        onClosed = nullptr;
        closed();
    }
}

} // namespace orvel
