#pragma once

#include "edit/EditorLayoutSegment.h"
#include "edit/ZoomModel.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

class VideoFrameDecoder;

// The screen's picture at a moment its feed lacks, from the recording's own composite. A feed that
// falls behind drops frames and its file stretches the frame before over them, while the
// composite, served first, mostly kept those ticks: a re-render reading the feed alone would freeze
// a picture the recording holds. Where the composite shows the plain screen (the recorded picture
// fills the canvas, in a layout that shows the screen whole) its frame of that tick stands in,
// scaled to the feed's size; what the recorder drew over the screen there (the bubble, its cursor
// and click ripples) comes from the feed's frame before. Elsewhere the feed's frame stays. The
// camera feed drops frames the same way: the bubble drawn where the recorder drew it takes the
// composite's bubble of that tick (recordedFrameAt).
// Thread-safe: the frames of a render ask from several threads at once.
class RecordedScreenFill {
public:
    struct Facts {
        QString compositePath;  // the recording as recorded (its unedited copy once edited)
        bool windowRecording = false;
        bool contentPlaced = false;  // the screen sits inset on a stage in the composite
        std::optional<CameraOverlayRegion> bubble;  // the recorder's bubble, canvas pixels
        std::vector<EditorLayoutSegment> recordedLayouts;
    };

    // None without a composite.
    static std::shared_ptr<RecordedScreenFill> make(Facts facts);
    // Whether the composite can show the plain screen at all (not a window, not inset on a stage).
    bool mayShowPlainScreen() const { return !m_facts.windowRecording && !m_facts.contentPlaced; }
    ~RecordedScreenFill();

    // Whether a frame starting at frameStart stands in for another tick at `asked` (seconds).
    static bool isHeldOver(double asked, double frameStart) { return asked - frameStart > 0.5 / 30.0; }
    // Whether a frame starting at frameStart is from after the tick at `asked`: a screen feed whose
    // first pictures were dropped begins late, and its first frame stands in for the ticks before.
    static bool isFromLater(double asked, double frameStart) { return frameStart - asked > 0.5 / 30.0; }

    // The picture at `seconds` of the source: the composite's frame on screen then at the size of
    // `held` (the feed's frame standing in), with `drawnOver` (rectangles of held's pixels where
    // the recorder drew its cursor) and the bubble's place taken from held. None when the
    // composite's frame there is no newer than held, or it shows no plain screen there.
    std::optional<QImage> pictureAt(double seconds, double heldStart, const QImage& held,
                                    const std::vector<QRect>& drawnOver);

    // The composite's frame on screen at `seconds` (its own of that tick, or the one it held over
    // that tick), when it starts after `notBefore`: the recording's picture there, newer than the
    // feed frame that would stand in. None otherwise.
    std::optional<QImage> recordedFrameAt(double seconds, double notBefore = -1);

    // When the composite's picture on screen at `seconds` starts (its frame times read once);
    // `seconds` itself before its first frame or when the composite cannot be read. The
    // re-render asks every feed for that tick: the recording's own clock.
    double shownTime(double seconds);

private:
    explicit RecordedScreenFill(Facts facts);
    bool showsPlainScreen(double seconds) const;

    const Facts m_facts;
    std::mutex m_lock;
    std::unique_ptr<VideoFrameDecoder> m_composite;  // under m_lock
    bool m_openFailed = false;                       // under m_lock
    std::once_flag m_timesRead;
    std::vector<double> m_frameTimes;  // the composite's frame starts, ascending, once read
};

} // namespace orvel
