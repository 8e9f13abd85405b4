/*
 * Builds the editor's sidebar and keeps it in step with RecordingEditorState. A stack holds three
 * pages: the zoom inspector slot, the background panel and the scrolling column of sections.
 * Controls write to the state through callbacks, and the state's changed signal brings the result
 * back through refresh(), which picks the page and updates the widgets. Selecting a layout segment
 * takes a separate path, which clears the keyframe selection and then scrolls the column to the
 * layout section.
 */
#include "editor/EditorSidebar.h"

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelSection.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "edit/LayoutPanelView.h"
#include "editor/EditorSidebarRows.h"
#include "editor/EditorSwitch.h"
#include "editor/RecordingEditorState.h"
#include "editor/SidebarSection.h"
#include "editor/SuggestedEditsCard.h"
#include "service/ServiceHosts.h"
#include "stage/StageBackgroundPanel.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvel {

namespace {

QScrollArea* makeScroll(QWidget* content)
{
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget, which turns the content's background filling on.
    content->setAutoFillBackground(false);
    return scroll;
}

// The "Add zoom" pill of the Zoom section's header.
OrvelButton* addPill(const QString& text, const QString& toolTip)
{
    auto* button = new OrvelButton(OrvelButton::Style::pill, text);
    button->setSymbol(QStringLiteral("plus"));
    button->setButtonSize(OrvelButtonSize::sm);
    button->setFill(OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.12));
    button->setTint(OrvelColors::interactiveText());
    button->setLabelFont(OrvelTypography::weighted(OrvelTypography::editor().caption, QFont::Medium));
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Builds all the pages up front, except the background panel itself, which refresh() makes on
// demand. The order of the addWidget calls on m_stack matters: page() and refresh() cast between
// the stack index and Page, so a page added or moved here needs the matching change in the enum.
EditorSidebar::EditorSidebar(RecordingEditorState* state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setFixedWidth(width);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    outer->addWidget(m_stack);

    // The zoom inspector's page: filled by the zoom editing views.
    m_inspectorSlot = new QWidget;
    m_inspectorSlot->setObjectName(QStringLiteral("zoomInspectorSlot"));
    new QVBoxLayout(m_inspectorSlot);
    m_inspectorSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_inspectorSlot);

    // The background panel's page: made when first opened, on the background of that moment.
    // The panel keeps its own 12 points of padding on every side: the page adds none around it.
    auto* backgroundHost = new QWidget;
    new QVBoxLayout(backgroundHost);
    backgroundHost->layout()->setContentsMargins(0, 0, 0, 0);
    m_backgroundScroll = makeScroll(backgroundHost);
    m_stack->addWidget(m_backgroundScroll);

    // The sections.
    auto* sections = new QWidget;
    auto* column = new QVBoxLayout(sections);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    m_suggested = new SuggestedEditsCard;
    m_suggested->setOnToggled([this](bool on) { m_state->setSuggestedEditsEnabled(on); });
    column->addWidget(m_suggested);

    m_audioSection = new SidebarSection(SidebarSection::makeHeader(QStringLiteral("Audio"), QStringLiteral("mic")));
    m_audio = new EditorAudioSection;
    m_audio->onEnhanceAudioChanged = [this](bool on) { m_state->setEnhanceAudio(on); };
    m_audio->onMutedTrackChanged = [this](bool on) {
        // The state offers a toggle here, not a setter. Comparing first means a report of the
        // value it already has does not flip the mute: with the track muted, on = true does
        // nothing and on = false toggles once.
        if (on != m_state->mutedTrack())
            m_state->toggleMute();
    };
    m_audioSection->addContent(m_audio);
    column->addWidget(m_audioSection);

    m_layoutPanel = new LayoutPanelView(m_state->layoutModel());
    m_layoutPanel->setOnOpenBackground([this] { m_state->setShowBackgroundPanel(true); });
    m_layoutSection = m_layoutPanel;
    m_layoutSection->setObjectName(QStringLiteral("layout-section"));
    column->addWidget(m_layoutSection);

