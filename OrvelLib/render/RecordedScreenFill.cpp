#include "render/RecordedScreenFill.h"

#include "edit/EditorLayoutType.h"
#include "platform/media/VideoFrameDecoder.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The bubble's drop shadow reaches this far past its edge (offset and blur), in canvas pixels.
constexpr int kBubbleShadowReach = 40;

} // namespace

std::shared_ptr<RecordedScreenFill> RecordedScreenFill::make(Facts facts)
{
    if (facts.compositePath.isEmpty())
        return nullptr;
    std::stable_sort(facts.recordedLayouts.begin(), facts.recordedLayouts.end(), &EditorLayoutSegment::startsBefore);
    return std::shared_ptr<RecordedScreenFill>(new RecordedScreenFill(std::move(facts)));
}

RecordedScreenFill::RecordedScreenFill(Facts facts) : m_facts(std::move(facts)) {}

RecordedScreenFill::~RecordedScreenFill() = default;

bool RecordedScreenFill::showsPlainScreen(double seconds) const
{
    const std::vector<EditorLayoutSegment>& layouts = m_facts.recordedLayouts;
    if (layouts.empty())
        return true;
    const EditorLayoutSegment* at = &layouts.front();
    for (const EditorLayoutSegment& s : layouts)
        if (s.startTime <= seconds)
            at = &s;
    if (seconds < at->startTime + at->transitionDuration && at != &layouts.front())
        return false;  // between two layouts
    if (at->type == EditorLayoutType::spotlightScreenFull)
        return true;
    if (!layouttype::isCornerType(at->type))
        return false;
    if (!m_facts.bubble)
        return true;  // no bubble over the screen
    // The bubble's place is known for the recording's first corner only.
    const auto first = std::find_if(layouts.begin(), layouts.end(),
                                    [](const EditorLayoutSegment& s) { return layouttype::isCornerType(s.type); });
    return first != layouts.end() && first->type == at->type;
}

double RecordedScreenFill::shownTime(double seconds)
{
    std::call_once(m_timesRead, [this] {
        VideoFrameDecoder::Options options;
        options.movDemuxerOnly = true;
        m_frameTimes = VideoFrameDecoder::frameTimes(m_facts.compositePath, options);
    });
    if (!std::isfinite(seconds))
        return seconds;
    // Output times on the 1/600 grid and frame times on the file's round apart by less than this.
    constexpr double slack = 0.0005;
    const auto after = std::upper_bound(m_frameTimes.begin(), m_frameTimes.end(), seconds + slack);
    return after == m_frameTimes.begin() ? seconds : *std::prev(after);
}

std::optional<QImage> RecordedScreenFill::recordedFrameAt(double seconds, double notBefore)
{
    std::lock_guard lock(m_lock);
    if (!m_composite && !m_openFailed) {
        VideoFrameDecoder::Options options;
        options.threads = 2;
        options.movDemuxerOnly = true;
        m_composite = VideoFrameDecoder::open(m_facts.compositePath, options);
        m_openFailed = !m_composite;
    }
    if (!m_composite)
        return std::nullopt;
    const std::optional<VideoFrameDecoder::Frame> frame = m_composite->frameAt(seconds);
    // The composite's picture at that time, held over from a tick before where the composite
    // dropped this one too: still the recording's picture there, and newer than the feed's. A
    // feed frame from after that time is no picture of it: whatever the composite shows is.
    if (notBefore > seconds)
        notBefore = -1;
    if (!frame || !frame->buffer || frame->time < notBefore + 1e-3)
        return std::nullopt;
    QImage image = frame->buffer->imageView().copy();
    return image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
}

std::optional<QImage> RecordedScreenFill::pictureAt(double seconds, double heldStart, const QImage& held,
                                                    const std::vector<QRect>& drawnOver)
{
    // A window, or a screen inset on a stage, is drawn onto the canvas with its own corners and
    // shadow: the composite never holds the plain screen.
    if (!mayShowPlainScreen() || held.isNull() || !(isHeldOver(seconds, heldStart) || isFromLater(seconds, heldStart))
        || !showsPlainScreen(seconds))
        return std::nullopt;
    const std::optional<QImage> frame = recordedFrameAt(seconds, heldStart);
    if (!frame)
        return std::nullopt;
    const QImage& recorded = *frame;
    QImage out = recorded.size() == held.size()
        ? recorded.convertToFormat(held.format())
        : recorded.scaled(held.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(held.format());
    if (out.isNull())
        return std::nullopt;
    std::vector<QRect> keep = drawnOver;
    if (m_facts.bubble) {
        const CameraOverlayRegion& b = *m_facts.bubble;
        const double sx = double(held.width()) / recorded.width(), sy = double(held.height()) / recorded.height();
        const QRectF canvas(b.centerPx.x - b.radiusPx, b.centerPx.y - b.height() / 2, 2 * b.radiusPx, b.height());
        const QRectF reach = canvas.adjusted(-kBubbleShadowReach, -kBubbleShadowReach, kBubbleShadowReach, kBubbleShadowReach);
        keep.push_back(QRectF(reach.x() * sx, reach.y() * sy, reach.width() * sx, reach.height() * sy).toAlignedRect());
    }
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : keep) {
        const QRect inside = r & held.rect();
        if (!inside.isEmpty())
            p.drawImage(inside.topLeft(), held, inside);
    }
    p.end();
    return out;
}

} // namespace orvel
