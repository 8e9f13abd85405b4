#include "capture/CompositeAudioMix.h"

#include "capture/CompositeRoutes.h"
#include "platform/media/AssetWriter.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace orvel {

namespace {

constexpr double kPi = 3.1415925;

// How far the mix waits for a late source before it releases silence in its place: a loaded
// machine delivers the microphone or the computer's sound up to a second or two late, most of all
// in the first seconds, and what arrives after its place was released is lost to the composite.
constexpr int64_t kMixLatencyFrames = 2 * 48000;

// How far behind the video clock the mix counts a source that has sent nothing yet as silent.
constexpr int64_t kUnheardSilenceBehindFrames = 48000 / 5;

int64_t roundHalfAway(double v)
{
    return int64_t(std::llround(v));
}

}  // namespace

CompositeAudioMix::CompositeAudioMix(bool expectsSystemAudio, bool expectsMicAudio)
    : m_expectsSystemAudioForMix(expectsSystemAudio)
    , m_expectsMicAudioForMix(expectsMicAudio)
{
}

CompositeAudioMix::~CompositeAudioMix() = default;

void CompositeAudioMix::setRoutes(const CompositeRoutes* routes)
{
    std::lock_guard lock(m_routesLock);
    m_routes = routes;
}

void CompositeAudioMix::setSystemAudioMuted(bool muted)
{
    m_mixerQueue.sync([&] { m_systemAudioMuted = muted; });
}

bool CompositeAudioMix::isSystemAudioMuted()
{
    bool muted = false;
    m_mixerQueue.sync([&] { muted = m_systemAudioMuted; });
    return muted;
}

void CompositeAudioMix::beginFadeOut()
{
    m_mixerQueue.sync([&] {
        m_fadeOutStarted = true;
        m_fadeOutSampleCount = 0;
    });
}

std::optional<MediaTime> CompositeAudioMix::origin() const
{
    std::lock_guard lock(m_originLock);
    return m_origin;
}

void CompositeAudioMix::start(MediaTime origin, MediaTime pauseOffset)
{
    {
        std::lock_guard lock(m_originLock);
        if (m_origin)
            return;
        m_origin = origin;
    }
    // The mix starts at the first frame, then takes the audio that came before this tick ran.
    tickAudioMix(origin);
    replayEarlyAudio(origin, pauseOffset);
}

void CompositeAudioMix::processSystemAudio(SampleBuffer buffer, MediaTime pauseOffset)
{
    if (!m_input)
        return;
    const std::optional<MediaTime> start = origin();
    if (!start) {
        keepEarlyAudio(m_earlySystemAudio, std::move(buffer));
        return;
    }
    // Mixed audio waits in the mix bus while the encoder is busy (its first frames, a loaded
    // machine), so a block is never dropped for that: it also feeds the system-audio file.
    const bool mixed = m_normalizeAudioToStereo48k.load();
    if (!buffer.isValid() || (!mixed && !m_input->isReadyForMoreMediaData()))
        return;
    if (isSystemAudioMuted())
        buffer.zero();
    applySystemAudioFades(buffer);
    if (pauseOffset > MediaTime::zero())
        buffer.setPresentationTime(buffer.presentationTime() - pauseOffset);
    if (!mixed) {
        // Direct mode, on the composite's zero-based timeline.
        buffer.setPresentationTime(buffer.presentationTime() - *start);
        m_input->appendSampleBuffer(std::move(buffer));
        return;
    }
    mixSystemAudio(buffer, *start);
}

void CompositeAudioMix::applySystemAudioFades(SampleBuffer& buffer)
{
    const AudioFormat& f = buffer.format();
    if (f.channels != 2 || f.sampleFormat != SampleFormat::Float32)
        return;
    int64_t m = 0, o = 0;
    bool fadeOut = false;
    m_mixerQueue.sync([&] {
        m = m_totalAudioSamplesWritten;
        fadeOut = m_fadeOutStarted;
        o = m_fadeOutSampleCount;
    });
    const int64_t frames = buffer.frameCount();
    if (m < kFadeInSamples || (fadeOut && o < kFadeOutSamples)) {
        float* s = buffer.floats();
        for (int64_t i = 0; i < frames; ++i) {
            const float gi = (m + i > kFadeInSamples - 1) ? 1.0f : float(std::sin(float(m + i) / float(kFadeInSamples) * float(kPi) * 0.5f));
            const float go = fadeOut ? float(std::cos(std::min(float(o + i) / float(kFadeOutSamples), 1.0f) * float(kPi) * 0.5f)) : 1.0f;
            const float g = gi * go;
            if (f.interleaved) {
                s[2 * i] *= g;
                s[2 * i + 1] *= g;
            } else {
                s[i] *= g;
                s[frames + i] *= g;
            }
        }
    }
    m_mixerQueue.sync([&] {
        m_totalAudioSamplesWritten += frames;
        if (m_fadeOutStarted)
            m_fadeOutSampleCount += frames;
    });
}

