#pragma once

#include "teleprompter/SpeechRecognizer.h"

namespace orvel {

// The on-device recognizer: each task builds its own decoder for the text it expects and decodes
// on its own queue, fed from a two-second ring so a slow decode never holds up the capture queue.
class PocketsphinxRecognizer : public SpeechRecognizer {
public:
    // The recognizer for a locale, or none when no model exists for it.
    static std::shared_ptr<SpeechRecognizer> forLocale(const QString& locale);

    bool isAvailable() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> startTask(const QString& expectedText, ResultHandler handler) override;
};

} // namespace orvel