    auto* addZoom = addPill(QStringLiteral("Add zoom"), QStringLiteral("Add a zoom at the playhead"));
    connect(addZoom, &QAbstractButton::clicked, this, [this] { m_state->addZoomAtPlayhead(); });
    m_zoomSection = new SidebarSection(
        SidebarSection::makeHeader(QStringLiteral("Zoom"), QStringLiteral("plus.magnifyingglass"), addZoom));
    m_zoomSlot = new QWidget;
    auto* zoomRows = new QVBoxLayout(m_zoomSlot);
    zoomRows->setContentsMargins(0, 0, 0, 0);
    zoomRows->setSpacing(0);
    {
        auto* autoRow = new QWidget;
        auto* row = new QHBoxLayout(autoRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new OrvelLabel(QStringLiteral("Auto zoom"), OrvelTypography::editor().callout,
                                      [] { return OrvelColors::textPrimary(); }));
        row->addStretch(1);
        auto* autoSwitch = new EditorSwitch(QStringLiteral("Auto zoom"));
        autoSwitch->setObjectName(QStringLiteral("autoZoomSwitch"));
        row->addWidget(autoSwitch);
        // clicked comes from the user's action and not from setChecked, so refresh() can set the
        // switch without writing back to the state or adding an undo step.
        connect(autoSwitch, &QAbstractButton::clicked, this, [this](bool on) {
            m_state->asSingleUndoStep([this, on] { m_state->setAutoZoom(on); });
        });
        auto* autoOrvelRow = new OrvelSectionRow(true, autoRow);
        autoOrvelRow->setObjectName(QStringLiteral("autoZoomRow"));
        zoomRows->addWidget(autoOrvelRow);
        auto* clear = new OrvelButton(OrvelButton::Style::pill, QStringLiteral("Clear all zooms"));
        clear->setObjectName(QStringLiteral("clearAllZooms"));
        clear->setSymbol(QStringLiteral("minus.magnifyingglass"));
        clear->setTint(OrvelColors::error());
        clear->setLabelFont(OrvelTypography::editor().callout);
        clear->setContentAlignment(Qt::AlignLeft);
        clear->setHorizontalPadding(0);
        connect(clear, &QAbstractButton::clicked, this, [this] { m_state->clearAllZooms(); });
        zoomRows->addWidget(new OrvelSectionRow(false, clear));
    }
    m_zoomSection->addContent(m_zoomSlot);
    column->addWidget(m_zoomSection);

    m_cursorSection = new SidebarSection(SidebarSection::makeHeader(QStringLiteral("Cursor"), QStringLiteral("cursorarrow")));
    m_cursor = new EditorCursorSection;
    m_cursor->onCursorEffectsChanged = [this](const CursorEffects& effects) { m_state->setCursorEffects(effects); };
    m_cursorSection->addContent(m_cursor);
    column->addWidget(m_cursorSection);
    // The stretch takes the spare height, so the sections stay packed at the top when the column
    // is shorter than the viewport.
    column->addStretch(1);

    m_sectionsScroll = makeScroll(sections);
    m_stack->addWidget(m_sectionsScroll);

    connect(m_state, &RecordingEditorState::changed, this, &EditorSidebar::refresh);
    connect(m_state, &RecordingEditorState::selectionDidChange, this, &EditorSidebar::onSelectionChanged);
    // Records the selection that exists at construction, so that the first selectionDidChange does
    // not mistake it for a new one and scroll.
    m_lastLayoutSelection = m_state->selectedLayoutSegmentID();
    // The signal reports later changes only; this call shows the state as it is now, and needs the
    // widgets above to exist.
    refresh();
}

EditorSidebar::Page EditorSidebar::page() const
{
    return Page(m_stack->currentIndex());
}