void CompositeAudioMix::mixSystemAudio(const SampleBuffer& buffer, MediaTime origin)
{
    if (!m_input || !buffer.isValid())
        return;
    const AudioFormat& f = buffer.format();
    const int64_t count = buffer.frameCount();
    std::vector<float> mono;
    switch (f.sampleFormat) {
    case SampleFormat::Float32:
        mono = copyStridedFloatSamples(buffer.floats(), count, f.channels, !f.interleaved);
        break;
    case SampleFormat::Int24: {
        mono.resize(size_t(count));
        const int stride = f.interleaved ? f.bytesPerFrame() : 3;
        const uint8_t* p = buffer.data();
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* b = p + size_t(i) * size_t(stride);
            int32_t v = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16);
            if (v & 0x800000)
                v -= 0x1000000;
            mono[size_t(i)] = float(v) * (1.0f / 8388608.0f);
        }
        break;
    }
    case SampleFormat::Int16:
        mono = convertStridedInt16Samples(reinterpret_cast<const int16_t*>(buffer.data()), count, f.channels, !f.interleaved);
        break;
    case SampleFormat::Int32:
        return;  // not a width the capture delivers
    }
    const std::vector<float> resampled = m_systemAudioResampler.resample(mono, f.sampleRate);
    if (resampled.empty())
        return;
    std::vector<float> stereo(resampled.size() * 2);
    for (size_t i = 0; i < resampled.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = resampled[i];
    const int64_t start = std::max<int64_t>(0, roundHalfAway((buffer.presentationTime() - origin).seconds() * 48000));
    const auto placement = m_systemAudioCursor.advance(start, int64_t(resampled.size()));
    if (!placement)
        return;
    pushMixSamples(stereo, AudioMixBus::Source::system, placement->writeFrame);
    const CompositeRoutes* routes;
    {
        std::lock_guard lock(m_routesLock);
        routes = m_routes;
    }
    if (routes)
        routes->forwardSystemAudioToFeed(stereo, placement->writeFrame);
    // The silence before the first block is the start, and the jump over a pause is the pause:
    // neither is a gap.
    const bool acrossPause = m_systemAudioAcrossPause.exchange(false);
    if (!acrossPause && placement->resynchronized && placement->gap)
        reportGap(AudioMixBus::Source::system, placement->gap->startFrame, placement->gap->frameCount, false);
}

void CompositeAudioMix::setOnAudioGap(GapReport fn)
{
    std::lock_guard lock(m_routesLock);
    m_onAudioGap = std::move(fn);
}

void CompositeAudioMix::reportGap(AudioMixBus::Source source, int64_t startFrame, int64_t frameCount, bool late)
{
    GapReport report;
    {
        std::lock_guard lock(m_routesLock);
        report = m_onAudioGap;
    }
    if (report)
        report(source, double(startFrame) / 48000.0, double(frameCount) / 48000.0, late);
}

void CompositeAudioMix::reportLosses(const std::vector<AudioMixBus::Loss>& losses)
{
    for (const AudioMixBus::Loss& loss : losses)
        reportGap(loss.source, loss.startFrame, loss.frameCount, true);
}

void CompositeAudioMix::noteSystemAudioAcrossPause()
{
    m_systemAudioAcrossPause = true;
}

AudioMixBus& CompositeAudioMix::bus()
{
    if (!m_audioMixBus)
        m_audioMixBus = std::make_unique<AudioMixBus>(m_expectsSystemAudioForMix.load(), m_expectsMicAudioForMix,
                                                      kMixLatencyFrames);
    return *m_audioMixBus;
}

void CompositeAudioMix::pushMixSamples(const std::vector<float>& samples, AudioMixBus::Source source, int64_t frame)
{
    std::vector<AudioMixBus::Loss> losses;
    {
        std::lock_guard lock(m_audioMixLock);
        bus().push(source, samples, frame);
        writeMixedAudio(false);
        losses = bus().takeLosses();
    }
    reportLosses(losses);
}

