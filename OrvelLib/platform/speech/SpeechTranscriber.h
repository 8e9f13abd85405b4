#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvel {

// The on-device speech recogniser: recognition of 16 kHz mono audio with the US English acoustic
// model, language model and dictionary installed on the system. Nothing is
// ever downloaded; without the model files the recogniser is unavailable. Blocking and not
// thread-safe: one thread drives one recogniser; recognisers on separate threads are independent.
class SpeechTranscriber {
public:
    static constexpr int sampleRate = 16000;

    // One recognised token in the order the recogniser settled it, in seconds on the timeline the
    // caller gives. Tokens are as the recogniser spells them: sentence marks, silences, fillers and
    // alternate pronunciations ("word(2)") included.
    struct Segment {
        QString token;
        double startSeconds = 0;
        double endSeconds = 0;
        double posterior = 0; // 0...1
    };

    // The name of the engine and its version, for the transcripts it makes.
    static QString engineName();

    // The folder that holds the US English model ("en-us/" with the acoustic model, language model
    // and dictionary inside).
    static QString defaultModelDirectory();
    // Whether every model file is there and not empty.
    static bool modelsPresent(const QString& modelDirectory = defaultModelDirectory());
    // Asks the system to read the model files into its file cache in the background, so that a
    // later create() does not wait for the disk; nothing is loaded into the program's memory.
    static void readAhead(const QString& modelDirectory = defaultModelDirectory());

    // Loads the models; nothing (and *error says why) when they are missing or do not load.
    static std::unique_ptr<SpeechTranscriber> create(const QString& modelDirectory = defaultModelDirectory(),
                                                    QString* error = nullptr);
    ~SpeechTranscriber();
    SpeechTranscriber(const SpeechTranscriber&) = delete;
    SpeechTranscriber& operator=(const SpeechTranscriber&) = delete;

    // Recognises one stretch of audio as a single utterance, normalised over its whole length, and
    // appends its segments, timed from startSeconds. Stretches are best cut at pauses, so that no
    // word is split. False when the recogniser failed.
    bool recognize(std::span<const int16_t> samples, double startSeconds, std::vector<Segment>* out);

private:
    struct State;
    explicit SpeechTranscriber(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};

} // namespace orvel
