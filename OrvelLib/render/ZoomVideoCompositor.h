#pragma once

#include "cursor/CapturedGlyph.h"
#include "cursor/CursorPathSolver.h"
#include "edit/CursorEffects.h"
#include "edit/LayoutTimeline.h"
#include "platform/media/VideoCompositing.h"
#include "render/ZoomCompositor.h"
#include "render/ZoomVideoCompositorRegistrar.h"

#include <QImage>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// The instruction of every composition the zoom compositor renders: all of them hold the same
// registrar, through which the editor and the export steer the frames.
class ZoomCompositionInstruction : public VideoCompositionInstruction {
public:
    ZoomCompositionInstruction(MediaTimeRange range, std::optional<std::vector<int32_t>> sourceTrackIDs,
                               std::shared_ptr<ZoomVideoCompositorRegistrar> registrar)
        : VideoCompositionInstruction(range, std::move(sourceTrackIDs)), m_registrar(std::move(registrar)) {}
    const std::shared_ptr<ZoomVideoCompositorRegistrar>& registrar() const { return m_registrar; }

private:
    std::shared_ptr<ZoomVideoCompositorRegistrar> m_registrar;
};

// A recorded press where its ripple is drawn (source seconds, frame fractions).
struct CursorClickRipple {
    double t = 0;
    double x = 0;
    double y = 0;
};

// The solved cursor path and the other derived data of one configuration's cursor replay.
struct CursorReplayCache {
    QUuid configID;
    std::vector<SolvedCursorFrame> timeline;
    CursorRawReplay raw;
    std::optional<CapturedGlyph> glyph;
    std::vector<CursorClickRipple> clickRipples;
    std::optional<CursorRippleInfo> ripple;
};

// Renders every frame of an edited recording: the screen with the replayed cursor, zoomed and
// panned by the keyframes, then either the single-track frame (stage background, recorded camera
// bubble) or screen and camera laid out by the layout timeline over the stage background. Frames
// render in parallel: the compositor is thread-safe (its one piece of state, the cursor cache,
// is built under a mutex and then shared read-only). Never fails a frame with an error: a frame
// it cannot make is cancelled.
class ZoomVideoCompositor : public VideoCompositing {
public:
    using Config = ZoomVideoCompositorRegistrar::Config;
    using CameraLayout = ZoomVideoCompositorRegistrar::CameraLayout;

    void startRequest(VideoCompositionRequest& request) override;

    // One instruction per span the caller gives (the whole composition by default) over the given
    // registrar, rendered by this compositor.
    static VideoComposition makeVideoComposition(const MediaComposition& composition, QSize renderSize,
                                                 MediaTime frameDuration,
                                                 std::shared_ptr<ZoomVideoCompositorRegistrar> registrar);

    struct ScreenRoute {
        enum class Kind { noConfiguration, track, none };
        Kind kind = Kind::none;
        std::optional<int32_t> trackID;
    };
    static ScreenRoute screenTrackID(const std::optional<Config>& config, std::optional<int32_t> firstSourceTrackID);
    // The frame's source time: the output time mapped back through the time map (clamped to it).
    static double sourceTime(const Config& config, double t);
    // The stage background at reduced size (drawing scales it to the canvas); null without one.
    static QImage backgroundImage(const Config& config, double t);
    static std::optional<LayoutResolvedLayout> resolvedLayout(const Config& config, double t);
    static bool insetFlag(const Config& config, double t);

    // Cursor replay.
    std::shared_ptr<const CursorReplayCache> buildCursorReplayCache(const CursorReplay& replay, const QUuid& configID);
    QImage drawCursor(const QImage& screen, const CursorReplay& replay, const std::optional<CursorEffects>& effects,
                      const QUuid& configID, double now);
    // Where the recorder drew its own cursor and click ripples over the screen at a moment (frame
    // pixels, with a margin): none where the screen's picture holds the system's cursor itself.
    std::vector<QRect> recordedCursorRects(const CursorReplay& replay, const QUuid& configID, double now, QSize frame);
    static std::pair<size_t, size_t> activeRippleRange(const std::vector<CursorClickRipple>& clicks, double now, double duration);
    // The size value clamped to [0.25, 4]; 1 for anything unusable.
    static double cursorSizeFactor(double value);

    // Draws content (already the rectangle's size) styled as a slot onto the image below at the
    // rectangle: shadow, rounded corners, border, opacity.
    static void styleSlot(QImage& below, QImage content, const RectD& rect, double cornerRadius, double borderWidth,
                          const ColorComponents& borderColor, const std::optional<LayoutResolvedShadow>& shadow,
                          double opacity);
    // The shadow of a w x h slot, blurred, with the margin it was cropped to (8 px, or 4 x blur).
    static QImage shadowImage(double w, double h, double cornerRadius, const LayoutResolvedShadow& shadow, double alpha,
                              int* margin);
    // The camera image's part that a w x h slot shows (the camera crop the recorder's bubble
    // uses too), scaled to fill it, mirrored when asked.
    static QImage fillRect(const QImage& camera, int w, int h, bool mirrored);

    // The single-track frame and the multi-track layering, into out (W x H).
    // recordedCanvas: the composite's frame of this tick when the camera feed lacks it (its bubble
    // is the picture the recorder drew there).
    static void composeSingleTrack(QImage& out, const QImage& screen, const QImage& background, bool inset, const Config& config,
                                   const ZoomState& zoom, double t, double sourceT, const QImage* camera,
                                   const QImage* recordedCanvas = nullptr);
    static void layerMultiTrackFrame(QImage& out, const QImage& screen, const QImage& background,
                                     const LayoutResolvedLayout& layout, const ZoomState& zoom,
                                     const std::vector<ZoomKeyframe>& keyframes, double t, double sourceT,
                                     const std::optional<CameraLayout>& camera, const QImage* cameraFrame,
                                     const QImage* recordedCanvas = nullptr);

private:
    std::mutex m_cacheLock;
    std::shared_ptr<const CursorReplayCache> m_cursorCache;
};

} // namespace orvel