void CompositeAudioMix::pushMicrophoneBuffer(const SampleBuffer& buffer)
{
    if (m_closed.load() || !buffer.isValid())
        return;
    std::optional<MediaTime> start;
    {
        // Checked and kept under one lock, so the start cannot slip in between and leave the
        // block behind.
        std::lock_guard lock(m_originLock);
        start = m_origin;
        if (!start) {
            keepEarlyAudio(m_earlyMicAudio, buffer);
            return;
        }
    }
    const auto samples = floatSamples(buffer);
    if (!samples)
        return;
    const int64_t frame = std::max<int64_t>(0, roundHalfAway((buffer.presentationTime() - *start).seconds() * 48000));
    pushMixSamples(*samples, AudioMixBus::Source::microphone, frame);
}

std::optional<std::vector<float>> CompositeAudioMix::floatSamples(const SampleBuffer& buffer)
{
    if (buffer.byteSize() == 0)
        return std::nullopt;
    std::vector<float> out(buffer.byteSize() / 4);
    if (!out.empty())
        std::memcpy(out.data(), buffer.data(), out.size() * 4);
    return out;
}

void CompositeAudioMix::keepEarlyAudio(std::deque<SampleBuffer>& store, SampleBuffer buffer)
{
    store.push_back(std::move(buffer));
    double seconds = 0;
    for (const SampleBuffer& b : store)
        seconds += b.format().sampleRate > 0 ? double(b.frameCount()) / b.format().sampleRate : 0;
    while (store.size() > 1 && seconds > 1.0) {
        const SampleBuffer& oldest = store.front();
        seconds -= oldest.format().sampleRate > 0 ? double(oldest.frameCount()) / oldest.format().sampleRate : 0;
        store.pop_front();
    }
}

void CompositeAudioMix::replayEarlyAudio(MediaTime sessionStart, MediaTime pauseOffset)
{
    const auto endsAfterStart = [sessionStart](const SampleBuffer& b) {
        const double rate = b.format().sampleRate;
        return rate > 0 && (b.presentationTime() - sessionStart).seconds() + double(b.frameCount()) / rate > 0;
    };
    std::deque<SampleBuffer> system = std::exchange(m_earlySystemAudio, {});
    for (SampleBuffer& b : system) {
        if (endsAfterStart(b))
            processSystemAudio(std::move(b), pauseOffset);
    }
    std::deque<SampleBuffer> mic;
    {
        std::lock_guard lock(m_originLock);
        mic = std::exchange(m_earlyMicAudio, {});
    }
    for (const SampleBuffer& b : mic) {
        if (endsAfterStart(b))
            pushMicrophoneBuffer(b);
    }
}

void CompositeAudioMix::tickAudioMix(MediaTime hostTime)
{
    const std::optional<MediaTime> start = origin();
    if (!m_input || !start)
        return;
    const int64_t frame = roundHalfAway((hostTime - *start).seconds() * 48000);
    std::lock_guard lock(m_audioMixLock);
    bus().tick(std::max<int64_t>(frame, 0));
    // As far behind the clock as the sound feeds' silence: a source's first block, stamped when it
    // was read, may still be on its way through the queues.
    bus().keepUnheardSourcesSilentTo(frame - kUnheardSilenceBehindFrames);
    writeMixedAudio(false);
}

void CompositeAudioMix::writeMixedAudio(bool final)
{
    if (!m_audioMixBus || !m_input)
        return;
    for (;;) {
        if (!m_input->isReadyForMoreMediaData()) {
            if (!final)
                return;  // kept in the bus for the next push or tick
            // At the end nothing may be left behind: wait for the encoder to take it.
            bool ready = false;
            for (int i = 0; i < 5000 && !ready; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ready = m_input->isReadyForMoreMediaData();
            }
            if (!ready)
                return;
        }
        auto block = m_audioMixBus->drain(final);
        if (!block || block->samples.size() < 2)
            return;
        for (float& s : block->samples)
            s = limitMixSample(s);
        SampleBuffer sb = SampleBuffer::fromFloats(block->samples, 2, 48000, MediaTime(block->startFrame, 48000));
        m_input->appendSampleBuffer(std::move(sb));
    }
}

void CompositeAudioMix::finishAudioMix()
{
    std::vector<AudioMixBus::Loss> losses;
    {
        std::lock_guard lock(m_audioMixLock);
        writeMixedAudio(true);
        if (m_audioMixBus) {
            m_audioMixBus->markFinished();
            losses = m_audioMixBus->takeLosses();
        }
        if (m_input)
            m_input->markAsFinished();
    }
    // A source still late at the end lost its last stretch.
    reportLosses(losses);
}

void CompositeAudioMix::discard()
{
    std::lock_guard lock(m_audioMixLock);
    if (m_audioMixBus)
        m_audioMixBus->markFinished();
}

}  // namespace orvel
