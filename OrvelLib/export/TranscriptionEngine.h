#pragma once

#include "export/TranscriptSidecar.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace orvel {

// Turns a recording's microphone audio into transcript words on this machine, with the speech
// recogniser and its installed US English model. No instances: static operations only. Nothing is
// downloaded; without the model the engine is unavailable.
class TranscriptionEngine {
public:
    TranscriptionEngine() = delete;

    // Carries no text of its own for people: callers say what failed in their own words.
    struct EngineError {
        enum class Kind { unsupportedLocale, audioDecodeFailed, unavailable, noAudioTrack };
        Kind kind = Kind::unavailable;
        QString detail; // the requested locale, or what failed in decoding

        bool operator==(const EngineError&) const = default;
    };

    struct Transcript {
        std::vector<TranscriptWord> words;
        QString localeIdentifier; // "_" between its parts
        QString provider;         // the engine that made it, with its version
    };
    using Outcome = std::variant<Transcript, EngineError>;

    // Whether the recogniser and its model are installed.
    static bool isAvailable();

    // The supported locale equivalent to the requested one, as the engine names it ("en-US"): every
    // English locale ("en", "en-GB", "en_IN.UTF-8", any letter case) and a locale naming no language
    // (empty, "C", "POSIX", "C.UTF-8") use the US English model; nothing else is supported.
    static std::optional<QString> supportedLocale(const QString& requested);

    // Checks the model for the locale and has its files read into the system's file cache from the
    // decode queue, so that they are read before the first recording ends; the recogniser is made
    // by the first transcription. Never fails outward; returns at once.
    static void prewarm(const QString& localeIdentifier);

    // Transcribes the file's first audio track. The audio is decoded on the serial queue
    // "com.tavimo.orvel.transcription-decode", resampled to 16 kHz mono and cut at pauses into
    // stretches, which are cleaned of noise and recognised as they arrive, several at once on
    // worker threads; all have ended when the result is given, also after a failure. Resumes on a
    // worker thread.
    static QCoro::Task<Outcome> transcribe(QString audioPath, QString localeIdentifier);

    // The same, blocking the calling thread (a worker thread, a tool).
    static Outcome transcribeBlocking(const QString& audioPath, const QString& localeIdentifier);

    // Tokens of the recogniser that are no words (sentence marks, silence, noises) give none; an
    // alternate pronunciation's "(2)" is dropped from its word.
    static std::optional<QString> wordOfToken(const QString& token);
};

} // namespace orvel
