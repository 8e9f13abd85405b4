/*
 * Turns microphone blocks into two outputs on the session's 48 kHz time line: raw mono, and stereo
 * with gain and limiting. Blocks that come before the session start is known are held, then placed
 * in order ahead of the next one. Each block is reduced to one channel, resampled, freed of its DC
 * offset and analyzed, and the cursor then gives its position and any gap to fill with silence.
 * The cursor and the emitted end must agree with what really went out, so each failure path sets
 * them back.
 */
#include "audio/MicAudioWriter.h"

#include "audio/MicLevelController.h"
#include "audio/SoftLimiter.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace orvel {

namespace {
constexpr int32_t kRate = 48000;
constexpr int64_t kChunk = 1024;
// How much is held before the session start: a source's first burst (up to two seconds) and the
// set-up between the microphone's start and the composite's first frame on a loaded machine.
constexpr double kHeldSecondsBeforeStart = 6.0;
}

MicAudioWriter::MicAudioWriter(std::shared_ptr<MicLevelController> levelController)
    : m_levelController(std::move(levelController))
{
}

MicAudioWriter::~MicAudioWriter() = default;

// Pause and mute both freeze the level controller, so ending one must not unfreeze it while the
// other lasts.
void MicAudioWriter::applyFrozen()
{
    if (m_levelController)
        m_levelController->setFrozen(m_isPaused || m_isMuted);
}

void MicAudioWriter::setPaused(bool paused)
{
    m_isPaused = paused;
    applyFrozen();
}

void MicAudioWriter::setMuted(bool muted)
{
    m_isMuted = muted;
    applyFrozen();
}

void MicAudioWriter::resume(MediaTime totalPausedTime)
{
    // The argument is the total of all pauses so far, so it replaces the old offset and is not
    // added to it.
    m_pauseTimeOffset = totalPausedTime.isValid() ? totalPausedTime : MediaTime::zero();
    m_isPaused = false;
    // Lets the first block placed after the pause fill a gap without reporting it as lost audio.
    m_acrossPause = true;
    if (m_levelController)
        m_levelController->setFrozen(m_isMuted);
}

void MicAudioWriter::setSessionStartTime(MediaTime t)
{
    m_processingQueue.sync([&] { m_sessionStartTime = t; });
    // Not inside the call: it runs in the composite's first tick, and placing the held blocks
    // waits for the feeds' writers. Any block processed before this job places them first.
    m_processingQueue.async([this] { placeHeld(); });
}

void MicAudioWriter::hold(const SampleBuffer& buffer)
{
    m_heldFrames += buffer.frameCount();
    m_heldBeforeStart.push_back(buffer);
    // The oldest go through now, as blocks before the start did: measured, never placed.
    while (m_heldBeforeStart.size() > 1) {
        const SampleBuffer& oldest = m_heldBeforeStart.front();
        const double rate = std::max(1.0, buffer.format().sampleRate);
        // The oldest block leaves only if the rest still covers the full six seconds, which is
        // 288000 frames at 48 kHz. The newest is kept whatever its length.
        if (double(m_heldFrames - oldest.frameCount()) / rate < kHeldSecondsBeforeStart)
            break;
        m_heldFrames -= oldest.frameCount();
        const SampleBuffer out = std::move(m_heldBeforeStart.front());
        m_heldBeforeStart.pop_front();
        processOne(out);
    }
}

void MicAudioWriter::placeHeld()
{
    if (!m_sessionStartTime)
        return;
    // The queue is emptied before its blocks are processed, so later calls find nothing and no
    // block is placed twice.
    std::deque<SampleBuffer> held = std::exchange(m_heldBeforeStart, {});
    m_heldFrames = 0;
    for (const SampleBuffer& b : held)
        processOne(b);
}

