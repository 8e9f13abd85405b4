#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

// One recognition task: audio goes in from any thread, transcriptions come out on the main thread.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    // Mono samples in -1…1 at their own rate; called on the capture queue, must not block.
    virtual void appendAudio(const float* samples, int64_t count, double sampleRate) = 0;
    // No more audio: the task may still deliver what it heard.
    virtual void endAudio() = 0;
    // No more callbacks of any kind.
    virtual void cancel() = 0;
};

// A recognizer for one locale. Each task carries the text it should expect, so a recognizer that
// builds a language model from it can.
class SpeechRecognizer {
public:
    // The whole text heard since the task began, or an error. Called on the main thread.
    struct Callback {
        std::optional<QString> transcription;
        bool error = false;
    };
    using ResultHandler = std::function<void(const Callback&)>;

    virtual ~SpeechRecognizer() = default;
    virtual bool isAvailable() const = 0;
    virtual std::shared_ptr<SpeechRecognitionTask> startTask(const QString& expectedText, ResultHandler handler) = 0;
};

// The recognizer for a locale identifier, or none when no model exists for it.
using SpeechRecognizerFactory = std::function<std::shared_ptr<SpeechRecognizer>(const QString& locale)>;

} // namespace orvel
