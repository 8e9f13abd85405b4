#include "export/TranscriptionEngine.h"

#include "audio/enhance/SpeexNoiseSuppressor.h"
#include "platform/AwaitCallback.h"
#include "platform/SerialQueue.h"
#include "platform/media/AudioFileReader.h"
#include "platform/speech/SpeechTranscriber.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace orvel {

namespace {

using EngineError = TranscriptionEngine::EngineError;

SerialQueue& decodeQueue()
{
    static SerialQueue queue("com.tavimo.orvel.transcription-decode");
    return queue;
}

// Transcriptions run here one at a time; each recognises its stretches on threads of its own.
SerialQueue& recognizeQueue()
{
    static SerialQueue queue("com.tavimo.orvel.transcription-recognize");
    return queue;
}

constexpr int64_t samplesPerSecond = SpeechTranscriber::sampleRate;
// The feed is cut into stretches at pauses: long enough to normalise each over plenty of speech,
// short enough that a few of them keep every recogniser busy.
constexpr int64_t shortestStretch = 8 * samplesPerSecond;
constexpr int64_t longestStretch = 20 * samplesPerSecond;

// A stretch of the feed between two pauses, on its way to a recogniser.
struct Stretch {
    size_t index = 0;
    int64_t startSample = 0;
    std::vector<float> samples;
};

// Where to cut within [from, to): the middle of its quietest 200 ms, a pause in the speech or,
// when the speaker never pauses, its softest moment.
int64_t cutAtPause(const std::vector<float>& samples, int64_t from, int64_t to)
{
    constexpr int64_t frame = samplesPerSecond / 100;
    constexpr int64_t window = 20;
    const int64_t frames = (to - from) / frame;
    if (frames <= window)
        return to;
    std::vector<double> energy(static_cast<size_t>(frames));
    for (int64_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (int64_t i = from + f * frame, end = i + frame; i < end; ++i)
            sum += double(samples[size_t(i)]) * samples[size_t(i)];
        energy[size_t(f)] = sum;
    }
    double running = 0;
    for (int64_t f = 0; f < window; ++f)
        running += energy[size_t(f)];
    double quietest = running;
    int64_t best = 0;
    for (int64_t f = window; f < frames; ++f) {
        running += energy[size_t(f)] - energy[size_t(f - window)];
        if (running < quietest) {
            quietest = running;
            best = f - window + 1;
        }
    }
    return from + (best + window / 2) * frame;
}

// The stretches on their way from the decode queue to the recognisers. Bounded, so that a long
// recording decoded faster than it is recognised does not sit in memory whole.
struct StretchQueue {
    explicit StretchQueue(size_t capacity) : capacity(capacity) {}

    const size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Stretch> stretches;
    bool closed = false;       // the feeder gave its last stretch
    bool feederEnded = false;  // the feeder returned; nothing of it runs any more
    bool abandoned = false;    // recognition failed: the feeder and the recognisers end early
    std::optional<EngineError> feedError;

    // False once recognition was abandoned.
    bool push(Stretch stretch)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandoned || stretches.size() < capacity; });
        if (abandoned)
            return false;
        stretches.push_back(std::move(stretch));
        changed.notify_all();
        return true;
    }

    // The next stretch; none once everything was taken or recognition was abandoned.
    std::optional<Stretch> pop()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandoned || closed || !stretches.empty(); });
        if (abandoned || stretches.empty())
            return std::nullopt;
        Stretch stretch = std::move(stretches.front());
        stretches.pop_front();
        changed.notify_all();
        return stretch;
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

// Opens the file's audio at the recogniser's rate, or says why it cannot.
std::variant<std::shared_ptr<AudioFileReader>, EngineError> openAudio(const QString& path)
{
    AudioFileReader::Error openError{};
    auto reader = AudioFileReader::open(path, SpeechTranscriber::sampleRate, 1, &openError);
    if (reader)
        return std::make_shared<AudioFileReader>(std::move(*reader));
    if (openError == AudioFileReader::Error::noAudioStream)
        return EngineError{EngineError::Kind::noAudioTrack, {}};
    if (openError == AudioFileReader::Error::unopenable)
        return EngineError{EngineError::Kind::audioDecodeFailed, QStringLiteral("cannot open the file")};
    return EngineError{EngineError::Kind::audioDecodeFailed, QStringLiteral("startReading failed")};
}

