#include "export/TranscriptionEngine.h"

#include "platform/AwaitCallback.h"
#include "platform/SerialQueue.h"
#include "platform/media/AudioFileReader.h"
#include "platform/speech/SpeechTranscriber.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace orvel {

namespace {

using EngineError = TranscriptionEngine::EngineError;

SerialQueue& decodeQueue()
{
    static SerialQueue queue("com.tavimo.orvel.transcription-decode");
    return queue;
}

// Recognition runs here, beside the decode, one transcription at a time.
SerialQueue& recognizeQueue()
{
    static SerialQueue queue("com.tavimo.orvel.transcription-recognize");
    return queue;
}

// The decoded audio on its way from the decode queue to the recogniser. Bounded, so that a long
// recording decoded faster than it is recognised does not sit in memory whole.
struct AudioChannel {
    static constexpr size_t capacitySamples = 30 * SpeechTranscriber::sampleRate;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<int16_t>> chunks;
    size_t buffered = 0;
    bool closed = false;       // the feeder gave its last chunk
    bool feederEnded = false;  // the feeder returned; nothing of it runs any more
    bool abandoned = false;    // the recogniser stopped reading: the feeder ends early
    std::optional<EngineError> feedError;

    // False once the recogniser has abandoned the channel.
    bool push(std::vector<int16_t> chunk)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandoned || buffered < capacitySamples; });
        if (abandoned)
            return false;
        buffered += chunk.size();
        chunks.push_back(std::move(chunk));
        changed.notify_all();
        return true;
    }

    // The next chunk; none once the feeder closed the channel and everything was taken.
    std::optional<std::vector<int16_t>> pop()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return closed || !chunks.empty(); });
        if (chunks.empty())
            return std::nullopt;
        std::vector<int16_t> chunk = std::move(chunks.front());
        chunks.pop_front();
        buffered -= chunk.size();
        changed.notify_all();
        return chunk;
    }

    void close(std::optional<EngineError> error)
    {
        std::lock_guard lock(mutex);
        closed = true;
        feedError = std::move(error);
        changed.notify_all();
    }

    void markFeederEnded()
    {
        std::lock_guard lock(mutex);
        feederEnded = true;
        changed.notify_all();
    }

    void abandon()
    {
        std::lock_guard lock(mutex);
        abandoned = true;
        changed.notify_all();
    }

    void waitForFeeder()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return feederEnded; });
    }
};

// Decodes the file into the channel at the recogniser's rate; always closes the channel.
void feedAudio(const QString& path, AudioChannel& channel)
{
    AudioFileReader::Error openError{};
    auto reader = AudioFileReader::open(path, SpeechTranscriber::sampleRate, 1, &openError);
    if (!reader) {
        if (openError == AudioFileReader::Error::noAudioStream)
            channel.close(EngineError{EngineError::Kind::noAudioTrack, {}});
        else if (openError == AudioFileReader::Error::unopenable)
            channel.close(EngineError{EngineError::Kind::audioDecodeFailed, QStringLiteral("cannot open the file")});
        else
            channel.close(EngineError{EngineError::Kind::audioDecodeFailed, QStringLiteral("startReading failed")});
        return;
    }
    constexpr qint64 chunkFrames = 8192;
    std::vector<float> decoded(chunkFrames);
    while (true) {
        const qint64 got = reader->read(decoded.data(), chunkFrames);
        if (got < 0) {
            channel.close(EngineError{EngineError::Kind::audioDecodeFailed, QStringLiteral("reader failed")});
            return;
        }
        if (got == 0)
            break;
        std::vector<int16_t> chunk(static_cast<size_t>(got));
        for (qint64 i = 0; i < got; ++i) {
            const float v = std::clamp(decoded[size_t(i)], -1.0f, 1.0f);
            chunk[size_t(i)] = int16_t(std::lrint(v * 32767.0f));
        }
        if (!channel.push(std::move(chunk)))
            break;
    }
    channel.close(std::nullopt);
}

} // namespace

QString TranscriptionEngine::EngineError::text() const
{
    switch (kind) {
    case Kind::unsupportedLocale:
        return QStringLiteral("Unsupported locale: %1").arg(detail);
    case Kind::audioDecodeFailed:
        return QStringLiteral("Audio decode failed: %1").arg(detail);
    case Kind::unavailable:
        return QStringLiteral("Speech recognition is unavailable");
    case Kind::noAudioTrack:
        return QStringLiteral("No audio track");
    }
    return {};
}

bool TranscriptionEngine::isAvailable()
{
    return SpeechTranscriber::modelsPresent();
}