std::optional<std::vector<float>> MicAudioWriter::channelZero(const SampleBuffer& buffer)
{
    const AudioFormat& f = buffer.format();
    const int64_t n = buffer.frameCount();
    const int channels = std::max(1, f.channels);
    const uint8_t* data = buffer.data();
    if (!data || n < 1)
        return std::nullopt;
    std::vector<float> out(static_cast<size_t>(n));
    // Only interleaved data needs a stride; otherwise the first channel's samples lie next to each
    // other at the start.
    const bool strided = f.interleaved && channels > 1;
    switch (f.sampleFormat) {
    case SampleFormat::Float32: {
        const float* src = reinterpret_cast<const float*>(data);
        for (int64_t j = 0; j < n; ++j)
            out[size_t(j)] = strided ? src[j * channels] : src[j];
        return out;
    }
    case SampleFormat::Int24: {
        const int64_t step = f.interleaved ? int64_t(f.bytesPerFrame()) : 3;
        for (int64_t j = 0; j < n; ++j) {
            const uint8_t* b = data + j * step;
            // The three bytes are joined lowest first, and bit 23 is the sign. FF FF FF gives
            // 0xFFFFFF, which the extension below turns into -1.
            int32_t v = int32_t(b[0]) | (int32_t(b[1]) << 8) | (int32_t(b[2]) << 16);
            if (v & 0x800000)
                v |= ~0xFFFFFF;
            out[size_t(j)] = float(v) * (1.0f / 8388608.0f);
        }
        return out;
    }
    case SampleFormat::Int16: {
        const int16_t* src = reinterpret_cast<const int16_t*>(data);
        for (int64_t j = 0; j < n; ++j)
            out[size_t(j)] = float(strided ? src[j * channels] : src[j]) / 32767.0f;
        return out;
    }
    case SampleFormat::Int32:
        break;  // "Unsupported format: 32bit, float=false"
    }
    return std::nullopt;
}

bool MicAudioWriter::makeBlock(SampleBuffer& out, int channels, int64_t frames, MediaTime time)
{
    // Zero refuses the block, a positive budget loses one per block, and a negative one sets no
    // limit. Mono and stereo blocks each count.
    if (m_outputBudget == 0)
        return false;
    if (m_outputBudget > 0)
        --m_outputBudget;
    AudioFormat format;
    format.sampleRate = kRate;
    format.channels = channels;
    format.sampleFormat = SampleFormat::Float32;
    format.interleaved = true;
    out = SampleBuffer(format, frames, time);
    return out.isValid();
}

int64_t MicAudioWriter::backfill(int64_t g, int64_t m)
{
    if (!m_sessionStartTime || m < 1)
        return 0;
    int64_t done = 0;
    // A gap of 2500 frames goes out as 1024, 1024 and 452.
    for (int64_t h = 0; h < m; h += kChunk) {
        const int64_t c = std::min(m - h, kChunk);
        const MediaTime t = *m_sessionStartTime + MediaTime(g + h, kRate);
        SampleBuffer mono;
        if (makeBlock(mono, 1, c, t)) {
            mono.zero();
            if (onRawSample)
                onRawSample(mono);
        }
        SampleBuffer stereo;
        // Only stereo decides how much counts as filled. A mono block that can't be made is
        // skipped, but a missing stereo block ends the fill, and the caller learns how far it got.
        if (!makeBlock(stereo, 2, c, t))
            break;
        stereo.zero();
        if (onProcessedSample)
            onProcessedSample(stereo);
        done += c;
    }
    return done;
}

void MicAudioWriter::process(const SampleBuffer& buffer)
{
    if (m_isPaused || !buffer.isValid() || buffer.frameCount() < 1)
        return;
    if (!m_sessionStartTime && !m_anchorsOnFirstSample) {
        hold(buffer);
        return;
    }
    // Held blocks are older than this one and must pass first, since the cursor and the filters
    // expect time order.
    placeHeld();
    processOne(buffer);
}