// Decodes the audio and hands it on in stretches cut at pauses; always closes the queue.
void feedAudio(AudioFileReader& reader, StretchQueue& queue)
{
    constexpr qint64 chunkFrames = 8192;
    std::vector<float> pending;
    int64_t pendingStart = 0;
    size_t index = 0;
    auto handOn = [&](int64_t length) {
        Stretch stretch{index++, pendingStart, std::vector<float>(pending.begin(), pending.begin() + length)};
        pending.erase(pending.begin(), pending.begin() + length);
        pendingStart += length;
        return queue.push(std::move(stretch));
    };
    while (true) {
        const size_t had = pending.size();
        pending.resize(had + size_t(chunkFrames));
        const qint64 got = reader.read(pending.data() + had, chunkFrames);
        pending.resize(had + size_t(std::max<qint64>(got, 0)));
        if (got < 0) {
            queue.close(EngineError{EngineError::Kind::audioDecodeFailed, QStringLiteral("reader failed")});
            return;
        }
        if (got == 0)
            break;
        if (int64_t(pending.size()) >= longestStretch
            && !handOn(cutAtPause(pending, shortestStretch, longestStretch))) {
            queue.close(std::nullopt);
            return;
        }
    }
    if (!pending.empty())
        handOn(int64_t(pending.size()));
    queue.close(std::nullopt);
}

// The tenth- and ninetieth-percentile power of a stretch's 10 ms frames: its quiet moments and
// its loud ones. None for a stretch under 100 ms.
std::optional<std::pair<double, double>> quietAndLoud(const std::vector<float>& samples)
{
    constexpr size_t frame = size_t(samplesPerSecond / 100);
    std::vector<double> power;
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        double sum = 0;
        for (size_t i = at; i < at + frame; ++i)
            sum += double(samples[i]) * samples[i];
        power.push_back(sum / frame);
    }
    if (power.size() < 10)
        return std::nullopt;
    auto percentile = [&power](size_t tenths) {
        const auto at = power.begin() + std::ptrdiff_t(power.size() * tenths / 10);
        std::nth_element(power.begin(), at, power.end());
        return *at;
    };
    const double quiet = percentile(1);
    return std::pair{quiet, percentile(9)};
}

// Nothing in the stretch is louder than -60 dBFS: no speech, and nothing for the recogniser to
// take for words.
bool silent(const std::vector<float>& samples)
{
    const auto levels = quietAndLoud(samples);
    return !levels || levels->second < 1e-6;
}

// Whether noise sits under the speech: the stretch's quiet moments come within 30 dB of its loud
// ones. In a quiet room they lie further apart, and the suppressor would only take from the
// speech.
bool noisy(const std::vector<float>& samples)
{
    const auto levels = quietAndLoud(samples);
    return levels && levels->second > 0 && levels->first * 1000.0 > levels->second;
}

// Suppression deep enough for listening (40 dB) takes enough of the speech with the noise to cost
// the recogniser words; a lighter hand recognises more of it.
constexpr int recognitionSuppressionDb = -15;

