/*
 * Draws a timeline lane of zooms and turns mouse, menu and keyboard-nudge input into edits of the
 * keyframe list. The list and the selection live outside the view and are reached through
 * m_inputs; bars, diamonds and edge handles are worked out again from them. Each edit goes through
 * writeKeyframes, whose refresh drops stale retime anchors, rebuilds the handles and repaints. A
 * mouse gesture runs from hitAt on press, through dragChanged on moves, to a release that either
 * ends the drag or counts as a tap. Painting and hit testing share barRect and
 * focusPointPositions, so what is seen is what can be grabbed.
 */
#include "editor/ZoomKeyframeTrackView.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "editor/EditorMotions.h"
#include "editor/HatchPattern.h"
#include "editor/ZoomChainRetiming.h"
#include "editor/ZoomTexts.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <set>

namespace orvel {

namespace {

// Side lengths of the square before paintDiamond turns it by 45 degrees, so a selected mark is
// about 18.4 wide from tip to tip. hitAt adds 8 to the same sizes for its grab area.
constexpr double diamondSelected = 13;
constexpr double diamondPlain = 11;

// The moment the zoom's ramp in ends. This is the time a focus point stands for on the lane, and
// what a retime drag moves.
double peakOf(const ZoomKeyframe& k)
{
    return k.startTime + k.inDuration;
}

// Works on its own copy, so the caller's order is kept. The stable sort leaves keyframes with
// equal peaks in their incoming order.
std::vector<ZoomKeyframe> byPeak(std::vector<ZoomKeyframe> ks)
{
    std::stable_sort(ks.begin(), ks.end(), [](const ZoomKeyframe& a, const ZoomKeyframe& b) { return peakOf(a) < peakOf(b); });
    return ks;
}

std::set<std::string> idsOf(const std::vector<ZoomKeyframe>& ks)
{
    std::set<std::string> ids;
    for (const ZoomKeyframe& k : ks)
        ids.insert(k.id);
    return ids;
}

// Such a zoom shows a stop mark inside its own bar instead of a diamond, so focusPointPositions
// and chainSizes both leave it out.
bool isSingleManual(const std::vector<ZoomKeyframe>& chain)
{
    return chain.size() == 1 && chain.front().source == ZoomSource::manual;
}

QRectF squareAround(QPointF c, double side)
{
    return {c.x() - side / 2, c.y() - side / 2, side, side};
}

} // namespace

// The sorted ids are recorded here so that the first refresh compares against the real list.
// syncHandles comes last, since it lays the handles out from the inputs and the fixed lane height.
ZoomKeyframeTrackView::ZoomKeyframeTrackView(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_compactHover(std::make_unique<KeyedMotion<std::string>>(this, EditorMotions::compactZoomBar()))
{
    setFixedHeight(static_cast<int>(laneHeight));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QStringLiteral("Zooms"));
    for (const ZoomKeyframe& k : keyframes())
        m_lastIDs.push_back(k.id);
    std::sort(m_lastIDs.begin(), m_lastIDs.end());
    syncHandles();
}

ZoomKeyframeTrackView::~ZoomKeyframeTrackView()
{
    m_cursor.clear();
}

// Must follow any change to the inputs. Handles are child widgets with their own geometry and
// callbacks, so a repaint alone would leave them on the old bars.
void ZoomKeyframeTrackView::refresh()
{
    forgetRetimeAnchorsOnIDChange();
    syncHandles();
    update();
}

void ZoomKeyframeTrackView::setDuration(double duration)
{
    m_inputs.duration = duration;
    refresh();
}

// Passing nullopt returns the lane to the whole recording, from 0 to the duration.
void ZoomKeyframeTrackView::setDomain(std::optional<TimelineDomain> domain)
{
    m_inputs.domain = std::move(domain);
    refresh();
}

void ZoomKeyframeTrackView::setShowAutoBars(bool show)
{
    m_inputs.showAutoBars = show;
    refresh();
}

// All conversions between time and position go through this domain, so a missing one is replaced
// here rather than at each use.
TimelineDomain ZoomKeyframeTrackView::effectiveDomain() const
{
    return m_inputs.domain ? *m_inputs.domain : TimelineDomain(0, m_inputs.duration);
}

// collapsedOffset gives a fraction of the lane, so an offset of 0.25 on a lane 600 wide lands at x
// 150. addZoom does the reverse by handing x / W to the domain's time().
double ZoomKeyframeTrackView::xForTime(double t) const
{
    return effectiveDomain().collapsedOffset(t) * laneWidth();
}

double ZoomKeyframeTrackView::secondsSpan() const
{
    return effectiveDomain().collapsedSpan();
}

// Decides how a chain appears. An empty chain has no entry, and a wholly automatic one has an
// entry only while showAutoBars is on; a single manual keyframe in a chain is enough to show it
// regardless.
std::optional<ZoomKeyframeTrackView::DisplayEntry> ZoomKeyframeTrackView::entryForChain(
    const std::vector<ZoomKeyframe>& chain, bool showAutoBars)
{
    if (chain.empty())
        return std::nullopt;
    const bool anyManual = std::any_of(chain.begin(), chain.end(),
                                       [](const ZoomKeyframe& k) { return k.source == ZoomSource::manual; });
    if (!anyManual && !showAutoBars)
        return std::nullopt;
    // The id prefix tells the two kinds of bar apart in m_handles. When a lone automatic zoom "a"
    // is made manual, its key changes from "chain:a" to "kf:a", so it gets new handles instead of
    // inheriting the old ones.
    if (anyManual && chain.size() == 1) {
        const ZoomKeyframe& k = chain.front();
        return DisplayEntry{"kf:" + k.id, k.startTime, k.endTime, DisplayEntry::Kind::manual, {k}};
    }
    const auto span = chainSpan(chain);
    return DisplayEntry{"chain:" + chain.front().id, span.start, span.end, DisplayEntry::Kind::chainBlob, chain};
}

std::vector<ZoomKeyframeTrackView::DisplayEntry> ZoomKeyframeTrackView::displayEntries() const
{
    std::vector<DisplayEntry> out;
    // Keeps the compositor's chain order. paintEvent draws entries in this order and hitAt walks
    // them backwards, so a bar painted later also wins the click where two overlap.
    for (const ZoomCompositor::Chain& c : ZoomCompositor::chains(keyframes())) {
        if (auto e = entryForChain(c.keyframes, m_inputs.showAutoBars))
            out.push_back(std::move(*e));
    }
    return out;
}

// Judged on the true width, before barRect widens a narrow bar. The threshold depends on how many
// keyframes the bar holds.
bool ZoomKeyframeTrackView::isCompact(const DisplayEntry& entry) const
{
    const double bw = std::max(0.0, xForTime(entry.endTime) - xForTime(entry.startTime));
    return bw < compactThreshold(entry.keyframes.size());
}

QRectF ZoomKeyframeTrackView::barRect(const DisplayEntry& entry) const
{
    const double startX = xForTime(entry.startTime);
    const double bw = std::max(0.0, xForTime(entry.endTime) - startX);
    const double y = (laneHeight - barHeight) / 2;
    if (!isCompact(entry))
        return {startX, y, bw, barHeight};
    const double W = laneWidth();
    // A compact bar is at least 6 wide and is pushed back inside the lane. On a lane of 600, a bar
    // 2 wide at x 598 becomes 6 wide at x 594. On a lane narrower than 6 it starts at 0.
    const double w = std::min(std::max(6.0, bw), std::max(6.0, W));
    const double x = std::min(std::max(0.0, startX), std::max(0.0, W - w));
    return {x, y, w, barHeight};
}

// Maps a keyframe id to the x of its diamond. An id that is absent has no diamond, and both
// painting and hit testing rely on that. showAutoBars is not consulted, so the diamonds of an
// automatic chain keep their places while its bar is hidden.
std::map<std::string, double> ZoomKeyframeTrackView::focusPointPositions() const
{
    std::map<std::string, double> positions;
    for (const ZoomCompositor::Chain& c : ZoomCompositor::chains(keyframes())) {
        if (isSingleManual(c.keyframes))
            continue;
        const auto span = chainSpan(c.keyframes);
        const double barX = xForTime(span.start);
        const double bw = std::max(0.0, xForTime(span.end) - barX);
        if (bw < compactThreshold(c.keyframes.size()))
            continue;
        // stopMarkPositions gets only x values, so the results are matched back to ids by index.
        // The list must stay in this same order until the loop below has run.
        const auto sorted = byPeak(c.keyframes);
        std::vector<double> xs;
        for (const ZoomKeyframe& k : sorted)
            xs.push_back(xForTime(peakOf(k)));
        // The larger, selected size is used for every mark, so the layout does not shift when the
        // selection changes.
        const auto placed = stopMarkPositions(xs, barX, barX + bw, diamondSelected);
        for (size_t i = 0; i < sorted.size(); ++i)
            positions[sorted[i].id] = placed[i];
    }
    return positions;
}

// Applies the same two exclusions as focusPointPositions, so a diamond that can be hit also has a
// size here. The two must be changed together, or the menu's lookup would miss and disable "Delete
// focus point".
std::map<std::string, int> ZoomKeyframeTrackView::chainSizes() const
{
    std::map<std::string, int> sizes;
    for (const ZoomCompositor::Chain& c : ZoomCompositor::chains(keyframes())) {
        if (isSingleManual(c.keyframes))
            continue;
        const auto span = chainSpan(c.keyframes);
        if (std::max(0.0, xForTime(span.end) - xForTime(span.start)) < compactThreshold(c.keyframes.size()))
            continue;
        for (const ZoomKeyframe& k : c.keyframes)
            sizes.emplace(k.id, static_cast<int>(c.keyframes.size()));
    }
    return sizes;
}

// Keeps the mark clear of the grips at both ends. The inset is half the diamond's diagonal plus 8,
// about 17.2 for a selected mark: on a bar 100 wide a fraction of 0.05 is drawn at 17.2 instead of
// 5. A bar no wider than twice the inset gets its mark in the middle.
QPointF ZoomKeyframeTrackView::stopMarkCenter(const StopMark& mark, bool selected, const QRectF& bar)
{
    const double size = selected ? diamondSelected : diamondPlain;
    const double inset = size * 0.5 * std::sqrt(2.0) + 8;
    const double bw = bar.width();
    const double x = bw > 2 * inset ? std::min(std::max(inset, bw * mark.fraction), bw - inset) : bw / 2;
    return {bar.x() + x, bar.y() + barHeight / 2};
}

namespace {

// The fraction is the ramp in's share of the whole zoom: 0.5 s in a zoom of 2 s gives 0.25. A zoom
// of practically no length gets the middle, which also avoids dividing by zero.
ZoomKeyframeTrackView::StopMark stopMarkOf(const ZoomKeyframe& k)
{
    const double length = k.endTime - k.startTime;
    const double fraction = length <= 1e-6 ? 0.5 : std::min(std::max(k.inDuration / length, 0.0), 1.0);
    return {k.id, fraction};
}

} // namespace

// ---- Selection and edits ------------------------------------------------------------------------

bool ZoomKeyframeTrackView::isSelected(const DisplayEntry& entry) const
{
    // One selected keyframe marks the whole bar as selected, whichever focus point of the chain it
    // is.
    const auto selected = m_inputs.selectedID();
    return selected && std::any_of(entry.keyframes.begin(), entry.keyframes.end(),
                                   [&](const ZoomKeyframe& k) { return k.id == *selected; });
}

// Picks the earliest peak, since the stored order need not be peak order; on a tie the earlier
// entry stays. This id stands for the whole bar in taps, menus and hover. An empty entry yields an
// empty string.
std::string ZoomKeyframeTrackView::firstFocusPointID(const DisplayEntry& entry) const
{
    if (entry.keyframes.empty())
        return {};
    const ZoomKeyframe* first = &entry.keyframes.front();
    for (const ZoomKeyframe& k : entry.keyframes) {
        if (peakOf(k) < peakOf(*first))
            first = &k;
    }
    return first->id;
}

// Looks the chain up afresh by any of its ids. Drags need this, because the entry kept from the
// press still holds the times from before the first edit.
std::optional<std::vector<ZoomKeyframe>> ZoomKeyframeTrackView::currentChain(const std::string& anyID) const
{
    if (auto c = ZoomCompositor::chain(anyID, keyframes()))
        return c->keyframes;
    return std::nullopt;
}

std::optional<ZoomKeyframe> ZoomKeyframeTrackView::keyframe(const std::string& id) const
{
    for (const ZoomKeyframe& k : keyframes()) {
        if (k.id == id)
            return k;
    }
    return std::nullopt;
}

// The write comes before the refresh, as the refresh reads the list back to rebuild the handles.
void ZoomKeyframeTrackView::writeKeyframes(const std::vector<ZoomKeyframe>& ks)
{
    m_inputs.keyframes.write(ks);
    refresh();
}

// Selecting a zoom and selecting one of its focus points store the same kind of id; stopSelected
// is what tells them apart, so the two values have to be written together.
void ZoomKeyframeTrackView::selectZoom(const ZoomKeyframe& k)
{
    m_inputs.selectedID.write(k.id);
    m_inputs.stopSelected.write(false);
    refresh();
}

void ZoomKeyframeTrackView::selectFocusPoint(std::string id)
{
    m_inputs.selectedID.write(id);
    m_inputs.stopSelected.write(true);
    refresh();
}

void ZoomKeyframeTrackView::addZoom(std::optional<double> atX)
{
    const double W = laneWidth();
    // Without a position, or on a lane that has no width yet, there is no time to add at. The
    // width check also guards the division below.
    if (!atX || W <= 1e-6)
        return;
    const double t = effectiveDomain().time(*atX / W);
    // The new zoom has to find room among the existing ones; with no span on offer, neither the
    // list nor the selection changes.
    const auto span = newZoomSpan(keyframes(), m_inputs.duration, t);
    if (!span)
        return;
    const ZoomKeyframe zoom = makeManualZoom(makeZoomKeyframeID(), span->start, span->end);
    // The zoom joins the list before it is selected, so the selected id already exists when the
    // selection changes.
    writeKeyframes(addingZoom(keyframes(), zoom));
    m_inputs.selectedID.write(zoom.id);
    m_inputs.stopSelected.write(false);
    refresh();
}

void ZoomKeyframeTrackView::convertChainToManual(const std::vector<ZoomKeyframe>& chain)
{
    writeKeyframes(convertingToManual(keyframes(), idsOf(chain)));
}

void ZoomKeyframeTrackView::splitChain(const std::vector<ZoomKeyframe>& chain)
{
    // Only the ids and the split time are taken from the passed chain; the keyframes being split
    // are the current ones.
    const auto split = splitting(keyframes(), idsOf(chain), splitTime(chain));
    writeKeyframes(split);
    const auto selected = m_inputs.selectedID();
    // Splitting can leave the selected id out of the new list. The selection is then cleared, so
    // it does not point at a keyframe that is gone.
    if (selected && std::none_of(split.begin(), split.end(), [&](const ZoomKeyframe& k) { return k.id == *selected; })) {
        m_inputs.selectedID.write(std::nullopt);
        m_inputs.stopSelected.write(false);
        refresh();
    }
}

// Merges the edited chain into the full list and writes only when something differs, so a drag
// held against a limit does not cause a write on every mouse move.
void ZoomKeyframeTrackView::applyEditedKeyframes(const std::vector<ZoomKeyframe>& edited)
{
    const auto current = keyframes();
    const auto next = applyingEditedKeyframes(current, edited);
    if (next != current)
        writeKeyframes(next);
}

// Changes the span and also makes the zoom the selected one, even if the span came out the same.
// An unknown id returns before either write. An already selected zoom keeps its stopSelected
// value.
void ZoomKeyframeTrackView::setManualSpan(std::string id, double start, double end)
{
    const auto current = keyframes();
    const auto next = settingManualSpan(current, id, start, end);
    if (std::none_of(current.begin(), current.end(), [&](const ZoomKeyframe& k) { return k.id == id; }))
        return;
    if (next != current)
        writeKeyframes(next);
    if (m_inputs.selectedID() != std::optional<std::string>(id)) {
        m_inputs.selectedID.write(id);
        m_inputs.stopSelected.write(false);
        refresh();
    }
}

void ZoomKeyframeTrackView::setPlacedManualSpan(const std::string& id, std::pair<double, double> placed)
{
    // Squeezed to nothing against the timeline's edge beside another zoom: the zoom stays where
    // it was rather than being emptied.
    if (placed.second > placed.first)
        setManualSpan(id, placed.first, placed.second);
}

// The id is taken by value on purpose: the write leads to syncHandles, which replaces the onNudge
// closure that holds the caller's copy.
void ZoomKeyframeTrackView::nudgeChainStart(std::string anyID, double step)
{
    const auto chain = currentChain(anyID);
    // The chain may have gone since the handle was set up. A step that is NaN or infinite is
    // dropped before it can reach the stored times.
    if (!chain || !std::isfinite(step))
        return;
    applyEditedKeyframes(trimmingChainStart(*chain, chainSpan(*chain).start + step));
}

void ZoomKeyframeTrackView::nudgeChainEnd(std::string anyID, double step)
{
    const auto chain = currentChain(anyID);
    if (!chain || !std::isfinite(step))
        return;
    // The end is capped at the recording's duration before trimming.
    applyEditedKeyframes(trimmingChainEnd(*chain, std::min(m_inputs.duration, chainSpan(*chain).end + step)));
}

void ZoomKeyframeTrackView::nudgeManualStart(std::string id, double step)
{
    const auto k = keyframe(id);
    if (!k || !std::isfinite(step))
        return;
    // The start stops 0.1 s short of the end and never goes before the domain. For a zoom from 2
    // to 3 s, a step of +0.95 gives 2.9 rather than 2.95. fit then settles the span against the
    // other chains.
    const double start = std::min(k->endTime - 0.1, std::max(effectiveDomain().start, k->startTime + step));
    setPlacedManualSpan(id, ManualZoomSpacer::fit(start, k->endTime, otherChains(keyframes(), id), m_inputs.duration, manualGap));
}

void ZoomKeyframeTrackView::nudgeManualEnd(std::string id, double step)
{
    const auto k = keyframe(id);
    if (!k || !std::isfinite(step))
        return;
    // Mirrors nudgeManualStart with the start held still. For a zoom from 2 to 3 s, a step of -1.5
    // gives an end of 2.1.
    const double end = std::max(k->startTime + 0.1, std::min(effectiveDomain().end, k->endTime + step));
    setPlacedManualSpan(id, ManualZoomSpacer::fit(k->startTime, end, otherChains(keyframes(), id), m_inputs.duration, manualGap));
}

// Called on every drag move, but the flag lets onDragBegan run only once per gesture. It waits for
// a real edit attempt, so a plain tap reports no drag.
void ZoomKeyframeTrackView::beginDrag()
{
    if (m_dragActive)
        return;
    m_dragActive = true;
    if (m_inputs.onDragBegan)
        m_inputs.onDragBegan();
}

// Does nothing if no drag was reported, which lets the release code call it after a tap as well.
// The flag is cleared before the callback, so a second call made from inside it has no effect.
void ZoomKeyframeTrackView::endDrag()
{
    if (!m_dragActive)
        return;
    m_dragActive = false;
    if (m_inputs.onDragEnded)
        m_inputs.onDragEnded();
}

void ZoomKeyframeTrackView::forgetRetimeAnchorsOnIDChange()
{
    std::vector<std::string> ids;
    for (const ZoomKeyframe& k : keyframes())
        ids.push_back(k.id);
    // Both lists are compared sorted, so only added or removed ids count as a change. Retiming may
    // reorder the keyframes in the middle of a drag, and its anchor has to survive the refresh
    // that follows each write.
    std::sort(ids.begin(), ids.end());
    if (ids != m_lastIDs) {
        m_lastIDs = std::move(ids);
        m_retimeStartPeak.clear();
    }
}

// ---- Gestures -----------------------------------------------------------------------------------

void ZoomKeyframeTrackView::dragChanged(QPointF global, Qt::KeyboardModifiers)
{
    // Needs a live press; mouseMoveEvent checks for one before calling.
    Press& press = *m_press;
    // dx is the whole distance since the press, not since the last move. The times it is added to
    // must therefore be the ones from the start of the drag, which is what the anchors below hold.
    const double dx = global.x() - press.globalStart.x();
    const double W = laneWidth();
    const TimelineDomain D = effectiveDomain();
    const Hit& hit = press.hit;
    if (!std::isfinite(dx) || W <= 0)
        return;
    // The lane shows edited time: a time moved along it goes through the domain, so what crosses
    // a cut lands beyond it, never in the removed footage.
    const auto moved = [&D, dx, W](double t) { return D.time(D.collapsedOffset(std::clamp(t, D.start, D.end)) + dx / W); };

    if (hit.kind == HitKind::diamond) {
        retimeChanged(hit.keyframeID, dx);
        return;
    }
    if (!hit.entry)
        return;
    if (hit.entry->kind == DisplayEntry::Kind::chainBlob) {
        const auto chain = currentChain(hit.entry->keyframes.front().id);
        if (!chain)
            return;
        beginDrag();
        const auto s = chainSpan(*chain);
        if (hit.kind == HitKind::leadingEdge) {
            // The edge's time is stored on the first move only. With an edge at 2 s and 0.1 s per
            // pixel, moves to 10 and then 20 pixels ask for 3 s and then 4 s. Using the current
            // edge each time would add up to 5 s.
            if (!press.edgeAnchor)
                press.edgeAnchor = s.start;
            applyEditedKeyframes(trimmingChainStart(*chain, moved(*press.edgeAnchor)));
        } else if (hit.kind == HitKind::trailingEdge) {
            if (!press.edgeAnchor)
                press.edgeAnchor = s.end;
            applyEditedKeyframes(trimmingChainEnd(*chain, std::min(m_inputs.duration, moved(*press.edgeAnchor))));
        }
        return;
    }

    const std::string id = hit.entry->keyframes.front().id;
    const auto k = keyframe(id);
    if (!k)
        return;
    beginDrag();
    // Holds both ends as they were when the drag began, for the same reason as edgeAnchor. The
    // edge that is not being dragged is read from the current keyframe instead.
    if (!press.manualSpanAnchor)
        press.manualSpanAnchor = ManualZoomSpacer::Span{k->startTime, k->endTime};
    const auto others = otherChains(keyframes(), id);
    std::pair<double, double> placed;
    if (hit.kind == HitKind::leadingEdge) {
        // The same 0.1 s minimum length and domain limit as the keyboard nudge, but measured from
        // the anchored start.
        const double s = std::min(k->endTime - 0.1, std::max(D.start, moved(press.manualSpanAnchor->start)));
        placed = ManualZoomSpacer::fit(s, k->endTime, others, m_inputs.duration, manualGap);
    } else if (hit.kind == HitKind::trailingEdge) {
        const double e = std::max(k->startTime + 0.1, std::min(D.end, moved(press.manualSpanAnchor->end)));
        placed = ManualZoomSpacer::fit(k->startTime, e, others, m_inputs.duration, manualGap);
    } else {
        // The whole zoom keeps its length in edited time, its end following its start.
        const double start = moved(press.manualSpanAnchor->start);
        // Measured along the collapsed domain. A zoom from 2 to 5 s around a removed second holds
        // 2 s of edited time; started at 6 s, with no cut after it, it ends at 8 s, not 9.
        const double length = (D.collapsedOffset(press.manualSpanAnchor->end)
                                  - D.collapsedOffset(press.manualSpanAnchor->start));
        const double end = D.time(D.collapsedOffset(start) + length);
        placed = ManualZoomSpacer::fit(start, end, others, m_inputs.duration, manualGap);
    }
    setPlacedManualSpan(id, placed);
}

// Moves one focus point to its peak at the start of the drag plus the distance dragged.
// moveFocusPoint has the last word on where it lands and may refuse, in which case nothing is
// written on this move.
void ZoomKeyframeTrackView::retimeChanged(const std::string& id, double dx)
{
    const double W = laneWidth();
    if (W <= 1e-6 || m_inputs.duration <= 1e-6)
        return;
    beginDrag();
    const TimelineDomain D = effectiveDomain();
    const double span = secondsSpan();
    double origin = 0;
    // The peak is remembered on the first move and reused afterwards, because dx keeps counting
    // from the press. Releasing the button erases it, so the next drag starts from the new peak.
    if (const auto it = m_retimeStartPeak.find(id); it != m_retimeStartPeak.end()) {
        origin = it->second;
    } else {
        const auto k = keyframe(id);
        origin = k ? peakOf(*k) : 0;
        m_retimeStartPeak[id] = origin;
    }
    const double secondsPerPoint = span / W;
    const double p = origin + dx * secondsPerPoint;
    // Keeps the peak inside the domain and 0.05 s before its end: in a domain from 0 to 10 s, a
    // target of 10.4 becomes 9.95. The outer max covers a domain shorter than that margin.
    const double pc = std::min(std::max(D.start, p), std::max(D.start, D.end - 0.05));
    const double pointsPerSecond = W / span;
    // The gap is 10 pixels turned into seconds, so it shrinks as the timeline is magnified. A lane
    // of 600 showing 30 s has 20 pixels per second, which makes the gap 0.5 s.
    const double minimumGap = pointsPerSecond > 0 ? 10 / pointsPerSecond : 0.05;
    const auto current = keyframes();
    const auto moved = ZoomChainRetiming::moveFocusPoint(current, id, pc, minimumGap);
    if (!moved)
        return;
    auto next = current;
    for (ZoomKeyframe& k : next) {
        if (k.id == moved->id) {
            k = *moved;
            break;
        }
    }
    // A retimed keyframe may have a new start, so the list is put back in start order before it is
    // written.
    std::stable_sort(next.begin(), next.end(), [](const ZoomKeyframe& a, const ZoomKeyframe& b) { return a.startTime < b.startTime; });
    writeKeyframes(next);
    // When the point was held short of the pointer, the anchor moves so that the same dx gives the
    // placed peak. Say the anchor is 5, the drag is worth +4 and the point stops at 7: the anchor
    // becomes 3, and easing back to +3.5 gives 6.5 at once. It is set after the write, since the
    // refresh in there can clear the map.
    if (std::abs(peakOf(*moved) - p) > 1e-6)
        m_retimeStartPeak[id] = peakOf(*moved) - dx * secondsPerPoint;
}

// Tests from the top down. Diamonds come before bars, and both lists are walked backwards because
// the last one painted lies on top.
ZoomKeyframeTrackView::Hit ZoomKeyframeTrackView::hitAt(QPointF pos) const
{
    if (!rect().contains(pos.toPoint()))
        return {};
    const auto kfs = keyframes();
    const auto selected = m_inputs.selectedID();
    const auto positions = focusPointPositions();
    for (auto it = kfs.rbegin(); it != kfs.rend(); ++it) {
        const auto p = positions.find(it->id);
        if (p == positions.end())
            continue;
        // The grab area is an upright square, 21 wide for a selected diamond and 19 for a plain
        // one, so it does not follow the drawn shape exactly.
        const double size = (selected == it->id ? diamondSelected : diamondPlain) + 8;
        if (squareAround({p->second, laneHeight / 2}, size).contains(pos))
            return {HitKind::diamond, std::nullopt, it->id};
    }
    const auto entries = displayEntries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QRectF r = barRect(*it);
        if (!r.contains(pos))
            continue;
        // A compact bar is one single target; it is too narrow to offer edges or marks.
        if (isCompact(*it))
            return {HitKind::compact, *it, {}};
        const double hw = edgeGrabWidth(r.width());
        // The edges are tested before the stop mark and the body, so they stay draggable when a
        // mark sits near them.
        if (pos.x() < r.left() + hw)
            return {HitKind::leadingEdge, *it, {}};
        if (pos.x() > r.right() - hw)
            return {HitKind::trailingEdge, *it, {}};
        if (it->kind == DisplayEntry::Kind::manual) {
            const ZoomKeyframe& k = it->keyframes.front();
            const bool markSelected = selected == k.id;
            const QPointF c = stopMarkCenter(stopMarkOf(k), markSelected, r);
            if (squareAround(c, (markSelected ? diamondSelected : diamondPlain) + 8).contains(pos))
                return {HitKind::stopMark, *it, k.id};
            return {HitKind::manualBody, *it, {}};
        }
        return {HitKind::chainBody, *it, {}};
    }
    return {HitKind::background, std::nullopt, {}};
}

