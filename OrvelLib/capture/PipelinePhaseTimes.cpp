/*
 * Keeps a count, a total and a maximum in nanoseconds for each phase and turns them into
 * milliseconds on request. add updates one phase's slot, row reads a slot back as count, mean and
 * maximum, and summary joins the rows of the phases that ran into one line. A slot's three values
 * are separate relaxed atomics, so a row read during an add can mix old and new ones.
 */
#include "capture/PipelinePhaseTimes.h"

#include <QStringList>

namespace orvel {

const char* PipelinePhaseTimes::name(PipelinePhase phase)
{
    switch (phase) {
    case PipelinePhase::scene:
        return "scene";
    case PipelinePhase::grab:
        return "grab";
    case PipelinePhase::stage:
        return "stage";
    case PipelinePhase::annotate:
        return "annotate";
    case PipelinePhase::compose:
        return "compose";
    case PipelinePhase::encodeHandOff:
        return "encode-handoff";
    case PipelinePhase::screenFeeds:
        return "screen-feeds";
    case PipelinePhase::cameraFeed:
        return "camera-feed";
    case PipelinePhase::tick:
        return "tick";
    case PipelinePhase::count:
        break;
    }
    return "?";
}

void PipelinePhaseTimes::add(PipelinePhase phase, std::chrono::nanoseconds elapsed)
{
    Slot& slot = m_slots[size_t(phase)];
    const int64_t ns = elapsed.count();
    slot.count.fetch_add(1, std::memory_order_relaxed);
    slot.totalNs.fetch_add(ns, std::memory_order_relaxed);
    // A failed exchange reloads seen with the stored maximum, so the loop ends once this run is
    // stored or a longer one is found.
    int64_t seen = slot.maxNs.load(std::memory_order_relaxed);
    while (ns > seen && !slot.maxNs.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
}

PipelinePhaseTimes::Row PipelinePhaseTimes::row(PipelinePhase phase) const
{
    const Slot& slot = m_slots[size_t(phase)];
    const int64_t count = slot.count.load(std::memory_order_relaxed);
    const double total = double(slot.totalNs.load(std::memory_order_relaxed));
    // A phase that never ran has mean 0, not a division by zero; 3 runs totalling 6,000,000 ns
    // give 2 ms.
    return Row{name(phase), count, count ? total / double(count) / 1e6 : 0.0,
               double(slot.maxNs.load(std::memory_order_relaxed)) / 1e6};
}

QString PipelinePhaseTimes::summary() const
{
    QStringList parts;
    for (int i = 0; i < int(PipelinePhase::count); ++i) {
        const Row r = row(PipelinePhase(i));
        if (r.count == 0)
            continue;
        parts << QStringLiteral("%1 n=%2 mean=%3ms max=%4ms")
                     .arg(QLatin1String(r.name))
                     .arg(r.count)
                     .arg(r.meanMs, 0, 'f', 3)
                     .arg(r.maxMs, 0, 'f', 2);
    }
    return parts.join(QStringLiteral("; "));
}

}  // namespace orvel
