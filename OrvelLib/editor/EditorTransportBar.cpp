/*
 * Builds the row under the preview with play, times, speed, edit buttons and a place for the
 * timeline zoom slider, and mirrors the editor state in it. Clicks go one way, into the state or
 * the transport callbacks, and do not touch the widgets' look directly. The state's changed signal
 * then runs refresh(), which sets texts, visibility and enabled flags afresh from the state. Play
 * and speed go through callbacks; without them speed falls back to the state, while play does
 * nothing.
 */
#include "editor/EditorTransportBar.h"

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "design/PopoverAnchorAccessibility.h"
#include "edit/LayoutSegmentOperations.h"
#include "editor/EditorButtons.h"
#include "editor/RecordingEditorRules.h"
#include "editor/RecordingEditorState.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <cmath>

namespace orvel {

namespace {

// A thin vertical rule: the primary colour at 15 %, 1 × 20 with 4 at each side.
class BarSeparator : public QWidget {
public:
    BarSeparator() { setFixedSize(9, 20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRectF(4, 0, 1, 20), OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.15));
    }
};

OrvelButton* capsule(const QString& text, const QString& symbol, QColor fill, QColor label)
{
    auto* button = new OrvelButton(OrvelButton::Style::pill, text);
    // An empty symbol name means a capsule with text alone, as for Delete Clip.
    if (!symbol.isEmpty())
        button->setSymbol(symbol);
    button->setButtonSize(OrvelButtonSize::sm);
    button->setFill(fill);
    button->setTint(label);
    button->setLabelFont(OrvelTypography::weighted(OrvelTypography::editor().caption, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString deleteLabel(TimelineDeleteTarget target)
{
    switch (target) {
    case TimelineDeleteTarget::layout: return QStringLiteral("Delete layout");
    case TimelineDeleteTarget::zoom: return QStringLiteral("Delete zoom");
    case TimelineDeleteTarget::focusPoint: return QStringLiteral("Delete focus point");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new target lacks a label.
    return {};
}

} // namespace

const std::vector<double>& EditorTransportBar::speeds()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // callers.
    static const std::vector<double> values = {0.5, 1, 1.25, 1.5, 2, 2.5};
    return values;
}

QString EditorTransportBar::speedLabel(double speed)
{
    // %g drops trailing zeros: 1 gives "1x", 1.25 gives "1.25x" and 0.5 gives "0.5x".
    return QString::asprintf("%gx", speed);
}

double EditorTransportBar::currentOutputTime(const RecordingEditorState& state)
{
    // The playback position is in recording time; it is mapped to edited time so that it can be
    // read against the total, which is edited time too.
    return state.editedTime().fromRecording(state.playbackPosition());
}

double EditorTransportBar::zoomSliderMaxZoom(double duration)
{
    // A tenth of the duration, but at least 8: a duration of 60 gives 8, one of 300 gives 30, and
    // the two rules meet at 80.
    return std::max(duration * 0.1, 8.0);
}

EditorTransportBar::EditorTransportBar(RecordingEditorState* state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 12, 30, 8);
    row->setSpacing(8);

    m_play = new OrvelButton(OrvelButton::Style::icon);
    m_play->setFill(OrvelColors::tavimoBlue());
    m_play->setTint(QColor(Qt::white));
    m_play->setSymbol(QStringLiteral("play.fill"), 13);
    m_play->setFixedSize(32, 32);
    m_play->setCursor(Qt::PointingHandCursor);
    m_play->setAccessibleName(QStringLiteral("Play"));
    // Neither a click nor Tab moves the keyboard focus to this button, so focus stays where the
    // user had it. The edit buttons below do the same.
    m_play->setFocusPolicy(Qt::NoFocus);
    // The callback is looked up at each click, so it can be set after the bar is built.
    connect(m_play, &QAbstractButton::clicked, this, [this] {
        if (m_transport.togglePlayback)
            m_transport.togglePlayback();
    });
    row->addWidget(m_play);

    const auto& fonts = OrvelTypography::editor();
    // Every digit as wide as the widest, so the row does not shift while the time runs.
    m_current = new OrvelLabel(QStringLiteral("0:00.0"), fonts.callout, [] { return OrvelColors::textSecondary(); });
    m_current->setObjectName(QStringLiteral("currentTime"));
    m_current->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_current->setTabularDigits(true);
    row->addWidget(m_current);
    row->addWidget(new OrvelLabel(QStringLiteral("/"), fonts.caption, [] { return OrvelColors::textSecondary(); }));
    m_total = new OrvelLabel(QStringLiteral("0:00.0"), OrvelTypography::weighted(fonts.callout, QFont::DemiBold),
                             [] { return OrvelColors::textPrimary(); });
    m_total->setObjectName(QStringLiteral("totalTime"));
    m_total->setTabularDigits(true);
    row->addWidget(m_total);
    row->addWidget(new BarSeparator);

    m_speed = new QToolButton;
    m_speed->setToolTip(QStringLiteral("Playback speed"));
    m_speed->setPopupMode(QToolButton::InstantPopup);
    m_speed->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_speed->setFont(OrvelTypography::weighted(fonts.caption, QFont::Medium));
    m_speed->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the alpha of the fill, which the plain name() form would drop. The colours are
    // written into the style text here and refresh() does not renew them.
    m_speed->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 12px; padding: 0 8px; min-height: 24px; background: %1; color: %2; }"
        "QToolButton::menu-indicator { image: none; width: 0; }")
                               .arg(OrvelColors::surfaceInactive().name(QColor::HexArgb), OrvelColors::textPrimary().name()));
    auto* menu = new QMenu(m_speed);
    menu->setTitle(QStringLiteral("Playback speed"));
    menu->setAccessibleName(QStringLiteral("Playback speed"));
    menu->addSection(QStringLiteral("Playback speed"));
    // An action group is exclusive by default, so the menu shows at most one speed as checked.
    auto* group = new QActionGroup(menu);
    for (double speed : speeds()) {
        QAction* action = menu->addAction(speedLabel(speed));
        action->setCheckable(true);
        // refresh() reads this number back to find the action that matches the current speed.
        action->setData(speed);
        group->addAction(action);
        // Only triggered is connected. setChecked() in refresh() does not emit it, so showing a
        // speed never sets one.
        connect(action, &QAction::triggered, this, [this, speed] {
            if (m_transport.setPlaybackSpeed)
                m_transport.setPlaybackSpeed(speed);
            else
                m_state->setPlaybackSpeed(speed);
        });
    }
    m_speed->setMenu(menu);
    // A tool button's own menu is not among its accessible children, and popups are not among the
    // program's windows: read this way, the open menu is found under the button.
    exposeOpenPopover(m_speed, QAccessible::ButtonMenu);
    row->addWidget(m_speed);

    // Undo, Redo and the edit controls: hidden while a GIF portion is being chosen.
    m_editGroup = new QWidget;
    auto* edit = new QHBoxLayout(m_editGroup);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setSpacing(8);
    edit->addWidget(new BarSeparator);
    m_undo = EditorButtons::icon(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"), OrvelButtonSize::sm);
    m_redo = EditorButtons::icon(QStringLiteral("arrow.uturn.forward"), QStringLiteral("Redo"), OrvelButtonSize::sm);
    for (OrvelButton* b : {m_undo, m_redo}) {
        b->setFixedSize(24, 24);
        b->setFocusPolicy(Qt::NoFocus);
        edit->addWidget(b);
    }
    connect(m_undo, &QAbstractButton::clicked, this, [this] { m_state->undo(); });
    connect(m_redo, &QAbstractButton::clicked, this, [this] { m_state->redo(); });
    edit->addWidget(new BarSeparator);

    m_split = EditorButtons::secondary(QStringLiteral("Split"), OrvelButtonSize::sm);
    m_split->setSymbol(QStringLiteral("scissors"));
    m_split->setLabelFont(OrvelTypography::weighted(fonts.caption, QFont::Medium));
    m_split->setToolTip(QStringLiteral("Split at playhead"));
    m_split->setFocusPolicy(Qt::NoFocus);
    // The position is read at the click, not when the button was enabled, so the cut falls where
    // playback stands at that moment.
    connect(m_split, &QAbstractButton::clicked, this, [this] { m_state->split(m_state->playbackPosition()); });
    edit->addWidget(m_split);

    const QColor deleteFill = OrvelColors::withOpacity(OrvelColors::error(), 0.12);
    const QColor addFill = OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.12);
    m_deleteClip = capsule(QStringLiteral("Delete Clip"), QString(), deleteFill, OrvelColors::error());
    m_deleteClip->setToolTip(QStringLiteral("Delete the selected clip"));
    m_deleteClip->setFocusPolicy(Qt::NoFocus);
    connect(m_deleteClip, &QAbstractButton::clicked, this, [this] { m_state->deleteSelectedClip(); });
    edit->addWidget(m_deleteClip);

    m_addLayout = capsule(QStringLiteral("Add layout"), QStringLiteral("plus"), addFill, OrvelColors::interactiveText());
    m_addLayout->setToolTip(QStringLiteral("Start a new layout section at the playhead — change its layout in the sidebar"));
    m_addLayout->setFocusPolicy(Qt::NoFocus);
    connect(m_addLayout, &QAbstractButton::clicked, this, [this] { m_state->addLayoutAtPlayhead(); });
    edit->addWidget(m_addLayout);

    // The label here is only a start value; refresh() replaces it with the one for the current
    // target whenever the button is to be shown.
    m_contextualDelete = capsule(QStringLiteral("Delete layout"), QStringLiteral("trash"), deleteFill, OrvelColors::error());
    m_contextualDelete->setObjectName(QStringLiteral("contextual-delete"));
    m_contextualDelete->setFocusPolicy(Qt::NoFocus);
    connect(m_contextualDelete, &QAbstractButton::clicked, this, [this] { m_state->performContextualDelete(); });
    edit->addWidget(m_contextualDelete);
    row->addWidget(m_editGroup);

    row->addStretch(1);
    // The timeline zoom slider's place, as wide as the slider asks: a narrower one pressed the
    // zoom-in button onto the track's end.
    m_zoomSlot = new QWidget;
    m_zoomSlot->setObjectName(QStringLiteral("timelineZoomSliderSlot"));
    m_zoomSlot->setFixedHeight(24);
    // A fixed policy makes the slot exactly as wide as its layout asks, so it grows with what is
    // put in it and the stretch before it gives up the room.
    m_zoomSlot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    new QHBoxLayout(m_zoomSlot);
    m_zoomSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_zoomSlot);

    // Connected after the widgets exist, because refresh() uses them without null checks. The
    // direct call fills the bar before the first change arrives.
    connect(m_state, &RecordingEditorState::changed, this, &EditorTransportBar::refresh);
    refresh();
}