void ZoomKeyframeTrackView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press only records what was hit; selection waits for the release, when a tap can be told
    // from a drag. The start is kept in global coordinates, so the distance stays right if the
    // lane moves under the pointer.
    m_press = Press{hitAt(event->position()), event->globalPosition()};
    event->accept();
}

void ZoomKeyframeTrackView::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking also delivers moves with no button held; those only update the cursor and the
    // hover state.
    if (!m_press || !(event->buttons() & Qt::LeftButton)) {
        updateHover(event->position());
        return;
    }
    Press& press = *m_press;
    const QPointF d = event->globalPosition() - press.globalStart;
    const double distance = std::hypot(d.x(), d.y());
    switch (press.hit.kind) {
    case HitKind::stopMark:
        // The mark is only tapped: a manual zoom's focus point stays where its ramp puts it, and
        // the zoom itself moves by its middle, so a press that began on the mark moves nothing.
        return;
    case HitKind::leadingEdge:
    case HitKind::trailingEdge:
    case HitKind::manualBody:
        // The threshold applies only until the drag starts. After that every move counts, so the
        // bar can be brought back to where it was.
        if (!press.dragging && distance < dragMinimumDistance)
            return;
        press.dragging = true;
        dragChanged(event->globalPosition(), event->modifiers());
        return;
    case HitKind::diamond:
        // Here the distance is checked on every move, so retiming pauses while the pointer is back
        // near the press point.
        if (distance < retimeMinimumDistance)
            return;
        press.dragging = true;
        dragChanged(event->globalPosition(), event->modifiers());
        return;
    // Chain bodies, compact bars and the background do not drag; they respond on release or
    // through the menu.
    default:
        return;
    }
}

