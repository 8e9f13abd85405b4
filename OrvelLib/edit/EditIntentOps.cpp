/*
 * Applies one edit operation to an intent and returns a new intent, and separately tells whether
 * two clip lists play the same. apply hands the operation to the matching overload of Applier,
 * which works on a copy and never changes its input. An operation that cannot be carried out, such
 * as one on an unknown clip or a deletion that would leave no clips, gives back the intent as it
 * was. Examples below take the minimum clip length as 0.5 s.
 */
#include "edit/EditIntentOps.h"

#include <algorithm>
#include <cmath>

namespace orvel::EditIntentOps {

namespace {

using Clip = EditIntent::Clip;
constexpr double minLength = minimumClipLength;

// The pointer leads into the vector, so it holds only until clips are added or removed.
Clip* find(std::vector<Clip>& clips, const QUuid& id)
{
    auto it = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id == id; });
    return it == clips.end() ? nullptr : &*it;
}

// Holds references to the arguments of apply, so it must not outlive that call.
struct Applier {
    const EditIntent& intent;
    const IDSource& newID;

    QUuid draw() const { return newID ? newID() : QUuid::createUuid(); }

    EditIntent operator()(const editop::TrimClipStart& op) const
    {
        EditIntent out = intent;
        Clip* c = find(out.clips, op.clipID);
        // A NaN has to be stopped here: std::min would answer it with its first argument and cut
        // the clip to the minimum length.
        if (!c || std::isnan(op.newSourceStart))
            return intent;
        const double inner = op.newSourceStart <= 0 ? 0.0 : op.newSourceStart;
        // For a clip from 2 to 10, a requested start of 9.8 becomes 9.5 and one of -3 becomes 0. A
        // start before the present one is allowed, so trimmed material can be brought back.
        const double candidate = std::min(c->sourceEnd - minLength, inner);
        if (candidate == c->sourceStart)
            return intent;
        if (!(c->sourceEnd - candidate >= minLength))
            return intent;
        c->sourceStart = candidate;
        return out;
    }

    EditIntent operator()(const editop::TrimClipEnd& op) const
    {
        EditIntent out = intent;
        Clip* c = find(out.clips, op.clipID);
        if (!c)
            return intent;
        // For a clip starting at 2, a requested end of 2.1 becomes 2.5. A NaN passes through this
        // line and is turned away by the negated length test below, which it cannot satisfy.
        const double candidate = op.newSourceEnd <= c->sourceStart + minLength ? c->sourceStart + minLength : op.newSourceEnd;
        if (candidate == c->sourceEnd)
            return intent;
        if (!(candidate - c->sourceStart >= minLength))
            return intent;
        c->sourceEnd = candidate;
        return out;
    }

    EditIntent operator()(const editop::SplitAtSource& op) const
    {
        const double t = op.sourceTime;
        // Clips stand in playing order, so when several cover the same source time, only the first
        // in the list that can be split there is split.
        for (size_t i = 0; i < intent.clips.size(); ++i) {
            const Clip& c = intent.clips[i];
            // Both parts must come out longer than the minimum: a clip from 0 to 10 splits only
            // between 0.5 and 9.5, and a clip of exactly 1 s cannot be split.
            if (t > c.sourceStart + minLength && t < c.sourceEnd - minLength) {
                const Clip first { draw(), c.sourceStart, t, false, 1.0 };
                const Clip second { draw(), t, c.sourceEnd, false, 1.0 };
                EditIntent out = intent;
                out.clips[i] = first;
                out.clips.insert(out.clips.begin() + std::ptrdiff_t(i) + 1, second);
                return out;
            }
        }
        return intent;
    }

    EditIntent operator()(const editop::DeleteRange& op) const
    {
        const double a = op.sourceStart, b = op.sourceEnd;
        if (!(b > a))
            return intent;
        std::vector<Clip> kept;
        for (const Clip& c : intent.clips) {
            const double s = c.sourceStart, e = c.sourceEnd;
            // lo and hi bound the part of the clip that is deleted. Deleting 3 to 5 from a clip of
            // 0 to 10 keeps 0 to 3 and 5 to 10.
            const double lo = s <= a ? a : s;
            const double hi = b < e ? b : e;
            // No overlap, which includes ranges that merely touch: the clip is kept whole, even if
            // it is short.
            if (lo >= hi) {
                kept.push_back(c);
                continue;
            }
            // A remainder below the minimum goes too: deleting 0.3 to 5 from 0 to 10 leaves only 5
            // to 10. The left part keeps the id and the right part draws a new one, so the two
            // never share an id.
            if (lo - s >= minLength)
                kept.push_back({ c.id, s, lo, false, 1.0 });
            if (e - hi >= minLength)
                kept.push_back({ draw(), hi, e, false, 1.0 });
        }
        if (kept.empty())
            return intent;
        return { std::move(kept), intent.mutedTrack };
    }