QString EditorTransportBar::currentTimeText() const
{
    // Returns what the label shows, which is the value as of the last refresh, not a fresh reading
    // of the state.
    return m_current->text();
}

QString EditorTransportBar::totalTimeText() const
{
    return m_total->text();
}

QString EditorTransportBar::speedText() const
{
    return m_speed->text();
}

void EditorTransportBar::refresh()
{
    const RecordingEditorState& s = *m_state;
    const bool playing = s.isPlaying();
    // The symbol and the accessible name both state what a click will do, so they must change
    // together.
    m_play->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), 13);
    m_play->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_play->setContentsMargins(playing ? 0 : 2, 0, 0, 0);

    m_current->setText(RecordingEditorRules::formatPlaybackTime(currentOutputTime(s)));
    m_total->setText(RecordingEditorRules::formatPlaybackTime(s.editedTime().total()));
    m_speed->setText(speedLabel(s.playbackSpeed()));
    // The exact comparison of doubles works for speeds picked here, since the action stores the
    // same number it passes on. A speed outside the list, such as 1.75, leaves no action checked,
    // though the button still shows "1.75x". The menu's section title is not checkable and is
    // skipped.
    for (QAction* action : m_speed->menu()->actions())
        if (action->isCheckable())
            action->setChecked(action->data().toDouble() == s.playbackSpeed());

    m_editGroup->setVisible(!s.gifSelection().has_value());
    m_undo->setEnabled(s.canUndo());
    m_redo->setEnabled(s.canRedo());
    m_split->setEnabled(s.canSplitAtPlayhead());
    // Needs a selected clip and at least two clips, so this button is not offered for the only
    // clip left.
    m_deleteClip->setVisible(s.selectedClipID().has_value() && s.clips().size() >= 2);
    const auto layoutIndex = s.selectedLayoutIndex();
    // Two separate conditions: a selected layout makes the button visible, and the playhead
    // decides whether it can be used. With the playhead where no boundary may go, it stays in view
    // but disabled.
    m_addLayout->setVisible(layoutIndex.has_value());
    m_addLayout->setEnabled(canAddLayoutBoundary(s.playbackPosition(), s.layoutSegments(), s.duration()));
    const auto target = s.contextualDeleteTarget();
    m_contextualDelete->setVisible(target.has_value());
    // Without a target the button is hidden and keeps its old text, which is replaced before it
    // shows again.
    if (target) {
        m_contextualDelete->setText(deleteLabel(target->target));
        m_contextualDelete->setAccessibleName(deleteLabel(target->target));
        m_contextualDelete->setEnabled(target->enabled);
        m_contextualDelete->setToolTip(target->helpText);
        // While the button is disabled, the help text is also given to assistive tools; when
        // enabled, an empty description clears the one left from before.
        m_contextualDelete->setAccessibleDescription(target->enabled ? QString() : target->helpText);
    }
}

} // namespace orvel