void ZoomKeyframeTrackView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_press) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The press is copied and cleared before anything else runs. The selection and the callbacks
    // below may hide the view, and hideEvent must not find a gesture that is already ending.
    const Press press = *m_press;
    m_press.reset();
    const QPointF d = event->globalPosition() - press.globalStart;
    const double distance = std::hypot(d.x(), d.y());
    const Hit& hit = press.hit;
    switch (hit.kind) {
    case HitKind::diamond:
    case HitKind::stopMark:
        m_retimeStartPeak.erase(hit.keyframeID);
        endDrag();
        // A release close to the press point is a tap and selects the focus point.
        if (distance < retimeMinimumDistance)
            selectFocusPoint(hit.keyframeID);
        break;
    case HitKind::leadingEdge:
    case HitKind::trailingEdge:
    case HitKind::manualBody:
    case HitKind::chainBody:
        if (press.dragging) {
            endDrag();
        } else if (hit.entry) {
            // A tap on a bar selects the zoom whose peak comes first, the same one the menus act
            // on.
            const std::string first = firstFocusPointID(*hit.entry);
            for (const ZoomKeyframe& k : hit.entry->keyframes) {
                if (k.id == first) {
                    selectZoom(k);
                    break;
                }
            }
        }
        break;
    case HitKind::compact:
        if (hit.entry) {
            const std::string first = firstFocusPointID(*hit.entry);
            m_inputs.selectedID.write(first.empty() ? std::nullopt : std::optional(first));
            m_inputs.stopSelected.write(false);
            refresh();
            // The callback runs after the selection is written and receives the span and the
            // number of keyframes, as they were at the press.
            if (m_inputs.onCompactBarTapped) {
                const auto s = chainSpan(hit.entry->keyframes);
                m_inputs.onCompactBarTapped(s.start, s.end, static_cast<int>(hit.entry->keyframes.size()));
            }
        }
        break;
    default:
        break;
    }
    // The edit may have moved a different target under the pointer, so cursor and hover are worked
    // out again without waiting for a move.
    updateHover(event->position());
    event->accept();
}

