#include "edit/EditedTime.h"

#include <algorithm>
#include <cmath>

namespace orvel {

EditedTime::EditedTime(const std::vector<EditIntent::Clip>& clips, double duration)
    : m_clips(clips), m_duration(std::isfinite(duration) ? std::max(duration, 0.0) : 0.0), m_map(clips)
{
    m_total = m_clips.empty() ? m_duration : m_map.totalOutputDuration;
}

double EditedTime::fromRecording(double t) const
{
    if (m_clips.empty())
        return std::isfinite(t) ? std::clamp(t, 0.0, m_total) : 0.0;
    return fromRecording(m_map, t);
}

double EditedTime::fromRecording(const PlaylistTimeMap& map, double t)
{
    if (!std::isfinite(t))
        return 0;
    if (const auto o = map.outputTime(t))
        return *o;
    for (const auto& slot : map.slots) {
        if (slot.sourceStart >= t)
            return slot.outputStart;
    }
    return map.totalOutputDuration;
}

double EditedTime::toRecording(double e) const
{
    const double t = std::isfinite(e) ? std::clamp(e, 0.0, m_total) : 0.0;
    if (m_clips.empty())
        return t;
    if (const auto s = m_map.sourceTime(t))
        return s->second;
    return m_map.slots.empty() ? 0.0 : m_map.slots.back().sourceEnd;
}

double EditedTime::keptStart() const
{
    return m_clips.empty() ? 0.0 : m_clips.front().sourceStart;
}

} // namespace orvel
