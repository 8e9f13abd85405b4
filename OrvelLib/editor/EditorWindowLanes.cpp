/*
 * Builds the controls of the editor window and binds them to the editor state, the preview and the
 * upload services. Commands run from a control through its closures into the state, the view, the
 * GIF export or the preview. Results come back when a signal makes refreshTimeline or refreshBars
 * hand the controls a complete new set of inputs. The constructor creates the widgets before it
 * connects the state's general change signal, because that handler uses them without null checks.
 * A preview can be attached later, so the paths that use one check for it first.
 */
#include "editor/EditorWindowLanes.h"

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "edit/LayoutPanelView.h"
#include "editor/ApplyEditsOverlay.h"
#include "editor/ClipAudioPopover.h"  // the timeline header keeps a QPointer to one
#include "editor/EditorGifExport.h"
#include "editor/EditorPreview.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorToastChrome.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/RecordingEditorState.h"
#include "editor/RecordingEditorView.h"
#include "editor/RecordingTimelineView.h"
#include "editor/ZoomEditingConnector.h"
#include "editor/ZoomInspectorView.h"
#include "upload/UploadManager.h"

#include <QLayout>
#include <QMessageBox>  // the bottom bar's header keeps a QPointer to one

#include "editor/RecordingEditorBottomBar.h"

#include <algorithm>