void ZoomKeyframeTrackView::updateHover(QPointF pos)
{
    const Hit hit = hitAt(pos);
    std::optional<QCursor> cursor;
    std::optional<std::string> compactID;
    switch (hit.kind) {
    case HitKind::leadingEdge:
    case HitKind::trailingEdge:
        cursor = QCursor(Qt::SizeHorCursor);
        break;
    case HitKind::manualBody:
    case HitKind::stopMark:
        // The whole of a manual bar, its stop mark included, shows the open hand.
        cursor = QCursor(Qt::OpenHandCursor);
        break;
    case HitKind::chainBody:
    case HitKind::diamond:
        cursor = QCursor(Qt::PointingHandCursor);
        break;
    case HitKind::compact:
        cursor = BalancedCursorPush::zoomInCursor();
        compactID = firstFocusPointID(*hit.entry);
        break;
    case HitKind::background:
        m_lastBackgroundHoverX = pos.x();
        break;
    default:
        break;
    }
    // For the background and misses the cursor is nullopt, which takes back one set earlier.
    m_cursor.set(cursor);
    // The hover motion is told only when the bar changes, not on every mouse move over the same
    // bar.
    if (compactID != m_hoveredCompactBarID) {
        m_hoveredCompactBarID = compactID;
        m_compactHover->setOn(compactID);
    }
}