std::optional<QString> TranscriptionEngine::supportedLocale(const QString& requested)
{
    const QString lower = requested.trimmed().toLower();
    if (lower == QLatin1String("en") || lower == QLatin1String("en-us") || lower == QLatin1String("en_us"))
        return QStringLiteral("en-US");
    return std::nullopt;
}

std::optional<QString> TranscriptionEngine::wordOfToken(const QString& token)
{
    QString word = token.trimmed();
    // Sentence marks and silence ("<s>", "<sil>"), noises ("[NOISE]", "++BREATH++").
    if (word.isEmpty() || word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('['))
        || word.startsWith(QLatin1Char('+')))
        return std::nullopt;
    // "read(2)": the second pronunciation of "read".
    if (word.endsWith(QLatin1Char(')'))) {
        const qsizetype open = word.lastIndexOf(QLatin1Char('('));
        bool digits = open > 0;
        for (qsizetype i = open + 1; digits && i < word.size() - 1; ++i)
            digits = word.at(i).isDigit();
        if (digits && open + 1 < word.size() - 1)
            word.truncate(open);
    }
    if (word.isEmpty())
        return std::nullopt;
    return word;
}

void TranscriptionEngine::prewarm(const QString& localeIdentifier)
{
    if (!isAvailable() || !supportedLocale(localeIdentifier))
        return;
    // Loading the model once reads its files, which stay in the page cache for the first
    // transcription; a failure here shows again, and is reported, when a transcription runs.
    decodeQueue().async([] { (void)SpeechTranscriber::create(); });
}

TranscriptionEngine::Outcome TranscriptionEngine::transcribeBlocking(const QString& audioPath,
                                                                     const QString& localeIdentifier)
{
    if (!isAvailable())
        return EngineError{EngineError::Kind::unavailable, {}};
    const std::optional<QString> locale = supportedLocale(localeIdentifier);
    if (!locale)
        return EngineError{EngineError::Kind::unsupportedLocale, localeIdentifier};

    auto channel = std::make_shared<AudioChannel>();
    decodeQueue().async([channel, audioPath] {
        feedAudio(audioPath, *channel);
        channel->markFeederEnded();
    });
    // Whatever ends the recognition, the feeder has returned before the result is given.
    auto abandonAndJoin = [&channel] {
        channel->abandon();
        channel->waitForFeeder();
    };

    QString createError;
    const std::unique_ptr<SpeechTranscriber> recognizer = SpeechTranscriber::create(
        SpeechTranscriber::defaultModelDirectory(), &createError);
    if (!recognizer) {
        abandonAndJoin();
        return EngineError{EngineError::Kind::unavailable, createError};
    }
    std::vector<SpeechTranscriber::Segment> segments;
    while (std::optional<std::vector<int16_t>> chunk = channel->pop()) {
        if (!recognizer->feed(chunk->data(), chunk->size(), &segments)) {
            abandonAndJoin();
            return EngineError{EngineError::Kind::unavailable, QStringLiteral("recognition failed")};
        }
    }
    channel->waitForFeeder();
    if (channel->feedError)
        return *channel->feedError;
    if (!recognizer->finish(&segments))
        return EngineError{EngineError::Kind::unavailable, QStringLiteral("recognition failed")};

    std::vector<TranscriptRun> runs;
    runs.reserve(segments.size());
    for (const SpeechTranscriber::Segment& segment : segments) {
        const std::optional<QString> word = wordOfToken(segment.token);
        if (!word)
            continue;
        runs.push_back({*word, segment.startSeconds, segment.endSeconds, segment.posterior});
    }
    Transcript transcript;
    transcript.words = TranscriptSidecar::mapRunsToWords(runs);
    transcript.localeIdentifier = QString(*locale).replace(QLatin1Char('-'), QLatin1Char('_'));
    transcript.provider = SpeechTranscriber::engineName();
    return transcript;
}

QCoro::Task<TranscriptionEngine::Outcome> TranscriptionEngine::transcribe(QString audioPath, QString localeIdentifier)
{
    // A named awaitable: GCC 12 destroys the temporaries of a full expression holding co_await twice.
    AwaitCallback<Outcome> recognising([audioPath, localeIdentifier](std::function<void(Outcome)> done) {
        recognizeQueue().async([audioPath, localeIdentifier, done = std::move(done)] {
            done(transcribeBlocking(audioPath, localeIdentifier));
        });
    });
    Outcome outcome = co_await std::move(recognising);
    co_return outcome;
}

} // namespace orvel
