#include "teleprompter/PocketsphinxRecognizer.h"

#include "audio/StreamingResampler.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "platform/speech/PocketsphinxDecoder.h"
#include "teleprompter/SpokenWordAlignment.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

namespace orvel {

namespace {

// The engine's decode queue, shared by its tasks (one runs at a time); never the capture queue.
SerialQueue& decodeQueue()
{
    static SerialQueue* queue = new SerialQueue("com.tavimo.orvel.teleprompter.speech");
    return *queue;
}

class PocketsphinxTask : public SpeechRecognitionTask, public std::enable_shared_from_this<PocketsphinxTask> {
public:
    PocketsphinxTask(QString expectedText, SpeechRecognizer::ResultHandler handler)
        : m_expected(std::move(expectedText)), m_handler(std::move(handler))
    {
    }

    // The decoder lives and dies on the decode queue: the last holder of a task may be the main
    // thread, while the queue decodes for the task after it, and the engine is not to be freed
    // beside its own running.
    ~PocketsphinxTask() override
    {
        if (m_decoder)
            decodeQueue().async([decoder = std::shared_ptr<PocketsphinxDecoder>(std::move(m_decoder))]() mutable { decoder.reset(); });
    }

    void begin()
    {
        auto self = shared_from_this();
        decodeQueue().async([self] {
            self->m_decoder = PocketsphinxDecoder::create(alignment::scriptWords(self->m_expected));
            self->m_loading = false;
            if (!self->m_decoder)
                self->deliver(SpeechRecognizer::Callback { std::nullopt, true });
        });
    }

    void appendAudio(const float* samples, int64_t count, double sampleRate) override
    {
        if (m_ended || count <= 0)
            return;
        bool schedule = false;
        {
            std::lock_guard lock(m_ringMutex);
            if (sampleRate != m_ringRate) {
                m_ring.clear();
                m_ringRate = sampleRate;
            }
            m_ring.insert(m_ring.end(), samples, samples + count);
            // Only the last two seconds are kept: behind that, the reader has moved on. While the
            // model loads (seconds on a slow machine) everything is kept, up to a bound: the reader
            // started at the top, and the words from there on are what the model needs to follow.
            const double seconds = m_loading ? kLoadingSeconds : 2;
            const size_t capacity = size_t(std::max(1.0, sampleRate * seconds));
            if (m_ring.size() > capacity)
                m_ring.erase(m_ring.begin(), m_ring.begin() + std::ptrdiff_t(m_ring.size() - capacity));
            schedule = !m_drainQueued;
            m_drainQueued = true;
        }
        if (schedule) {
            auto self = shared_from_this();
            decodeQueue().async([self] { self->drain(); });
        }
    }

    void endAudio() override { m_ended = true; }

    void cancel() override
    {
        m_ended = true;
        m_cancelled->store(true);
    }

private:
    void drain()
    {
        std::vector<float> block;
        double rate = 0;
        {
            std::lock_guard lock(m_ringMutex);
            block.assign(m_ring.begin(), m_ring.end());
            m_ring.clear();
            rate = m_ringRate;
            m_drainQueued = false;
        }
        if (!m_decoder || m_failed || m_cancelled->load() || block.empty())
            return;
        const std::vector<float> resampled = m_resampler.resample(block, rate);
        std::vector<int16_t> pcm(resampled.size());
        for (size_t i = 0; i < resampled.size(); ++i)
            pcm[i] = int16_t(std::lround(std::clamp(resampled[i], -1.0f, 1.0f) * 32767.0f));
        if (!m_decoder->process(pcm.data(), pcm.size())) {
            m_failed = true;
            deliver(SpeechRecognizer::Callback { std::nullopt, true });
            return;
        }
        const QString text = m_decoder->transcription();
        if (text != m_lastText) {
            m_lastText = text;
            deliver(SpeechRecognizer::Callback { text, false });
        }
    }

    void deliver(SpeechRecognizer::Callback callback)
    {
        auto cancelled = m_cancelled;
        auto handler = m_handler;
        runOnMain([cancelled, handler, callback] {
            if (!cancelled->load() && handler)
                handler(callback);
        });
    }

    const QString m_expected;
    const SpeechRecognizer::ResultHandler m_handler;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_ended { false };
    static constexpr double kLoadingSeconds = 60;
    std::atomic<bool> m_loading { true };  // until the decode queue has made the decoder
    std::mutex m_ringMutex;
    std::vector<float> m_ring;
    double m_ringRate = 0;
    bool m_drainQueued = false;
    // Decode queue only.
    std::unique_ptr<PocketsphinxDecoder> m_decoder;
    StreamingResampler m_resampler { double(PocketsphinxDecoder::sampleRate) };
    QString m_lastText;
    bool m_failed = false;
};

} // namespace

std::shared_ptr<SpeechRecognizer> PocketsphinxRecognizer::forLocale(const QString& locale)
{
    if (!PocketsphinxDecoder::hasModel(locale.isEmpty() ? QStringLiteral("en") : locale))
        return nullptr;
    return std::make_shared<PocketsphinxRecognizer>();
}

std::shared_ptr<SpeechRecognitionTask> PocketsphinxRecognizer::startTask(const QString& expectedText, ResultHandler handler)
{
    auto task = std::make_shared<PocketsphinxTask>(expectedText, std::move(handler));
    task->begin();
    return task;
}

} // namespace orvel