void ZoomKeyframeTrackView::leaveEvent(QEvent* event)
{
    // During a press the cursor stays as it is, because a drag may carry on outside the lane.
    if (!m_press)
        m_cursor.clear();
    if (m_hoveredCompactBarID) {
        m_hoveredCompactBarID.reset();
        m_compactHover->setOn(std::nullopt);
    }
    QWidget::leaveEvent(event);
}

// A hidden view may not get the release that would end its gesture. The press is dropped and
// endDrag is called here, so every onDragBegan is still matched by an onDragEnded.
void ZoomKeyframeTrackView::hideEvent(QHideEvent* event)
{
    m_cursor.clear();
    m_retimeStartPeak.clear();
    if (m_press) {
        m_press.reset();
        endDrag();
    }
    QWidget::hideEvent(event);
}

// ---- Menus --------------------------------------------------------------------------------------

QMenu* ZoomKeyframeTrackView::menuAt(QPointF pos)
{
    // Builds the menu for whatever lies at pos, or returns null for a position outside the lane.
    // The menu is a child of the view; showing it and deleting it are left to the caller.
    const Hit hit = hitAt(pos);
    if (hit.kind == HitKind::none)
        return nullptr;
    auto* menu = new QMenu(this);
    // The actions capture this guarded pointer and copies of ids or chains, never references into
    // the list, which can change while the menu is open.
    QPointer<ZoomKeyframeTrackView> self(this);
    // Destructive entries carry the error-coloured trash, as menus here cannot colour their text.
    const auto destructive = [](QAction* a) {
        a->setProperty("destructive", true);
        a->setIcon(QIcon(OrvelIcons::pixmap(QStringLiteral("trash"), 16, OrvelColors::error())));
    };
    switch (hit.kind) {
    case HitKind::background: {
        m_lastBackgroundHoverX = pos.x();
        const double x = pos.x();
        menu->addAction(QStringLiteral("Add Zoom"), this, [self, x] {
            if (self)
                self->addZoom(x);
        });
        break;
    }
    case HitKind::diamond: {
        const std::string id = hit.keyframeID;
        const auto sizes = chainSizes();
        const auto it = sizes.find(id);
        QAction* a = menu->addAction(QStringLiteral("Delete focus point"), this, [self, id] {
            if (self && self->m_inputs.onDeleteFocusPoint)
                self->m_inputs.onDeleteFocusPoint(id);
        });
        // Deleting needs at least two focus points in the chain; a lone one has to go through
        // "Delete zoom" instead.
        a->setEnabled(it != sizes.end() && it->second >= 2);
        destructive(a);
        break;
    }
    case HitKind::compact: {
        const std::string id = firstFocusPointID(*hit.entry);
        destructive(menu->addAction(QStringLiteral("Delete zoom"), this, [self, id] {
            if (self && self->m_inputs.onDeleteZoom)
                self->m_inputs.onDeleteZoom(id);
        }));
        break;
    }
    default: {
        // The remaining kinds are edges, bodies and the stop mark, and hitAt fills in the entry
        // for each of them, so it can be dereferenced here.
        const DisplayEntry entry = *hit.entry;
        const bool manual = entry.kind == DisplayEntry::Kind::manual;
        const std::string id = manual ? entry.keyframes.front().id : firstFocusPointID(entry);
        menu->addAction(QStringLiteral("Add focus point at playhead"), this, [self, id] {
            if (self && self->m_inputs.onAddFocusPoint)
                self->m_inputs.onAddFocusPoint(id);
        });
        if (!manual) {
            const auto chain = entry.keyframes;
            // Offered when at least one keyframe is not manual yet, so a chain of mixed sources
            // can be converted too.
            if (std::any_of(chain.begin(), chain.end(), [](const ZoomKeyframe& k) { return k.source != ZoomSource::manual; }))
                menu->addAction(QStringLiteral("Convert to Manual"), this, [self, chain] {
                    if (self)
                        self->convertChainToManual(chain);
                });
            if (chain.size() >= 2)
                menu->addAction(QStringLiteral("Split here"), this, [self, chain] {
                    if (self)
                        self->splitChain(chain);
                });
        }
        destructive(menu->addAction(QStringLiteral("Delete zoom"), this, [self, id] {
            if (self && self->m_inputs.onDeleteZoom)
                self->m_inputs.onDeleteZoom(id);
        }));
        break;
    }
    }
    return menu;
}