    EditIntent operator()(const editop::DeleteClips& op) const
    {
        std::vector<Clip> kept;
        for (const Clip& c : intent.clips) {
            // Ids that match no clip are ignored.
            if (!op.ids.contains(c.id))
                kept.push_back(c);
        }
        if (kept.empty())
            return intent;
        return { std::move(kept), intent.mutedTrack };
    }

    EditIntent operator()(const editop::ReorderClips& op) const
    {
        if (op.order.size() != intent.clips.size())
            return intent;
        // Sets drop duplicates, so equal sets and sizes do not prove a true reordering: clips A,
        // A, B and the order A, B, B pass both tests. Marking each clip as taken below uses it
        // once, and the final count then comes to 2 instead of 3 and rejects the order.
        std::set<QUuid> have, wanted(op.order.begin(), op.order.end());
        for (const Clip& c : intent.clips)
            have.insert(c.id);
        if (have != wanted)
            return intent;
        std::vector<Clip> pool = intent.clips;
        std::vector<bool> taken(pool.size(), false);
        std::vector<Clip> ordered;
        for (const QUuid& id : op.order) {
            for (size_t i = 0; i < pool.size(); ++i) {
                if (!taken[i] && pool[i].id == id) {
                    taken[i] = true;
                    ordered.push_back(pool[i]);
                    break;
                }
            }
        }
        if (ordered.size() != pool.size())
            return intent;
        return { std::move(ordered), intent.mutedTrack };
    }

    EditIntent operator()(const editop::ToggleClipMute& op) const
    {
        EditIntent out = intent;
        Clip* c = find(out.clips, op.clipID);
        if (!c)
            return intent;
        c->muted = !c->muted;
        return out;
    }

    EditIntent operator()(const editop::SetClipVolume& op) const
    {
        EditIntent out = intent;
        Clip* c = find(out.clips, op.clipID);
        if (!c)
            return intent;
        // std::clamp would let a NaN through, so it is replaced by full volume first.
        c->volume = std::isnan(op.volume) ? 1.0 : std::clamp(op.volume, 0.0, 1.0);
        return out;
    }

    EditIntent operator()(const editop::ToggleMute&) const
    {
        EditIntent out = intent;
        out.mutedTrack = !out.mutedTrack;
        return out;
    }
};

} // namespace

EditIntent apply(const EditOp& op, const EditIntent& intent, const IDSource& newID)
{
    // std::visit needs an overload for each kind of operation, so adding one to EditOp without a
    // case in Applier does not compile.
    return std::visit(Applier { intent, newID }, op);
}

std::vector<ClipRun> mergeRuns(const std::vector<EditIntent::Clip>& clips)
{
    std::vector<ClipRun> runs;
    for (const Clip& c : clips) {
        if (!runs.empty()) {
            ClipRun& last = runs.back();
            // Clips join when the source runs on from one to the next in playing order: 0 to 4
            // then 4 to 10 becomes one run, but 4 to 10 then 0 to 4 stays two. The run keeps its
            // first clip's volume, so a chain of tiny volume steps cannot drift within one run.
            if (std::abs(last.sourceEnd - c.sourceStart) < 0.0005 && last.muted == c.muted
                && std::abs(last.volume - c.volume) < 0.0001) {
                last.sourceEnd = c.sourceEnd;
                continue;
            }
        }
        runs.push_back({ c.sourceStart, c.sourceEnd, c.muted, c.volume });
    }
    return runs;
}

bool playsSame(const std::vector<EditIntent::Clip>& a, const std::vector<EditIntent::Clip>& b)
{
    // Merging first makes cuts that change nothing disappear: 0 to 4 and 4 to 10 match a single
    // clip of 0 to 10. Ids play no part.
    const auto ra = mergeRuns(a), rb = mergeRuns(b);
    if (ra.size() != rb.size())
        return false;
    for (size_t i = 0; i < ra.size(); ++i) {
        // The negated comparisons make a NaN count as a difference, so a list holding one does not
        // match even itself.
        if (!(std::abs(ra[i].sourceStart - rb[i].sourceStart) < 0.0005)
            || !(std::abs(ra[i].sourceEnd - rb[i].sourceEnd) < 0.0005) || ra[i].muted != rb[i].muted
            || !(std::abs(ra[i].volume - rb[i].volume) < 0.0001))
            return false;
    }
    return true;
}

} // namespace orvel::EditIntentOps