// Copies the whole state into the widgets on every change, whatever changed. Since it runs so
// often, the background panel, the chips and the cursor controls are compared first and written
// only when they differ.
void EditorSidebar::refresh()
{
    const RecordingEditorState& s = *m_state;
    const auto& selected = s.selectedKeyframeID();
    // A selected ID may outlive its keyframe, for instance after the keyframe is removed. The
    // inspector opens only when the ID still matches one in the list; otherwise the sections stay
    // up.
    const bool selectionNamesKeyframe = selected && std::any_of(s.keyframes().begin(), s.keyframes().end(),
                                                                [&](const ZoomKeyframe& k) { return k.id == *selected; });
    Page page = Page::sections;
    // The background panel wins over a selected keyframe. With both set, the background page
    // shows, and closing it leads back to the inspector.
    if (selectionNamesKeyframe && !s.showBackgroundPanel())
        page = Page::inspector;
    else if (s.showBackgroundPanel())
        page = Page::background;

    if (page == Page::background) {
        // Each opening starts from the background of that moment (its tab included); while open,
        // an undo or a layout's change reseeds the panel in place.
        if (m_backgroundPanel && this->page() != Page::background) {
            // Deletion waits for the event loop, so the old panel is hidden at once; otherwise it
            // would share the layout with its replacement until then.
            m_backgroundPanel->hide();
            m_backgroundPanel->deleteLater();
            m_backgroundPanel = nullptr;
        }
        if (!m_backgroundPanel) {
            m_backgroundPanel = new StageBackgroundPanel(s.stageBackground(), [this] { m_state->setShowBackgroundPanel(false); },
                                                         ServiceHosts::origin(ServiceHost::media));
            // The panel's edits go to the state through this callback. The guarded pointer makes a
            // call that arrives after the state is gone do nothing.
            m_backgroundPanel->binding = [state = QPointer<RecordingEditorState>(m_state)](const StageBackground& background) {
                if (state)
                    state->setStageBackground(background);
            };
            m_backgroundScroll->widget()->layout()->addWidget(m_backgroundPanel);
        } else if (!(m_backgroundPanel->background() == s.stageBackground())) {
            // Reached only when the state's background differs from the panel's, so a refresh for
            // some other reason leaves the open panel alone.
            m_backgroundPanel->setBackground(s.stageBackground());
        }
    }
    // Switching comes after the background block, which reads this->page() to learn which page was
    // showing before. Switched earlier, each opening would look like a panel already open and
    // would keep the old one.
    m_stack->setCurrentIndex(int(page));

    // Suggested edits.
    m_suggested->setOn(s.suggestedEditsEnabled());
    // The chips are listed only while the card's switch is on.
    std::vector<EnhancementChipInfo> chips;
    for (const auto& chip : s.suggestedEditsEnabled() ? s.suggestedEditChips() : std::vector<RecordingEditorState::SuggestedEditChip>{}) {
        const QString id = chip.id;
        // The toggle waits for the next turn of the event loop, so the chip's callback has
        // returned before any refresh caused by the toggle can replace the chip list. The id is
        // captured by value because the loop variable is gone by then.
        chips.push_back({chip.id, chip.label, chip.systemImage, chip.isOn,
                         [this, id] { QTimer::singleShot(0, this, [this, id] { m_state->toggleSuggestedEditChip(id); }); }});
    }
    // Counts are compared first, which keeps chip(i) in range. If three chips are shown and the
    // switch goes off, the new list is empty, 0 differs from 3, and the card is cleared. Each
    // callback depends only on its id, so chips that match keep working callbacks.
    bool chipsSame = int(chips.size()) == m_suggested->chipCount();
    for (int i = 0; chipsSame && i < int(chips.size()); ++i) {
        const EnhancementChipInfo& shown = m_suggested->chip(i)->info();
        chipsSame = shown.id == chips[i].id && shown.label == chips[i].label && shown.isOn == chips[i].isOn;
    }
    if (!chipsSame)
        m_suggested->setChips(std::move(chips));

    // Audio.
    m_audioSection->setVisible(s.recordingHasAudio());
    m_audio->setState({s.enhanceAvailable(), s.enhanceDeclinedNoSpeech(), s.enhanceAudio(), s.enhancePreviewRendering(),
                       s.mutedTrack()});

    // Layout.
    m_layoutSection->setVisible(s.layoutLaneVisible());
    // The panel gets its values only while the lane shows. When the lane returns, this same pass
    // fills them all in again, so nothing stale is painted.
    if (s.layoutLaneVisible()) {
        m_layoutPanel->setDuration(s.duration());
        m_layoutPanel->setPlaybackPosition(s.playbackPosition());
        m_layoutPanel->setCanvasSize(SizeD{s.canvasRect().width, s.canvasRect().height});
        m_layoutPanel->setHasCamera(s.previewHasCameraLayer());
        m_layoutPanel->setHasRecordedCameraBubble(s.recordingHasCameraBubble());
        m_layoutPanel->setBackground(s.stageBackground());
    }

    // Zoom.
    if (auto* autoSwitch = m_zoomSlot->findChild<EditorSwitch*>(QStringLiteral("autoZoomSwitch")))
        autoSwitch->setChecked(s.hasAutoKeyframes());
    if (auto* autoRow = m_zoomSlot->findChild<QWidget*>(QStringLiteral("autoZoomRow"))) {
        const bool available = s.autoZoomAvailable();
        autoRow->setEnabled(available);
        autoRow->setToolTip(available
            ? QStringLiteral("Show or hide the zooms generated from your clicks and typing during recording")
            : QStringLiteral("No zooms were generated for this recording — auto zooms come from your clicks and typing while recording the screen"));
        if (!available) {
            // The fade is made once per disabled spell, not on every refresh.
            if (!autoRow->graphicsEffect()) {
                auto* fade = new QGraphicsOpacityEffect(autoRow);
                fade->setOpacity(OrvelHighlight::disabledOpacity);
                autoRow->setGraphicsEffect(fade);
            }
        } else {
            // Passing null removes the effect and deletes it, since the widget owns it.
            autoRow->setGraphicsEffect(nullptr);
        }
    }
    if (auto* clear = m_zoomSlot->findChild<QWidget*>(QStringLiteral("clearAllZooms")))
        clear->setEnabled(!s.keyframes().empty());

    // Cursor.
    m_cursorSection->setVisible(s.cursorReplayReady());
    if (!(m_cursor->cursorEffects() == s.cursorEffects()))
        m_cursor->setCursorEffects(s.cursorEffects());
}