void ZoomKeyframeTrackView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = menuAt(event->pos());
    if (!menu)
        return;
    m_cursor.clear();
    // popup returns at once, so the menu has to outlive this function and delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

bool ZoomKeyframeTrackView::event(QEvent* event)
{
    // Only compact bars and chain bars have a text. A diamond hit carries no entry and a manual
    // bar is not a chain, so over those a tooltip still on screen is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = hitAt(help->pos());
        QString text;
        if (hit.kind == HitKind::compact) {
            text = QStringLiteral("Zoom — magnify the timeline to edit its focus points");
        } else if (hit.entry && hit.entry->kind == DisplayEntry::Kind::chainBlob && hit.kind != HitKind::none) {
            const bool automatic = std::none_of(hit.entry->keyframes.begin(), hit.entry->keyframes.end(),
                                                [](const ZoomKeyframe& k) { return k.source == ZoomSource::manual; });
            text = zoomBarHelp(static_cast<int>(hit.entry->keyframes.size()), automatic);
        }
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

// ---- Edge handles -------------------------------------------------------------------------------

ZoomEdgeHandle* ZoomKeyframeTrackView::handleFor(const std::string& entryID, ZoomBarEdge edge) const
{
    // Null both when the bar has no such handle, as with compact bars, and when the handle has
    // been destroyed.
    const auto it = m_handles.find({entryID, edge});
    return it == m_handles.end() ? nullptr : it->second.data();
}

// Brings the edge handles in line with the current bars. A handle whose entry id and edge still
// exist is reused, which keeps its keyboard focus through a refresh; compact bars get none.
void ZoomKeyframeTrackView::syncHandles()
{
    std::map<std::pair<std::string, ZoomBarEdge>, QPointer<ZoomEdgeHandle>> next;
    for (const DisplayEntry& entry : displayEntries()) {
        if (isCompact(entry))
            continue;
        const QRectF r = barRect(entry);
        const double hw = edgeGrabWidth(r.width());
        const bool selected = isSelected(entry);
        const bool manual = entry.kind == DisplayEntry::Kind::manual;
        const std::string id = entry.keyframes.front().id;
        for (ZoomBarEdge edge : {ZoomBarEdge::leading, ZoomBarEdge::trailing}) {
            const auto key = std::pair{entry.id, edge};
            QPointer<ZoomEdgeHandle> handle;
            if (const auto it = m_handles.find(key); it != m_handles.end() && it->second)
                handle = it->second;
            else
                handle = new ZoomEdgeHandle(edge, this);
            const bool leading = edge == ZoomBarEdge::leading;
            QPointer<ZoomKeyframeTrackView> self(this);
            handle->onNudge = [self, id, manual, leading](double delta) {
                if (!self)
                    return;
                if (manual)
                    leading ? self->nudgeManualStart(id, delta) : self->nudgeManualEnd(id, delta);
                else
                    leading ? self->nudgeChainStart(id, delta) : self->nudgeChainEnd(id, delta);
            };
            const double at = leading ? entry.startTime : entry.endTime;
            // The handle is given the edited time when a mapping is available, otherwise the raw
            // time of the edge.
            handle->setTime(m_inputs.editedTime ? m_inputs.editedTime(at) : at);
            handle->setSelected(selected);
            const QRectF hr = leading ? QRectF(r.left(), r.top(), hw, r.height())
                                      : QRectF(r.right() - hw, r.top(), hw, r.height());
            // toAlignedRect rounds outwards, so the handle covers the whole grab area even when
            // the bar starts between pixels.
            handle->setGeometry(hr.toAlignedRect());
            handle->show();
            next[key] = handle;
        }
    }
    for (auto& [key, handle] : m_handles) {
        // Deletion is deferred because this can run from inside a handle's own onNudge: a nudge
        // writes, refreshes and ends up here.
        if (handle && !next.count(key))
            handle->deleteLater();
    }
    m_handles = std::move(next);
}

void ZoomKeyframeTrackView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Bar positions scale with the lane's width, so the handles have to be laid out again on a
    // resize.
    syncHandles();
}

