#pragma once

#include "cursor/RecordingEventLog.h"

#include <QString>

#include <optional>

namespace orvel {

// The sound sources of a recording that stopped delivering (their capture could not be opened or
// failed, as when the sound server goes away) and have not come back. A source that comes back
// leaves only a hole, which its writer reports as a gap; one still lost at the stop is what the
// stop says the recording lacks, and its loss goes to the event log. Main thread.
class RecordingSoundLoss {
public:
    enum class Source { microphone, systemAudio };

    // Lost at a recording time; none: before the recording began (it never had that sound). A
    // source already lost keeps its first time.
    void lose(Source source, std::optional<double> at);
    void restore(Source source);
    void clear();
    bool isLost(Source source) const { return m_lost[index(source)].has_value(); }

    // The losses during the recording as media events ("microphone_lost", "system_audio_lost"),
    // put among the log's events in time order.
    void appendEvents(RecordingEventLog& log) const;
    // What the recording lacks, said at the stop; none when every source is there.
    std::optional<QString> summary(double recordingTime) const;

private:
    static int index(Source source) { return source == Source::microphone ? 0 : 1; }
    // By source: present while lost, holding when (none: from the start).
    std::optional<std::optional<double>> m_lost[2];
};

}  // namespace orvel