// Reacts only when the layout segment selection itself moves, as the signal also covers keyframe
// selection. The new value is stored before the drag check, so a selection made during a boundary
// drag is not taken for a fresh one when the drag ends.
void EditorSidebar::onSelectionChanged()
{
    const auto now = m_state->selectedLayoutSegmentID();
    if (now == m_lastLayoutSelection)
        return;
    m_lastLayoutSelection = now;
    if (!now || m_state->layoutBoundaryDragging())
        return;
    // A selected keyframe would keep the inspector page up, and scrollToLayoutSection gives up on
    // any page but the sections. Should this call raise selectionDidChange again, the nested run
    // finds the layout selection unchanged and returns.
    m_state->setSelectedKeyframeID(std::nullopt);
    // Scrolling a turn later lets the page switch and any relayout happen before the section's
    // position is read.
    QTimer::singleShot(0, this, &EditorSidebar::scrollToLayoutSection);
}

void EditorSidebar::scrollToLayoutSection()
{
    // Checked here and not when the scroll was queued, because the page or the lane may have
    // changed in between.
    if (m_layoutSection->isHidden() || page() != Page::sections)
        return;
    QScrollBar* bar = m_sectionsScroll->verticalScrollBar();
    // The section is a direct child of the scrolled widget, so its y is already a scroll value. It
    // is capped at the end of the range: y 620 with a maximum of 400 scrolls to 400, and content
    // that fits has a maximum of 0.
    const int target = std::min(bar->maximum(), m_layoutSection->y());
    // Animated over 0.25 s, ease-in-out.
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    QPointer<QScrollBar> guard(bar);
    connect(animation, &QVariantAnimation::valueChanged, this, [guard](const QVariant& v) {
        if (guard)
            guard->setValue(v.toInt());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace orvel
