/*
 * Builds the rows of two sidebar sections, audio and cursor, and keeps them in step with a value
 * each section holds. Data goes in a circle: a click calls the owner's callback, and the owner
 * answers through setState() or setCursorEffects(), which stores the value and then sets switches
 * and row visibility from it. Both constructors end with that same setter, so the widgets match
 * the default value before an owner has passed anything in. The cursor section also works without
 * a callback, by applying the change to itself.
 */
#include "editor/EditorSidebarRows.h"

#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelSection.h"
#include "design/OrvelTypography.h"
#include "editor/EditorSpinner.h"
#include "editor/EditorSwitch.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvel {

namespace {

// A row's content: its text, a flexible space and the trailing controls.
QWidget* rowContent(const QString& text, std::initializer_list<QWidget*> trailing)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new OrvelLabel(text, OrvelTypography::editor().callout, [] { return OrvelColors::textPrimary(); }),
                   0, Qt::AlignVCenter);
    // The stretch takes the spare width, which holds the trailing controls at the far edge. A
    // hidden control takes no room, so the switch stays put while the spinner before it comes and
    // goes.
    row->addStretch(1);
    for (QWidget* w : trailing)
        row->addWidget(w, 0, Qt::AlignVCenter);
    return content;
}

} // namespace

EditorAudioSection::EditorAudioSection(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_enhanceSpinner = new EditorSpinner(14);
    m_enhanceSpinner->setToolTip(QStringLiteral("Preparing enhanced audio preview…"));
    // EditorSpinner makes itself transparent to the mouse; that is undone here, since a widget the
    // mouse passes through would not show its tooltip.
    m_enhanceSpinner->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_enhanceSwitch = new EditorSwitch(QStringLiteral("Speech Enhancement"));
    m_enhanceSwitch->setToolTip(QStringLiteral(
        "Removes background noise and levels volume — hear it in the preview, applied when you apply edits"));
    m_enhanceRow = new OrvelSectionRow(true, rowContent(QStringLiteral("Speech Enhancement"), {m_enhanceSpinner, m_enhanceSwitch}));
    column->addWidget(m_enhanceRow);

    auto* note = new OrvelLabel(QStringLiteral("No speech found to enhance"), OrvelTypography::editor().caption,
                                [] { return OrvelColors::textSecondary(); });
    m_noSpeechRow = new OrvelSectionRow(true, note);
    column->addWidget(m_noSpeechRow);

    m_muteSwitch = new EditorSwitch(QStringLiteral("Mute"));
    // Kept as a member so that setState() can put the tooltip on the whole row, not just on the
    // switch.
    m_muteRowContent = rowContent(QStringLiteral("Mute"), {m_muteSwitch});
    column->addWidget(new OrvelSectionRow(false, m_muteRowContent));

    // Listens to clicked, which setChecked() does not emit, so setState() cannot call the owner
    // back in a loop. With no callback set, a click moves the switch but leaves m_state as it was.
    connect(m_enhanceSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        if (onEnhanceAudioChanged)
            onEnhanceAudioChanged(on);
    });
    connect(m_muteSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        if (onMutedTrackChanged)
            onMutedTrackChanged(on);
    });
    setState(m_state);
}

void EditorAudioSection::setState(const State& state)
{
    // Stored first: the visibility and tooltip helpers below read m_state, not the argument.
    m_state = state;
    m_enhanceRow->setVisible(showsEnhanceSwitch());
    m_noSpeechRow->setVisible(showsNoSpeechNote());
    m_enhanceSpinner->setVisible(state.enhancePreviewRendering);
    m_enhanceSwitch->setChecked(state.enhanceAudio);
    m_muteSwitch->setChecked(state.mutedTrack);
    m_muteSwitch->setToolTip(muteToolTip());
    m_muteRowContent->setToolTip(muteToolTip());
}

bool EditorAudioSection::showsEnhanceSwitch() const
{
    return m_state.enhanceAvailable;
}

bool EditorAudioSection::showsNoSpeechNote() const
{
    // Availability wins: if both flags are set, the switch shows and the note does not. If neither
    // is set, both rows are hidden and Mute is left alone.
    return !m_state.enhanceAvailable && m_state.enhanceDeclinedNoSpeech;
}

QString EditorAudioSection::muteToolTip() const
{
    return m_state.mutedTrack ? QStringLiteral("Audio will be removed on apply")
                              : QStringLiteral("Mute audio in the exported video");
}

EditorCursorSection::EditorCursorSection(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_enabled = new EditorSwitch(QStringLiteral("Cursor Effects"));
    m_enabledRow = new OrvelSectionRow(true, rowContent(QStringLiteral("Cursor Effects"), {m_enabled}));
    column->addWidget(m_enabledRow);

    // The three dependent rows share one container, so a single setVisible() shows or hides them
    // together.
    m_dependent = new QWidget;
    auto* dependent = new QVBoxLayout(m_dependent);
    dependent->setContentsMargins(0, 0, 0, 0);
    dependent->setSpacing(0);
    m_big = new EditorSwitch(QStringLiteral("Big Cursor"));
    m_highlight = new EditorSwitch(QStringLiteral("Highlight Clicks"));
    m_smooth = new EditorSwitch(QStringLiteral("Smooth Movement"));
    dependent->addWidget(new OrvelSectionRow(true, rowContent(QStringLiteral("Big Cursor"), {m_big})));
    dependent->addWidget(new OrvelSectionRow(true, rowContent(QStringLiteral("Highlight Clicks"), {m_highlight})));
    dependent->addWidget(new OrvelSectionRow(false, rowContent(QStringLiteral("Smooth Movement"), {m_smooth})));
    column->addWidget(m_dependent);

    connect(m_enabled, &QAbstractButton::clicked, this, [this](bool on) {
        CursorEffects e = m_effects;
        e.enabled = on;
        report(e);
    });
    connect(m_big, &QAbstractButton::clicked, this, [this](bool on) { report(withBigCursor(m_effects, on)); });
    connect(m_highlight, &QAbstractButton::clicked, this, [this](bool on) {
        CursorEffects e = m_effects;
        e.highlightClicks = on;
        report(e);
    });
    connect(m_smooth, &QAbstractButton::clicked, this, [this](bool on) {
        CursorEffects e = m_effects;
        e.smoothMovement = on;
        report(e);
    });
    setCursorEffects(m_effects);
}

CursorEffects EditorCursorSection::withBigCursor(CursorEffects effects, bool on)
{
    // Only the two sizes are written, so a value in between is lost on a click: 2.5 reads as on,
    // switching off writes 1, and switching on again writes 3, not 2.5.
    effects.size = on ? 3.0 : 1.0;
    return effects;
}

void EditorCursorSection::report(const CursorEffects& effects)
{
    // With a callback, m_effects keeps its old value until the owner calls setCursorEffects(); a
    // further click before then starts from that old value and would drop the first change.
    if (onCursorEffectsChanged)
        onCursorEffectsChanged(effects);
    else
        setCursorEffects(effects);
}

void EditorCursorSection::setCursorEffects(const CursorEffects& effects)
{
    m_effects = effects;
    m_enabled->setChecked(effects.enabled);
    // With the effects off this is the last visible row, so its divider goes together with the
    // rows it separates.
    m_enabledRow->setShowDivider(effects.enabled);
    m_dependent->setVisible(effects.enabled);
    m_big->setChecked(bigCursorOn(effects));
    m_highlight->setChecked(effects.highlightClicks);
    m_smooth->setChecked(effects.smoothMovement);
}

bool EditorCursorSection::showsDependentRows() const
{
    return m_effects.enabled;
}

} // namespace orvel