void MicAudioWriter::processOne(const SampleBuffer& buffer)
{
    const MediaTime p = buffer.presentationTime();
    // Without a start set from outside, the first block's own time becomes frame zero.
    if (!m_sessionStartTime && m_anchorsOnFirstSample)
        m_sessionStartTime = p;

    auto converted = channelZero(buffer);
    if (!converted)
        return;
    std::vector<float> samples = m_resampler.resample(*converted, buffer.format().sampleRate);

    // Counted after resampling and across blocks: with 700 left and blocks of 512, the first is
    // dropped whole and the second loses 188.
    if (m_warmupSamplesRemaining > 0) {
        const int64_t drop = std::min<int64_t>(m_warmupSamplesRemaining, int64_t(samples.size()));
        samples.erase(samples.begin(), samples.begin() + drop);
        m_warmupSamplesRemaining -= drop;
        if (samples.empty())
            return;
    }

    // DC blocker: subtract the running mean (weight 0.005 on each new sample).
    float s = m_dcBlockerState;
    for (float& x : samples) {
        // The difference is taken against the mean before this sample is mixed into it, and the
        // mean carries over to the next block.
        const float d = x - s;
        s = x - m_dcBlockerCoeff * d;
        x = d;
    }
    m_dcBlockerState = s;

    std::optional<SpeechActivityEstimator::Analysis> analysis;
    if (m_levelController)
        analysis = m_levelController->analyze(samples);

    // Blocks without a session start end here, after they have updated the filter and the level
    // analysis.
    if (!m_sessionStartTime || samples.empty())
        return;
    // A block that reaches over the session start keeps what lies after it; one wholly before
    // it is early.
    const MediaTime t = p - m_pauseTimeOffset;
    // Paused time is taken out first: with a start at 10 s and 4 s of pauses, a block stamped 20 s
    // lands at 6 s, frame 288000.
    int64_t startFrame = int64_t(std::llround((t - *m_sessionStartTime).seconds() * kRate));
    if (startFrame + int64_t(samples.size()) <= 0)
        return;
    // Cut after the gain and the limiter, which follow the analysis frame by frame.
    const int64_t cut = std::max<int64_t>(0, -startFrame);
    int64_t n = int64_t(samples.size());

    // Copied before the gain is applied, so the raw output carries neither gain nor limiting.
    // Muting sends silence of the same length, which keeps the time line unbroken.
    std::vector<float> raw = m_isMuted ? std::vector<float>(samples.size(), 0.0f) : samples;
    if (analysis && !m_isMuted)
        m_levelController->applyDigitalGain(samples, *analysis);

    if (microphoneLevelStorage) {
        double sum = 0;
        for (float x : samples)
            sum += double(x) * double(x);
        double rms = std::sqrt(sum / double(n));
        // A muted block skipped the digital gain, so the meter adds the current gain itself and
        // shows the level the microphone would have.
        if (m_levelController && m_isMuted)
            rms *= std::pow(10.0, double(m_levelController->currentGainDB()) / 20.0);
        // The lower bound keeps the logarithm finite; pure silence reads -120 dBFS.
        microphoneLevelStorage->setDBFS(float(20.0 * std::log10(std::max(1e-6, rms))));
    }

    std::vector<float> stereo(size_t(2 * n), 0.0f);
    if (!m_isMuted)
        for (int64_t k = 0; k < n; ++k)
            stereo[size_t(2 * k)] = stereo[size_t(2 * k + 1)] = samples[size_t(k)];
    SoftLimiter::apply(stereo, m_limiterThreshold, m_limiterKnee);
    // A 480-frame block starting at -240 loses its first 240 frames and is written at frame 0.
    // Stereo drops twice as many values, two per frame.
    if (cut > 0) {
        raw.erase(raw.begin(), raw.begin() + cut);
        stereo.erase(stereo.begin(), stereo.begin() + 2 * cut);
        n -= cut;
        startFrame = 0;
    }

    // advance moves the cursor at once, before anything is sent, so the old state is kept for a
    // rollback.
    const EmittedAudioCursor before = m_cursor;
    const auto placement = m_cursor.advance(startFrame, n);
    if (!placement)
        return;
    const bool acrossPause = std::exchange(m_acrossPause, false);

    // Whatever fails from here on, the cursor must count only frames that really went out.
    auto rollBack = [&](std::optional<int64_t> emittedEnd) {
        m_cursor = before;
        m_cursor.nextFrame = emittedEnd;
        m_emittedEnd = emittedEnd;
    };

    if (placement->gap) {
        const auto& gap = *placement->gap;
        const int64_t filled = backfill(gap.startFrame, gap.frameCount);
        // Silence ahead of the very first block is not reported, because the cursor marks only
        // later jumps as resynchronized.
        if (filled > 0 && placement->resynchronized && !acrossPause && onGap)
            onGap(gap.startFrame, filled);
        // If 2048 of 3000 frames from frame 1000 were filled, the cursor goes back to 3048. If
        // none were, it returns to the last emitted end.
        if (filled < gap.frameCount) {
            // The gap beyond what was filled stays open; the next block backfills it again.
            rollBack(filled > 0 ? std::optional<int64_t>(gap.startFrame + filled) : m_emittedEnd);
            return;
        }
    }

    const MediaTime outTime = *m_sessionStartTime + MediaTime(placement->writeFrame, kRate);
    SampleBuffer stereoBlock;
    // Stereo is made before mono, so a refusal here sends neither. Silence already sent for a gap
    // still counts, and this block's own span is left for the next one to fill.
    if (!makeBlock(stereoBlock, 2, n, outTime)) {
        rollBack(placement->gap ? std::optional<int64_t>(placement->gap->startFrame + placement->gap->frameCount)
                                : m_emittedEnd);
        return;
    }
    std::memcpy(stereoBlock.data(), stereo.data(), stereo.size() * sizeof(float));
    SampleBuffer monoBlock;
    if (makeBlock(monoBlock, 1, n, outTime)) {
        std::memcpy(monoBlock.data(), raw.data(), raw.size() * sizeof(float));
        if (onRawSample)
            onRawSample(monoBlock);
    }
    if (onProcessedSample)
        onProcessedSample(stereoBlock);
    // Set only once the block is out, because a later rollback returns to this frame.
    m_emittedEnd = placement->writeFrame + n;
}

} // namespace orvel
