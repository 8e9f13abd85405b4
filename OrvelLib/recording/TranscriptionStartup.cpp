/*
 * Fills the recording session's hand-off hooks with calls into the speech engine, then loads the
 * model ahead of time if the settings ask for it. A hooked transcription awaits the engine and
 * copies its result into the hand-off's own transcript type. When the engine reports an error, the
 * details go to the log and the caller receives no transcript.
 */
#include "recording/TranscriptionStartup.h"

#include "core/SettingsManager.h"
#include "export/TranscriptionEngine.h"
#include "platform/Logger.h"
#include "recording/RecordingManager.h"

#include <variant>

namespace orvel {

namespace {
const Logger& logger()
{
    // Built on the first call; the language makes this initialisation safe when several threads
    // log at once.
    static const Logger channel = makeLogger(QStringLiteral("Transcription"));
    return channel;
}

// For the log only: the engine's errors have no words of their own.
QString describe(const TranscriptionEngine::EngineError& error)
{
    using Kind = TranscriptionEngine::EngineError::Kind;
    switch (error.kind) {
    case Kind::unsupportedLocale:
        return QStringLiteral("no model for the locale %1").arg(error.detail);
    case Kind::audioDecodeFailed:
        return QStringLiteral("the audio could not be decoded (%1)").arg(error.detail);
    case Kind::unavailable:
        return QStringLiteral("the recogniser is not available");
    case Kind::noAudioTrack:
        return QStringLiteral("the file has no audio track");
    }
    // Reached only by a value outside the cases above, which then logs as empty text.
    return {};
}
} // namespace

void installTranscription()
{
    // The hooks go in even with transcription switched off; the setting decides only the early
    // model load.
    installTranscriptionEngine(RecordingManager::shared().handOff());
    const SettingsManager& settings = SettingsManager::shared();
    if (settings.transcriptionEnabled())
        TranscriptionEngine::prewarm(settings.teleprompterSpeechLocale());
}

void installTranscriptionEngine(HandOffServices& hooks)
{
    hooks.transcriberAvailable = [] { return TranscriptionEngine::isAvailable(); };
    hooks.supportedLocale = [](const QString& locale) { return TranscriptionEngine::supportedLocale(locale); };
    // Captures nothing, since a coroutine's frame does not keep its lambda alive; the strings are
    // references, which the frame does not copy.
    hooks.transcribe = [](const QString& audioURL,
                          const QString& localeIdentifier) -> QCoro::Task<std::optional<HandOffServices::Transcript>> {
        // Made before it is awaited: GCC 12 destroys the temporaries of a full expression holding
        // co_await twice.
        auto transcribing = TranscriptionEngine::transcribe(audioURL, localeIdentifier);
        const TranscriptionEngine::Outcome outcome = co_await std::move(transcribing);
        if (const auto* error = std::get_if<TranscriptionEngine::EngineError>(&outcome)) {
            logger().error(QStringLiteral("Transcription failed: %1").arg(describe(*error)));
            co_return std::nullopt;
        }
        // std::get throws on the wrong alternative, so the error must have returned before this.
        const auto& result = std::get<TranscriptionEngine::Transcript>(outcome);
        HandOffServices::Transcript transcript;
        transcript.localeIdentifier = result.localeIdentifier;
        transcript.provider = result.provider;
        transcript.words.reserve(result.words.size());
        for (const TranscriptWord& word : result.words)
            transcript.words.push_back({QString::fromStdString(word.text), word.startMs, word.endMs, word.confidence});
        // A result without words still returns a transcript with an empty list, distinct from the
        // nullopt of a failure.
        co_return transcript;
    };
}

} // namespace orvel
