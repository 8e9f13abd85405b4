/*
 * Remembers for each sound source whether it is lost and since when, and turns that into log
 * events and a sentence for the user. During the recording lose and restore set and empty a
 * source's slot; appendEvents and summary only read the slots, so a source restored in time
 * appears in neither.
 */
#include "recording/RecordingSoundLoss.h"

#include <QStringList>

#include <algorithm>

namespace orvel {

void RecordingSoundLoss::lose(Source source, std::optional<double> at)
{
    auto& lost = m_lost[index(source)];
    // An empty time still fills the slot: the outer optional becomes set around an empty inner
    // one. A later loss with a time then does not replace it.
    if (!lost)
        lost = at;
}

void RecordingSoundLoss::restore(Source source)
{
    m_lost[index(source)].reset();
}

void RecordingSoundLoss::clear()
{
    for (auto& lost : m_lost)
        lost.reset();
}

void RecordingSoundLoss::appendEvents(RecordingEventLog& log) const
{
    for (const Source source : {Source::microphone, Source::systemAudio}) {
        const auto& lost = m_lost[index(source)];
        // A loss from the start has no time to be placed at, so it gets no event.
        if (!lost || !*lost)
            continue;
        const double at = **lost;
        // Needs mediaEvents sorted by timing. The event goes behind those of equal time: with
        // events at 1, 3 and 5, a loss at 3 lands between 3 and 5.
        const auto after = std::upper_bound(log.mediaEvents.begin(), log.mediaEvents.end(), at,
                                            [](double t, const RecordingEventLog::MediaEvent& e) { return t < e.timing; });
        log.mediaEvents.insert(after, {at, source == Source::microphone ? "microphone_lost" : "system_audio_lost"});
    }
}

std::optional<QString> RecordingSoundLoss::summary(double recordingTime) const
{
    QStringList parts;
    bool whileRecording = false;
    for (const Source source : {Source::microphone, Source::systemAudio}) {
        const auto& lost = m_lost[index(source)];
        if (!lost)
            continue;
        parts << (source == Source::microphone ? QStringLiteral("no microphone") : QStringLiteral("no computer sound"));
        if (*lost) {
            whileRecording = true;
            parts.back() += QStringLiteral(" from %1 s").arg(**lost, 0, 'f', 1);
        } else {
            parts.back() += QStringLiteral(" from the start");
        }
    }
    if (parts.isEmpty())
        return std::nullopt;
    const QString they = parts.size() > 1 ? QStringLiteral("they") : QStringLiteral("it");
    // Never there: nothing was lost, the recording simply has none of that sound.
    if (!whileRecording) {
        // No part has a time in this branch, so each ends in exactly this suffix.
        for (QString& part : parts)
            part.chop(QStringLiteral(" from the start").size());
        return QStringLiteral("the recording has no sound: %1 (%2 could not be captured; see the log)")
            .arg(parts.join(QStringLiteral(", ")), they);
    }
    // A microphone lost at 12.34 in a recording of 60 seconds reads "no microphone from 12.3 s, to
    // its end at 60.0 s".
    return QStringLiteral("the recording lost its sound: %1, to its end at %2 s (%3 could not be captured again; "
                          "see the log)")
        .arg(parts.join(QStringLiteral(", ")))
        .arg(recordingTime, 0, 'f', 1)
        .arg(they);
}

}  // namespace orvel