QSize ZoomKeyframeTrackView::sizeHint() const
{
    return {600, static_cast<int>(laneHeight)};
}

QSize ZoomKeyframeTrackView::minimumSizeHint() const
{
    return {60, static_cast<int>(laneHeight)};
}

// ---- Drawing ------------------------------------------------------------------------------------

void ZoomKeyframeTrackView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF lane(0, 0, width(), laneHeight);
    QPainterPath clip;
    clip.addRoundedRect(lane, trackCornerRadius, trackCornerRadius);
    p.fillPath(clip, OrvelColors::surfaceInactive());
    // From here on everything is cut to the rounded lane. The order then decides what lies on top:
    // bars, link lines, diamonds, and last the focus glow.
    p.setClipPath(clip);

    for (const DisplayEntry& entry : displayEntries()) {
        const QRectF r = barRect(entry);
        const bool selected = isSelected(entry);
        if (isCompact(entry))
            paintCompact(p, entry, r, selected);
        else
            paintBar(p, entry, r, selected);
    }

    // Focus points: the link line under the diamonds.
    const auto kfs = keyframes();
    const auto positions = focusPointPositions();
    const double W = laneWidth();
    for (const ZoomCompositor::Chain& c : ZoomCompositor::chains(kfs)) {
        if (c.keyframes.size() < 2)
            continue;
        bool shown = false;
        // One focus point with a position is enough to draw the chain's line; a compact chain has
        // none and is skipped.
        for (const ZoomKeyframe& k : c.keyframes)
            shown = shown || positions.count(k.id);
        if (!shown)
            continue;
        // The ends are searched for instead of taken from front and back, as the chain need not be
        // in peak order. The line runs between true peak times, while stopMarkPositions may have
        // shifted the diamonds.
        double first = peakOf(c.keyframes.front()), last = first;
        for (const ZoomKeyframe& k : c.keyframes) {
            first = std::min(first, peakOf(k));
            last = std::max(last, peakOf(k));
        }
        const double w = xForTime(last) - xForTime(first);
        if (last - first > 1e-6 && m_inputs.duration > 1e-6 && W > 1e-6 && w > 1e-6) {
            QPainterPath line;
            line.addRoundedRect(QRectF(xForTime(first), laneHeight / 2 - 0.75, w, 1.5), 0.75, 0.75);
            p.fillPath(line, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.55));
        }
    }
    const auto selected = m_inputs.selectedID();
    for (const ZoomKeyframe& k : kfs) {
        const auto it = positions.find(k.id);
        if (it == positions.end())
            continue;
        const bool sel = selected == k.id;
        paintDiamond(p, {it->second, laneHeight / 2}, sel ? diamondSelected : diamondPlain, sel);
    }
    // The focused edge's glow, under its ring (which the handle draws).
    for (const auto& [key, handle] : m_handles)
        if (handle && handle->isVisible() && handle->hasFocus())
            ZoomEdgeHandle::paintFocusGlow(p, QRectF(handle->geometry()));
}

