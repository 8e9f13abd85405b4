#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// The on-device speech recogniser: continuous recognition of 16 kHz mono audio with the US
// English acoustic model, language model and dictionary installed on the system. Nothing is
// ever downloaded; without the model files the recogniser is unavailable. Blocking and not
// thread-safe: one thread feeds one recogniser.
class SpeechTranscriber {
public:
    static constexpr int sampleRate = 16000;

    // One recognised token in the order the recogniser settled it, seconds from the first sample
    // fed. Tokens are as the recogniser spells them: sentence marks, silences, fillers and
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

    // Loads the models; nothing (and *error says why) when they are missing or do not load.
    static std::unique_ptr<SpeechTranscriber> create(const QString& modelDirectory = defaultModelDirectory(),
                                                    QString* error = nullptr);
    ~SpeechTranscriber();
    SpeechTranscriber(const SpeechTranscriber&) = delete;
    SpeechTranscriber& operator=(const SpeechTranscriber&) = delete;

    // Feeds audio; segments of each utterance the recogniser closes (at a pause in the speech, or
    // after a minute without one) are appended to *out. False when the recogniser failed.
    bool feed(const int16_t* samples, size_t count, std::vector<Segment>* out);
    // Closes the last utterance and appends its segments.
    bool finish(std::vector<Segment>* out);

    // Seconds of audio fed so far.
    double fedSeconds() const;

private:
    struct State;
    explicit SpeechTranscriber(std::unique_ptr<State> state);
    bool closeUtterance(std::vector<Segment>* out);
    std::unique_ptr<State> d;
};

} // namespace orvel