namespace orvel {

namespace {

// The layout is created once, without margins or spacing, so the content reaches the slot's edges;
// a slot that already has a layout keeps it and gets the content appended. Adding a widget to the
// layout also makes the slot its parent, which gives an owner to the widgets created here without
// one.
void fill(QWidget* slot, QWidget* content)
{
    if (!slot->layout()) {
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    slot->layout()->addWidget(content);
}

} // namespace

// Binds the services to the shared managers. streamingProgress and observeStreaming stay empty
// here, and their users test for that before calling.
EditorWindowLanes::Services EditorWindowLanes::Services::live()
{
    Services s;
    s.uploadTask = [](const QString& url) { return UploadManager::shared().uploadTask(url); };
    // Passing context to connect ties both connections to that object: Qt drops them when it is
    // destroyed, so changed does not run for a receiver that is gone.
    s.observeUploads = [](QObject* context, std::function<void()> changed) {
        auto& queue = UploadManager::shared();
        QObject::connect(&queue, &UploadManager::uploadQueueChanged, context, changed);
        QObject::connect(&queue, &UploadManager::currentUploadChanged, context, changed);
    };
    s.session = &TavimoAuthManager::shared();
    s.oauth = &OAuthManager::shared();
    return s;
}

// Adds up the overlap of the range with each clip, in source seconds. For a range of 5 to 15 and
// clips 0 to 8 and 12 to 20, the overlaps are 8 - 5 = 3 and 15 - 12 = 3, so the result is 6. A
// clip wholly outside the range would give a negative length, which the max with 0 turns into
// nothing. No clips give 0.
double EditorWindowLanes::keptSeconds(const std::pair<double, double>& range, const std::vector<EditIntent::Clip>& clips)
{
    double kept = 0;
    for (const EditIntent::Clip& c : clips)
        kept += std::max(0.0, std::min(range.second, c.sourceEnd) - std::max(range.first, c.sourceStart));
    return kept;
}

// The panel becomes the QObject parent and so owns this object; the state, the view and the GIF
// export are borrowed from it as plain pointers.
EditorWindowLanes::EditorWindowLanes(RecordingEditorPanel* panel, Services services)
    : QObject(panel), m_panel(panel), m_state(panel->state()), m_view(panel->view()), m_gifExport(panel->gifExport()),
      m_services(std::move(services))
{
    // Starts from the selection the state already has, so one made earlier does not count as new
    // at the first notice.
    m_seen = {m_state->selectedClipID(), m_state->selectedKeyframeID(), m_state->selectedLayoutSegmentID(),
              m_state->gifSelection().has_value()};

    connectTimeline();
    connectZoomSlider();
    connectZoomInspector();
    connectToast();
    connectBottomBar();
    connectStatusChip();
    connectSelection();
    connectUploads();
    refreshBars();

    connect(m_state, &RecordingEditorState::changed, this, [this] {
        refreshTimeline();
        refreshBars();
        // A GIF range opens where the timeline can show it, however far it is zoomed in.
        const auto& range = m_state->gifSelection();
        // Reveals only on the step from no range to a range, so later changes to its edges do not
        // move the timeline again. A range of 10 to 20 reveals 15.
        if (range && !m_seen.gifSelection)
            m_timeline->revealTime((range->first + range->second) / 2);
        // Updated on each notice, so clearing the range makes the next one count as newly opened.
        m_seen.gifSelection = range.has_value();
    });
}

// Closures that only issue state commands capture the state pointer. Those that seek or reach the
// preview capture this, because the preview can be attached or replaced after the timeline is
// built.
void EditorWindowLanes::connectTimeline()
{
    RecordingEditorState* state = m_state;
    m_timeline = new RecordingTimelineView;
    RecordingTimelineView::Bindings b;
    b.trimStart = {[state] { return state->firstClipSourceStart(); }, [state](double t) { state->setTrimStart(t); }};
    b.trimEnd = {[state] { return state->lastClipSourceEnd(); }, [state](double t) { state->setTrimEnd(t); }};
    b.selectedClipID = {[state] { return state->selectedClipID(); },
                        [state](std::optional<QUuid> id) { state->setSelectedClipID(std::move(id)); }};
    b.gifSelection = {[state] { return state->gifSelection(); },
                      [state](std::optional<GifRange> range) { state->setGifSelection(std::move(range)); }};
    b.timelineZoom = {[state] { return state->timelineZoom(); }, [state](double z) { state->setTimelineZoom(z); }};
    b.keyframes = {[state] { return state->keyframes(); },
                   [state](std::vector<ZoomKeyframe> k) { state->setKeyframes(std::move(k)); }};
    m_timeline->setBindings(std::move(b));

    RecordingTimelineView::Closures c;
    c.onSplitAt = [state](double t) { state->split(t); };
    c.onTrimInteriorEdge = [state](const QUuid& id, bool leading, double t) { state->trimInteriorEdge(id, leading, t); };
    c.onTrimInteriorEdgeEnded = [state] { state->endInteriorTrim(); };
    c.onTrimDragBegan = [state] { state->setTrimDragActive(true); };
    c.onTrimDragEnded = [state] { state->setTrimDragActive(false); };
    c.onReorderClips = [state](const std::vector<QUuid>& ids) { state->reorderClips(ids); };
    c.onToggleClipMute = [state](const QUuid& id) { state->toggleClipMute(id); };
    c.onSetClipVolume = [state](const QUuid& id, double v) { state->setClipVolume(id, v); };
    c.onSeek = [this](double t) { seek(t); };
    c.onDeleteLayout = [state](const std::string& id) { state->deleteLayoutSegment(id); };
    c.onLayoutBoundaryDragBegan = [state] { state->setLayoutBoundaryDragging(true); };
    c.onLayoutBoundaryDragEnded = [this] {
        // The flag is cleared before the preview is told, so a preview that reads it finds the
        // drag already over.
        m_state->setLayoutBoundaryDragging(false);
        if (m_preview)
            m_preview->layoutBoundaryDragEnded();
    };
    // A compact zoom bar widens the timeline around its zoom: playback stops there.
    c.onRevealZoom = [this] { pausePreview(); };
    m_timeline->setClosures(std::move(c));
    m_timeline->setLayoutModel(state->layoutModel());
    // Called directly because the constructor has not connected the state's change signal yet.
    refreshTimeline();
    // The lane reads the state directly; it is built once the timeline's inputs are in place. Its
    // compact bar shows the zoom in the preview as well: the playhead goes to the zoom's middle.
    ZoomEditingConnector::installLane(state, m_timeline, [this](double t) { seek(t); });
    fill(m_view->timelineSlot(), m_timeline);
}

// The slider's upper limit depends on the recording's duration, so it is computed here and again
// whenever factsDidChange fires. The slider reads its value from the state through the zoom
// getter, and refreshTimeline calls refresh() to keep it in step when the zoom is changed
// elsewhere.
void EditorWindowLanes::connectZoomSlider()
{
    RecordingEditorState* state = m_state;
    m_zoomSlider = new TimelineZoomSlider(EditorTransportBar::zoomSliderMaxZoom(state->duration()));
    m_zoomSlider->zoom = [state] { return state->timelineZoom(); };
    m_zoomSlider->setZoom = [state](double z) { state->setTimelineZoom(z); };
    m_zoomSlider->refresh();
    fill(m_view->transportBar()->zoomSliderSlot(), m_zoomSlider);
    connect(state, &RecordingEditorState::factsDidChange, this,
            [this] { m_zoomSlider->setMaxZoom(EditorTransportBar::zoomSliderMaxZoom(m_state->duration())); });
}

// Seeks from the inspector take the same path as the timeline's, so they also work before the
// preview has a player.
void EditorWindowLanes::connectZoomInspector()
{
    m_inspector = ZoomEditingConnector::makeInspector(m_state, [this](double t) { seek(t); });
    fill(m_view->sidebar()->inspectorSlot(), m_inspector);
}

// Hands over a factory instead of a widget: each toast is built on request with its own item,
// callbacks and parent.
void EditorWindowLanes::connectToast()
{
    m_view->toastChrome()->setMakeToast(
        [](const EditorToastItem& item, std::function<void()> onUndo, std::function<void()> onDismiss, QWidget* parent) {
            auto* toast = new EditorToast(parent);
            toast->onUndo = std::move(onUndo);
            toast->onDismiss = std::move(onDismiss);
            // The toast is told only whether an undo exists; running it is left to the onUndo
            // callback.
            toast->setItem({item.id, item.message, item.undo.has_value()});
            return static_cast<QWidget*>(toast);
        });
}

// Edit commands go straight to the state. The view and the GIF export are held through QPointer,
// which turns null when its object is destroyed, so a late click then does nothing.
void EditorWindowLanes::connectBottomBar()
{
    RecordingEditorState* state = m_state;
    m_bottomBar = new RecordingEditorBottomBar(m_services.session, m_services.oauth);
    RecordingEditorBottomBar::Closures bc;
    QPointer<RecordingEditorView> view(m_view);
    bc.onChangeVisibility = [view](ShareLinkVisibility v) {
        if (view)
            view->changeShareLinkVisibility(v);
    };
    bc.onApplyEdits = [state] { state->applyEdits(); };
    bc.onResetEdits = [state] { state->resetEdits(); };
    bc.onDiscard = [state] { state->discard(); };
    bc.onRerecord = [state] { state->rerecord(); };
    bc.onRestore = [state] { state->restoreOriginal(); };
    // Asked for when the menu opens; the bar gets the state's canRestore() through refreshBars.
    bc.onOpenDeleteMenu = [state] { state->loadCanRestore(); };
    QPointer<EditorGifExport> gif(m_gifExport);
    bc.onSelectGifPortion = [gif] {
        if (gif)
            gif->selectGifPortion();
    };
    bc.onCancelGifSelection = [gif] {
        if (gif)
            gif->cancelGifSelection();
    };
    bc.onExportGifPortion = [gif](GifExportDelivery delivery, bool applyFirst) {
        // The bar and the exporter have separate delivery enums; whatever is not copyToClipboard
        // becomes saveFile.
        if (gif)
            gif->exportGifPortion(delivery == GifExportDelivery::copyToClipboard ? EditorGifExport::Delivery::copyToClipboard
                                                                                 : EditorGifExport::Delivery::saveFile,
                                  applyFirst);
    };
    m_bottomBar->setClosures(std::move(bc));
    fill(m_view->bottomBarSlot(), m_bottomBar);
    // The share link is read from the view, not the state, so its changes need their own route to
    // refreshBars.
    connect(m_view, &RecordingEditorView::shareLinkChanged, this, &EditorWindowLanes::refreshBars);
}

void EditorWindowLanes::connectStatusChip()
{
    m_chip = new EditorStatusChip;
    if (QLayout* layout = m_panel->statusChipSlot()->layout())
        layout->addWidget(m_chip);
    else
        fill(m_panel->statusChipSlot(), m_chip);
    // The session is optional: without one there are no sign-in signals to follow, and refreshBars
    // reports signed out with no account.
    if (m_services.session) {
        connect(m_services.session, &TavimoAuthManager::isAuthenticatedChanged, this, &EditorWindowLanes::refreshBars);
        connect(m_services.session, &TavimoAuthManager::accountURLChanged, this, &EditorWindowLanes::refreshBars);
    }
    if (m_services.observeStreaming)
        m_services.observeStreaming(this, [this] { refreshBars(); });
}

void EditorWindowLanes::connectSelection()
{
    // At most one timeline selection: a clip, a zoom or a layout section. Selecting one clears
    // the others, so Delete acts on what was clicked last; clearing one changes nothing.
    connect(m_state, &RecordingEditorState::selectionDidChange, this, [this] {
        RecordingEditorState* s = m_state;
        // An ID is new only when it is set and differs from the last one seen. A cleared selection
        // therefore raises none of these three flags, and no branch below runs for it.
        const bool clipNew = s->selectedClipID() && s->selectedClipID() != m_seen.clip;
        const bool keyframeNew = s->selectedKeyframeID() && s->selectedKeyframeID() != m_seen.keyframe;
        const bool layoutNew = s->selectedLayoutSegmentID() && s->selectedLayoutSegmentID() != m_seen.layout;
        // Unlike layoutNew, this is also true when the section is cleared, so the preview hears of
        // a deselection too.
        const bool layoutChanged = s->selectedLayoutSegmentID() != m_seen.layout;
        // Stored before the setters below run, because changing the selection there can bring this
        // handler in again. The nested call must find the clicked item already seen, or it would
        // take it for new a second time.
        m_seen.clip = s->selectedClipID();
        m_seen.keyframe = s->selectedKeyframeID();
        m_seen.layout = s->selectedLayoutSegmentID();
        // If several are new in one notice, the clip wins over the zoom and the zoom over the
        // layout section.
        if (clipNew) {
            s->setSelectedKeyframeID(std::nullopt);
            s->setSelectedLayoutSegmentID(std::nullopt);
        } else if (keyframeNew) {
            s->setSelectedClipID(std::nullopt);
            s->setSelectedLayoutSegmentID(std::nullopt);
        } else if (layoutNew) {
            s->setSelectedClipID(std::nullopt);
            s->setSelectedKeyframeID(std::nullopt);
        }
        // A layout section chosen away from the playhead brings the playhead into it.
        if (layoutChanged && m_preview) {
            // Read again after the branches above, which may just have cleared it; the preview
            // then gets nullopt.
            const auto id = s->selectedLayoutSegmentID();
            m_preview->selectedLayoutSegmentChanged(id ? std::optional<QString>(QString::fromStdString(*id)) : std::nullopt,
                                                    s->layoutBoundaryDragging());
        }
    });
    // A layout chosen in the sidebar is shown: the playhead goes where the preview has it.
    connect(m_view->sidebar()->layoutPanel(), &LayoutPanelView::layoutChosen, this, [this](const QString& id) {
        if (m_preview)
            m_preview->layoutChosen(id);
    });
}

// One handler serves both queue changes and the start or end of an apply, since the bars and the
// GIF export depend on both.
void EditorWindowLanes::connectUploads()
{
    auto changed = [this] {
        refreshBars();
        // A local bake ends by leaving the queue: the GIF waiting on the apply must see it start.
        if (m_gifExport && m_services.uploadTask)
            m_gifExport->noteBakeTask(m_services.uploadTask(m_state->videoURL()));
    };
    if (m_services.observeUploads)
        m_services.observeUploads(this, changed);
    connect(m_state, &RecordingEditorState::isApplyingEditsChanged, this, changed);
}

// Attaching the same preview again does not connect its signal twice. Passing null detaches it,
// and seeks then go to the state. The timeline is refreshed in each case to pick up the current
// filmstrip source.
void EditorWindowLanes::attachPreview(EditorPreview* preview)
{
    if (preview != m_preview) {
        m_preview = preview;
        if (preview)
            connectPreviewFollows();
    }
    refreshTimeline();
}

void EditorWindowLanes::connectPreviewFollows()
{
    connect(m_preview, &EditorPreview::filmstripSourceChanged, this, &EditorWindowLanes::refreshTimeline);
}

// An attached preview is not enough: it must have a player to take the seek. Otherwise seekTarget
// turns the requested source time into the position that is stored in the state.
void EditorWindowLanes::seek(double sourceTime)
{
    if (m_preview && m_preview->player()) {
        m_preview->seekToSourceTime(sourceTime);
        return;
    }
    // No player yet: the playhead still follows the gesture.
    m_state->setPlaybackPosition(m_state->seekTarget(sourceTime));
}

void EditorWindowLanes::pausePreview()
{
    if (m_preview)
        m_preview->revealZoom();
    // Cleared even with no preview attached, so the state does not rely on the preview to stop.
    m_state->setIsPlaying(false);
}

// Builds the inputs from scratch on each call, so a caller need not know which value changed.
void EditorWindowLanes::refreshTimeline()
{
    const RecordingEditorState& s = *m_state;
    RecordingTimelineView::Inputs in;
    in.videoURL = s.videoURL();
    in.duration = s.duration();
    in.domain = s.timelineDomain();
    in.clips = s.clips();
    in.playbackPosition = s.playbackPosition();
    in.playbackClipID = s.playbackClipID();
    in.isPlaying = s.isPlaying();
    in.showAutoZoomBars = true;
    in.waveform = s.waveform();
    in.layoutLaneVisible = s.layoutLaneVisible();
    // Without a preview the filmstrip source keeps its default value.
    if (m_preview)
        in.filmstripSource = m_preview->filmstripSource();
    m_timeline->setInputs(std::move(in));
    // Null during the first call, which connectTimeline makes before the slider exists.
    if (m_zoomSlider)
        m_zoomSlider->refresh();
}

// Feeds the bottom bar and the status chip from one reading of the task and the session, so the
// two agree on them. It uses both widgets unchecked and must not run before connectBottomBar and
// connectStatusChip.
void EditorWindowLanes::refreshBars()
{
    const RecordingEditorState& s = *m_state;
    const std::optional<UploadTask> task = m_services.uploadTask ? m_services.uploadTask(s.videoURL()) : std::nullopt;
    const bool signedIn = m_services.session && m_services.session->isAuthenticated();
    const std::optional<QString> account = m_services.session ? m_services.session->accountURL() : std::nullopt;
    const std::optional<QString> hashedId = s.hostedHashedId();
    // A task that carries no edits leaves this false, even while it is uploading.
    const bool updating = task && task->carriesEdits();

    RecordingEditorBottomBar::Inputs in;
    // With no task the share state keeps its default.
    if (task)
        in.shareState = task->state;
    in.hashedId = hashedId;
    in.accountURL = account;
    in.shareLink = m_view->shareLink();
    in.shareLinkUnavailable = m_view->shareLinkUnavailable();
    in.hasEdits = s.hasEdits();
    in.isUpdating = updating;
    in.isAuthenticated = signedIn;
    in.willUploadOnApply = s.willUploadOnApply();
    // Follows from the state's hosted ID alone, whether or not the queue has a task.
    in.hasRemoteMedia = hashedId.has_value();
    in.gifSelectionMode = s.gifSelection().has_value();
    // Only the parts the clips keep are counted, so a range across a cut reports less than its end
    // minus its start.
    if (const auto& range = s.gifSelection())
        in.gifSelectionSeconds = keptSeconds(*range, s.clips());
    in.canRestore = s.canRestore();
    m_bottomBar->setInputs(std::move(in));

    EditorStatusTexts::Inputs chip;
    if (task) {
        chip.shareState = task->state;
        chip.uploadProgress = task->progress;
    }
    if (m_services.streamingProgress)
        chip.streamingProgress = m_services.streamingProgress(s.videoURL());
    // The chip has its own edits test in the state, separate from the hasEdits() given to the bar.
    chip.hasEdits = s.chipHasEdits();
    chip.isUpdating = updating;
    chip.isAuthenticated = signedIn;
    // The manage page of the hosted media the queue knows for this recording: its own, or the one
    // it replaces; a recording the queue has no task for links nowhere.
    const std::optional<QString> taskHashedId =
        task ? (task->tavimoHashedId ? task->tavimoHashedId : task->swapTargetHashedId) : std::nullopt;
    // Built from the task's ID, not from the state's hosted ID that the bar receives, so the two
    // can differ.
    chip.manageURL = ApplyEditsOverlay::manageMediaURL(taskHashedId, account, std::nullopt);
    m_chip->setInputs(std::move(chip));
}

} // namespace orvel