void ZoomKeyframeTrackView::paintBar(QPainter& p, const DisplayEntry& entry, const QRectF& r, bool selected)
{
    const QColor accent = OrvelColors::zoomAccent();
    QPainterPath shape;
    shape.addRoundedRect(r, 3, 3);
    if (selected) {
        // Glow.
        for (int i = 3; i >= 1; --i) {
            // The widest and faintest ring is drawn first: width 6 at about 0.14 opacity, then 4
            // at 0.29, then 2 at 0.43, so the glow grows stronger towards the bar's edge.
            p.setPen(QPen(OrvelColors::withOpacity(accent, 0.65 * 0.22 * (4 - i)), i * 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 3, 3);
        }
    }
    p.fillPath(shape, OrvelColors::withOpacity(accent, selected ? 0.22 : 0.15));
    p.save();
    // Intersecting keeps the lane's rounded clip in force as well; the restore afterwards drops
    // only the bar's part.
    p.setClipPath(shape, Qt::IntersectClip);
    p.setPen(QPen(OrvelColors::withOpacity(accent, 0.5), 1));
    p.drawPath(HatchPattern{4, 1}.path(r));
    p.restore();
    const double lw = selected ? 2 : 1;
    p.setPen(QPen(OrvelColors::withOpacity(accent, selected ? 1.0 : 0.75), lw));
    p.setBrush(Qt::NoBrush);
    // Inset by half the line width, so the whole border falls inside the bar at either thickness.
    p.drawRoundedRect(r.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2), 3, 3);

    if (entry.kind == DisplayEntry::Kind::manual) {
        const ZoomKeyframe& k = entry.keyframes.front();
        const bool markSelected = m_inputs.selectedID() == k.id;
        paintDiamond(p, stopMarkCenter(stopMarkOf(k), markSelected, r), markSelected ? diamondSelected : diamondPlain,
                     markSelected);
    }
    // Grips appear only on a selected bar, 3 in from each end. They are just painted; grabbing
    // depends on the edge width used in hitAt.
    if (selected) {
        const double opacity = entry.kind == DisplayEntry::Kind::manual ? 0.75 : 0.85;
        const QColor grip = OrvelColors::withOpacity(Qt::white, opacity);
        const double y = r.center().y() - 4;
        QPainterPath grips;
        grips.addRoundedRect(QRectF(r.left() + 3, y, gripWidth, 8), gripWidth / 2, gripWidth / 2);
        grips.addRoundedRect(QRectF(r.right() - 3 - gripWidth, y, gripWidth, 8), gripWidth / 2, gripWidth / 2);
        p.fillPath(grips, grip);
    }
}

// The hover value is kept per bar under its firstFocusPointID, the same id that updateHover passes
// to setOn.
double ZoomKeyframeTrackView::compactBarHover(const std::string& id) const
{
    return m_compactHover->value(id);
}

void ZoomKeyframeTrackView::paintCompact(QPainter& p, const DisplayEntry& entry, const QRectF& r, bool selected)
{
    const QColor accent = OrvelColors::zoomAccent();
    const double hovered = compactBarHover(firstFocusPointID(entry));
    QPainterPath shape;
    shape.addRoundedRect(r, 2, 2);
    // A selected bar stays at 0.95 whatever the hover. An unselected one fades from 0.55 to 0.80
    // as the hover value goes from 0 to 1, and its outline thickens along with it.
    p.fillPath(shape, OrvelColors::withOpacity(accent, selected ? 0.95 : 0.55 + 0.25 * hovered));
    if (hovered > 0) {
        const double line = 1.5 * hovered;
        p.setPen(QPen(accent, line));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(line / 2, line / 2, -line / 2, -line / 2), 2, 2);
    }
}

// Draws an upright rounded square in a coordinate system moved to the center and turned by 45
// degrees. The save and restore keep that turn away from whatever is painted next.
void ZoomKeyframeTrackView::paintDiamond(QPainter& p, QPointF center, double size, bool selected)
{
    const QColor accent = OrvelColors::zoomAccent();
    p.save();
    p.translate(center);
    p.rotate(45);
    const QRectF r(-size / 2, -size / 2, size, size);
    if (selected) {
        for (int i = 3; i >= 1; --i) {
            p.setPen(QPen(OrvelColors::withOpacity(accent, 0.8 * 0.2 * (4 - i)), i * 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 2, 2);
        }
    }
    // Fill and border swap roles with the selection: accent with a white border when selected,
    // white with an accent border when not.
    p.setBrush(selected ? accent : QColor(Qt::white));
    const double lw = selected ? 1.5 : unselectedBorderWidth;
    QPen border(selected ? QColor(Qt::white) : OrvelColors::withOpacity(accent, unselectedBorderOpacity(OrvelAppearance::current())), lw);
    border.setMiterLimit(10);
    p.setPen(border);
    p.drawRoundedRect(r.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2), 2, 2);
    p.restore();
}

// The border around a white, unselected diamond is much fainter in the dark scheme than in the
// others.
double ZoomKeyframeTrackView::unselectedBorderOpacity(OrvelScheme scheme)
{
    return scheme == OrvelScheme::dark ? 0.35 : 0.96;
}

} // namespace orvel
