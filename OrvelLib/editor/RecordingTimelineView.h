#pragma once

#include "design/OrvelMotion.h"
#include "edit/EditIntent.h"
#include "edit/TimelineDomain.h"
#include "editor/ClipAudioPopover.h"
#include "editor/FilmstripThumbnails.h"
#include "editor/TimelineGeometry.h"
#include "render/WaveformGenerator.h"
#include "edit/ZoomModel.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAccessibleInterface;
class QScrollArea;

namespace orvel {

class LayoutSegmentsModel;
class LayoutTrackView;
class ZoomKeyframeTrackView;

// A value owned by someone else: read through get, written through set.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
    T value() const { return get ? get() : T {}; }
    void write(T v) const
    {
        if (set)
            set(std::move(v));
    }
};

using GifRange = std::pair<double, double>;

// The editor's timeline: the clips as filmstrip tiles with their sound, outer and seam trim
// handles, the playhead, an optional GIF range, the layout lane and a place for the zoom lane,
// in a horizontally scrolling, zoomable strip. It owns no edit: it draws what the editor hands
// it, writes back only through the bindings and reports every other gesture through the
// closures. Main thread only.
class RecordingTimelineView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString videoURL;
        double duration = 0;
        std::optional<TimelineDomain> domain;
        std::vector<EditIntent::Clip> clips;
        double playbackPosition = 0;
        std::optional<QUuid> playbackClipID;
        bool isPlaying = false;
        bool showAutoZoomBars = false;
        std::optional<Waveform> waveform;
        bool layoutLaneVisible = false;
        std::optional<FilmstripRenderSource> filmstripSource;
    };

    struct Bindings {
        Binding<double> trimStart;
        Binding<double> trimEnd;
        Binding<std::optional<QUuid>> selectedClipID;
        Binding<std::optional<GifRange>> gifSelection;
        Binding<double> timelineZoom;
        Binding<std::vector<ZoomKeyframe>> keyframes;
    };

    // What the timeline reports; it relies on no result.
    struct Closures {
        std::function<void(double)> onSplitAt; // kept for the editor, never called here
        std::function<void(const QUuid&, bool, double)> onTrimInteriorEdge;
        std::function<void()> onTrimInteriorEdgeEnded;
        // A drag of the first clip's leading or the last clip's trailing handle begins and ends.
        std::function<void()> onTrimDragBegan;
        std::function<void()> onTrimDragEnded;
        std::function<void(const std::vector<QUuid>&)> onReorderClips;
        std::function<void(const QUuid&)> onToggleClipMute;
        std::function<void(const QUuid&, double)> onSetClipVolume;
        std::function<void(double)> onSeek;
        // Handed to the layout lane.
        std::function<void(const std::string&)> onDeleteLayout;
        std::function<void()> onLayoutBoundaryDragBegan;
        std::function<void()> onLayoutBoundaryDragEnded;
        std::function<void()> onRevealZoom;
    };

    explicit RecordingTimelineView(QWidget* parent = nullptr);
    ~RecordingTimelineView() override;

    void setBindings(Bindings bindings);
    void setClosures(Closures closures);
    // The editor's state changed: new inputs, and the bindings are read again.
    void setInputs(Inputs inputs);
    // The bindings changed without new inputs.
    void refresh();

    // The layout lane edits the editor's layout list and selection.
    void setLayoutModel(LayoutSegmentsModel* model);
    // The zoom lane (ZoomEditingConnector::installLane builds it on the editor's state), kept in
    // place and shown while some keyframe qualifies (manual ones, or all with automatic bars on)
    // and no GIF range is open.
    void setZoomLane(QWidget* lane);
    QWidget* zoomLane() const { return m_zoomLane; }
    // The zoom lane's compact bar asks for its zoom (source times) to be shown wide enough.
    void revealZoom(double start, double end, int stops);
    // Scrolls, at the current zoom, so that a source time sits in the middle of the view.
    void revealTime(double t);

    const Inputs& inputs() const { return m_inputs; }
    const Bindings& bindings() const { return m_bindings; }
    const Closures& closures() const { return m_closures; }
    FilmstripThumbnails& thumbnails() { return m_thumbnails; }
    TimelineGeometry geometry() const;
    double lanesHeight() const;
    bool showsZoomLane() const;
    double scrollOffsetX() const;
    double viewportWidth() const;
    std::optional<double> scrubX() const { return m_scrubX; }
    bool isScrubbing() const { return m_scrub.has_value(); }
    std::optional<PendingScroll> pendingScrollTarget() const { return m_pendingScrollTarget; }
    std::optional<QUuid> reorderingClipID() const { return m_reorderingClipID; }
    std::optional<int> reorderTargetIndex() const { return m_reorderTargetIndex; }
    std::optional<QUuid> openMenuClipID() const { return m_openMenuClipID; }
    ClipAudioPopover* clipPopover() const { return m_popover; }
    QWidget* clipLane() const;
    QScrollArea* scrollArea() const { return m_scroll; }
    // Cursors this view holds on the application's override stack.
    int pushedCursorCount() const { return m_pushedCursors; }

    // Time and the mouse, replaceable in tests.
    std::function<double()> clock;
    std::function<Qt::MouseButtons()> pressedButtons;

    // Gestures in content coordinates, as the lanes' mouse events drive them (public for tests).
    void clipLaneDragChanged(QPointF location, QPointF translation);
    void clipLaneDragEnded();
    void clipLaneHover(std::optional<double> x);
    void knobDragChanged(double x);
    void knobDragEnded();
    void beginScrub(double lower, double upper, bool unbounded, double x);
    void endScrub();
    // One pass of the scrub's edge auto-scroll loop (its timer calls it).
    void edgeScrollTick();
    bool edgeScrollRunning() const { return m_edgeScrollTimer.isActive(); }
    void seamDragChanged(const InteriorEdgeHandle& handle, double dx);
    void seamDragEnded();
    void seamHover(const std::optional<InteriorHandleID>& id);
    // The opacity of an unselected seam handle's bar as drawn: 0.85 while the pointer is over it
    // or drags it, 0 otherwise, eased out over 0.12 s.
    double seamBarOpacity(const InteriorHandleID& id) const;
    void openClipMenu(const QUuid& clipID);
    void scrollToOffset(double x);

    // The waveform strip of each tile the clip lane draws (along the tile's bottom, over its
    // pictures), in the lane's points, in drawing order; what assistive technology is told of the
    // sound.
    std::vector<QRectF> waveformStripRects() const;
    // The accessibility element of the strip at that index (created on first use).
    QAccessibleInterface* waveformStripAccessible(int index);

    // Drawing of the lanes (the lane widgets call these).
    void paintClipLane(QPainter& p);
    void paintPlayhead(QPainter& p);
    // The carried clip's ghost and its insertion marker, over the lanes (content coordinates).
    void paintReorderOverlay(QPainter& p) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TimelineClipLaneWidget;
    friend class TimelineContentWidget;

    void relayout();
    void onZoomChanged();
    void onPlaybackChanged();
    void contentWidthChanged(double width);
    void performPendingScroll();
    void scheduleThumbnailRegeneration();
    void scrubUpdate();
    void pushCursor(Qt::CursorShape shape);
    void popCursor();
    void setInteriorCursor(InteriorCursor state);
    void endReorder();
    double playheadContentX() const;
    std::optional<GifRange> gifSelection() const { return m_bindings.gifSelection.value(); }
    double now() const;

    void paintStrip(QPainter& p, const EditIntent::Clip& clip, double x, double tw) const;
    void paintOverlays(QPainter& p, double c) const;

    Inputs m_inputs;
    Bindings m_bindings;
    Closures m_closures;
    double m_lastZoom = 1;
    bool m_appeared = false;
    bool m_thumbnailsRequested = false;

    FilmstripThumbnails m_thumbnails;
    QTimer m_thumbnailRegenTimer;
    int m_pendingThumbnailCount = 0;
    double m_pendingThumbnailDuration = 0;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_clipLane = nullptr;
    QWidget* m_playheadOverlay = nullptr;
    LayoutTrackView* m_layoutLane = nullptr;
    QPointer<QWidget> m_zoomLane;
    QPointer<ClipAudioPopover> m_popover;
    std::vector<unsigned> m_waveformAccessibles;

    // Clip-lane drag.
    std::optional<DragTarget> m_dragTarget;
    bool m_isHoveringHandle = false;
    std::optional<QUuid> m_hoveredClipID;
    std::optional<QUuid> m_openMenuClipID;
    std::optional<QUuid> m_hoveredMenuButtonID;
    std::optional<double> m_touchDownTime;
    double m_outerDragStartValue = 0;
    double m_outerDragPPS = 0;
    std::optional<ClipBodyDragMode> m_clipBodyDragMode;
    bool m_isHoveringPlayheadKnob = false;
    std::optional<GifDragTarget> m_gifDragTarget;
    double m_gifDragAnchorStart = 0;
    double m_gifDragAnchorEnd = 0;
    double m_gifDragPPS = 0;

    // Scrolling and scrubbing.
    std::optional<PendingScroll> m_pendingScrollTarget;
    struct ScrubDrag {
        double viewportX = 0;
        std::optional<std::pair<double, double>> bounds;
    };
    std::optional<ScrubDrag> m_scrub;
    QTimer m_edgeScrollTimer;
    double m_edgeLastTick = 0;
    double m_edgeSpeed = 0;
    std::optional<double> m_edgeScrollTarget;
    std::optional<double> m_scrubX;
    std::optional<double> m_lastScrubSeekTime;
    QTimer m_scrubXRelease;

    // Seam handles.
    std::optional<InteriorHandleID> m_hoveredInteriorHandle;
    std::optional<InteriorHandleID> m_draggingInteriorHandle;
    double m_interiorDragStartSourceTime = 0;
    InteriorCursor m_interiorCursorState = InteriorCursor::none;
    std::unique_ptr<KeyedMotion<InteriorHandleID>> m_seamBars;

    // Reorder.
    std::optional<QUuid> m_reorderingClipID;
    std::optional<int> m_reorderStartClipIndex;
    double m_reorderCursorX = 0;
    std::optional<int> m_reorderTargetIndex;

    int m_pushedCursors = 0;
};

} // namespace orvel