// The recogniser's samples for a stretch, cleaned of the noise under the speech when it has any.
std::vector<int16_t> recogniserSamples(const std::vector<float>& samples)
{
    std::vector<float> clean;
    if (noisy(samples)) {
        SpeexNoiseSuppressor suppressor(SpeechTranscriber::sampleRate, recognitionSuppressionDb);
        suppressor.primeNormalizers(samples, {});
        clean = suppressor.denoise(samples, {});
    }
    const std::vector<float>& source = clean.empty() ? samples : clean;
    std::vector<int16_t> out(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        out[i] = int16_t(std::lrint(std::clamp(source[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

// As many recognisers as half the processors, at most four: each holds its own copy of the model
// (about 100 MB) and costs about a second of CPU time to load, so a recording gets one for each
// minute of its audio, enough to finish it in a fraction of its length.
int recognizerCount(double seconds)
{
    const int cores = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4);
    return std::clamp(int(std::ceil(seconds / 60.0)), 1, cores);
}

// The recognisers' model tables are many small allocations on the threads that loaded them; freed,
// they would stay in those threads' heaps, resident, until something else happened to reuse them.
// A transcription keeps nothing between calls, so their pages go back to the system at its end.
void returnFreedMemory()
{
    malloc_trim(0);
}

} // namespace

bool TranscriptionEngine::isAvailable()
{
    return SpeechTranscriber::modelsPresent();
}

std::optional<QString> TranscriptionEngine::supportedLocale(const QString& requested)
{
    // A POSIX locale name may carry an encoding ("en_GB.UTF-8") and a modifier ("@euro").
    QString name = requested.trimmed().toLower();
    for (const QLatin1Char mark : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = name.indexOf(mark);
        if (at >= 0)
            name.truncate(at);
    }
    const QString language = name.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    // The installed model is US English; every English speaker gets it, and so does a system that
    // names no language at all (an unset, "C" or "POSIX" locale).
    if (language == QLatin1String("en") || name.isEmpty() || name == QLatin1String("c")
        || name == QLatin1String("posix"))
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
    // Only the files are read ahead, into the system's cache: a loaded recogniser (its library and
    // some 100 MB of model) would sit in the program's memory through every recording until the
    // first transcription, and its loading would compete with the launch. The first transcription
    // makes it from the cached files; a missing model shows, and is reported, then.
    decodeQueue().async([] { SpeechTranscriber::readAhead(); });
}

TranscriptionEngine::Outcome TranscriptionEngine::transcribeBlocking(const QString& audioPath,
                                                                     const QString& localeIdentifier)
{
    if (!isAvailable())
        return EngineError{EngineError::Kind::unavailable, {}};
    const std::optional<QString> locale = supportedLocale(localeIdentifier);
    if (!locale)
        return EngineError{EngineError::Kind::unsupportedLocale, localeIdentifier};

    auto opened = openAudio(audioPath);
    if (auto* error = std::get_if<EngineError>(&opened))
        return *error;
    auto reader = std::get<std::shared_ptr<AudioFileReader>>(std::move(opened));
    const int recognizers = recognizerCount(reader->duration());
    auto queue = std::make_shared<StretchQueue>(size_t(recognizers));
    decodeQueue().async([queue, reader] {
        feedAudio(*reader, *queue);
        queue->markFeederEnded();
    });

    // Each recogniser loads its model when it takes its first stretch, so a short recording
    // loads one.
    std::mutex resultsMutex;
    std::map<size_t, std::vector<SpeechTranscriber::Segment>> results;
    std::optional<EngineError> recognitionError;
    auto recognise = [&] {
        std::unique_ptr<SpeechTranscriber> recognizer;
        while (std::optional<Stretch> stretch = queue->pop()) {
            if (silent(stretch->samples))
                continue;
            std::optional<EngineError> failure;
            QString createError;
            if (!recognizer)
                recognizer = SpeechTranscriber::create(SpeechTranscriber::defaultModelDirectory(), &createError);
            std::vector<SpeechTranscriber::Segment> segments;
            if (!recognizer)
                failure = EngineError{EngineError::Kind::unavailable, createError};
            else if (!recognizer->recognize(recogniserSamples(stretch->samples),
                                            double(stretch->startSample) / samplesPerSecond, &segments))
                failure = EngineError{EngineError::Kind::unavailable, QStringLiteral("recognition failed")};
            std::lock_guard lock(resultsMutex);
            if (failure) {
                if (!recognitionError)
                    recognitionError = failure;
                queue->abandon();
                return;
            }
            results[stretch->index] = std::move(segments);
        }
    };
    {
        std::vector<std::jthread> workers;
        for (int i = 1; i < recognizers; ++i)
            workers.emplace_back(recognise);
        recognise();
    }
    returnFreedMemory();
    // Whatever ended the recognition, the feeder has returned before the result is given.
    queue->waitForFeeder();
    if (recognitionError)
        return *recognitionError;
    if (queue->feedError)
        return *queue->feedError;

    std::vector<SpeechTranscriber::Segment> segments;
    for (auto& [index, part] : results)
        segments.insert(segments.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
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
    // The answer comes back on the main thread: resumed on the queue, this coroutine could finish
    // there while its caller, on the main thread, is still starting to await it.
    AwaitCallback<Outcome> recognising([audioPath, localeIdentifier](std::function<void(Outcome)> done) {
        recognizeQueue().async([audioPath, localeIdentifier, done = std::move(done)] {
            runOnMain([done, outcome = transcribeBlocking(audioPath, localeIdentifier)] { done(outcome); });
        });
    });
    Outcome outcome = co_await std::move(recognising);
    co_return outcome;
}

} // namespace orvel
