#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace orvel {

// Continuous on-device speech recognition over the installed US English acoustic model, with a
// language model built from the text the speaker is expected to read: the script's word order as
// bigrams, backing off to its single words. Not thread-safe: one thread drives one decoder.
class PocketsphinxDecoder {
public:
    static constexpr int sampleRate = 16000;

    // Whether a model exists for a locale identifier (any English one maps to US English).
    static bool hasModel(const QString& locale);
    // A decoder for the words, or none when the model or none of the words can be loaded.
    static std::unique_ptr<PocketsphinxDecoder> create(const QStringList& expectedWords);
    ~PocketsphinxDecoder();
    PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
    PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

    // Feeds 16 kHz mono samples; false when decoding failed.
    bool process(const int16_t* samples, size_t count);
    // Everything heard since the decoder was made, lowercase words joined by spaces.
    QString transcription() const;

    // The language model text for a word list (exposed for tests).
    static QByteArray languageModel(const QStringList& words);

private:
    struct Impl;
    explicit PocketsphinxDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace orvel
