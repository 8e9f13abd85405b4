#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace orvel {

enum class AudioEnhancementOutcome { rendered, declinedNoSpeech };

// The case name, as log lines print it.
QString outcomeName(AudioEnhancementOutcome outcome);

// Why a speech-enhancement render failed. Cancellation is a kind of its own, so that callers can
// tell a stop they asked for from a failure.
struct AudioEnhancementError {
    enum class Kind {
        decodeFailed,     // an input cannot be read
        encodeFailed,     // the output cannot be written
        inferenceFailed,  // the enhancement failed for a reason other than cancellation
        modelLoadFailed,  // no noise suppressor could be made ready
        cancelled,
        platform,         // a media file could not be opened at all
    };
    Kind kind = Kind::platform;
    QString text;

    // The error's type name for log lines: "CancellationError" for a cancellation, else
    // "AudioEnhancementError".
    QString typeName() const;
    // "decodeFailed(\"…\")"-style textual form.
    QString description() const;
    bool operator==(const AudioEnhancementError&) const = default;
};

// Carries an AudioEnhancementError through the render's own code; never leaves the audio area.
struct AudioEnhancementFailure : std::exception {
    explicit AudioEnhancementFailure(AudioEnhancementError e) : error(std::move(e)) {}
    const char* what() const noexcept override { return "audio enhancement failure"; }
    AudioEnhancementError error;
};

[[noreturn]] inline void failEnhancement(AudioEnhancementError::Kind kind, const QString& text = {})
{
    throw AudioEnhancementFailure(AudioEnhancementError{kind, text});
}

// What a render request ends with: an outcome, or an error.
struct AudioEnhancementResult {
    std::optional<AudioEnhancementOutcome> outcome;
    std::optional<AudioEnhancementError> error;

    bool isCancelled() const { return error && error->kind == AudioEnhancementError::Kind::cancelled; }
};

} // namespace orvel
