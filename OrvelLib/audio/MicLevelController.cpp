/*
 * Steers microphone loudness in two ways: a digital gain on each block, and changes of the
 * device's input volume decided from figures gathered over an interval. A block goes through
 * analyze first, since applyDigitalGain needs its result. When an interval is full, analyze queues
 * runDecision on the serial write queue, so that the caller does not wait for the device. One
 * mutex guards the shared state and is released around device calls, so their results are checked
 * against the current binding before they are stored.
 */
#include "audio/MicLevelController.h"

#include "platform/audio/PulseContext.h"

#include <algorithm>
#include <cmath>

namespace orvel {

InputVolumeIO InputVolumeIO::pulseAudio()
{
    InputVolumeIO io;
    io.capability = [](const QString& uid) -> std::optional<InputVolumeCapability> {
        // Every PulseAudio source has a settable volume (in hardware or in software).
        auto info = PulseContext::shared().sourceByName(uid);
        if (!info)
            return std::nullopt;
        // Reads and writes address the source by name; the index still counts in the equality test
        // that tells a late result from a current one.
        return InputVolumeCapability{info->index, 0, info->name};
    };
    io.read = [](const InputVolumeCapability& cap) { return PulseContext::shared().sourceVolume(cap.sourceName); };
    io.write = [](const InputVolumeCapability& cap, float v) {
        return PulseContext::shared().setSourceVolume(cap.sourceName, v);
    };
    return io;
}

std::shared_ptr<MicLevelController> MicLevelController::shared()
{
    static std::shared_ptr<MicLevelController> instance = create(true, InputVolumeIO::pulseAudio());
    return instance;
}

std::shared_ptr<MicLevelController> MicLevelController::create(bool analogEnabled, InputVolumeIO io)
{
    // The constructor is private, which rules out make_shared. Shared ownership is required
    // because analyze calls weak_from_this.
    return std::shared_ptr<MicLevelController>(new MicLevelController(analogEnabled, std::move(io)));
}

MicLevelController::MicLevelController(bool analogEnabled, InputVolumeIO io)
    : m_analogEnabled(analogEnabled)
    , m_volumeIO(std::move(io))
{
}

MicLevelController::~MicLevelController() = default;

// Works in three steps: snapshot under the lock, device calls without it, then commit under it.
// Binding the same device again only reads its volume anew and lifts a freeze; the estimator, the
// running interval and a recorded write failure carry over. A different device, or none, starts
// these afresh.
void MicLevelController::bind(const std::optional<QString>& uid)
{
    int64_t epoch;
    bool sameUID;
    std::optional<InputVolumeCapability> cap;
    {
        std::lock_guard lock(m_lock);
        epoch = m_bindEpoch;
        sameUID = uid == m_boundDeviceUID;
        cap = m_capability;
    }
    std::optional<float> volume;
    if (sameUID) {
        if (cap && m_volumeIO.read)
            volume = m_volumeIO.read(*cap);
    } else if (uid) {
        cap.reset();
        if (m_analogEnabled && m_volumeIO.capability) {
            cap = m_volumeIO.capability(*uid);
            if (cap && m_volumeIO.read)
                volume = m_volumeIO.read(*cap);
        }
    } else {
        cap.reset();
    }
    std::lock_guard lock(m_lock);
    // Two overlapping binds hold the same epoch, say 3. The one that commits makes it 4, so the
    // other finds a mismatch and leaves the state alone.
    if (m_bindEpoch != epoch)
        return;  // overtaken by a later bind
    ++m_bindEpoch;
    m_frozen = false;
    if (!sameUID) {
        m_boundDeviceUID = uid;
        m_estimator = SpeechActivityEstimator{};
        m_capability = cap;
        m_writeFailed = false;
        resetInterval();
    }
    m_currentVolume = volume;
    // A session begun without a readable volume takes the first one a bind delivers as its start;
    // a later device does not replace it.
    if (m_sessionActive && !m_sessionVolumeStart)
        m_sessionVolumeStart = volume;
}

void MicLevelController::resetInterval()
{
    m_intervalSpeechFrames = 0;
    m_intervalFrames = 0;
    m_intervalSpeechPowerSum = 0;
    m_intervalPeakDBFS = -120;
    m_intervalMaxFrameClippedRatio = 0;
    m_intervalSamples = 0;
}

void MicLevelController::refreshCurrentVolume()
{
    std::optional<InputVolumeCapability> cap;
    {
        std::lock_guard lock(m_lock);
        cap = m_capability;
    }
    std::optional<float> volume;
    if (cap && m_volumeIO.read)
        volume = m_volumeIO.read(*cap);
    std::lock_guard lock(m_lock);
    // A bind may have changed the device during the read, and its volume must not be overwritten
    // with the old device's.
    if (m_capability == cap)
        m_currentVolume = volume;
}

void MicLevelController::beginSession()
{
    // Must come before the lock is taken: the refresh locks the same non-recursive mutex.
    refreshCurrentVolume();
    std::lock_guard lock(m_lock);
    m_frozen = false;
    m_sessionActive = true;
    m_sessionVolumeStart = m_currentVolume;
    m_gainSum = 0;
    m_gainSamples = 0;
    m_gainMax = 0;
}

MicLevelControlReport MicLevelController::endSession(bool enabled)
{
    // Decisions already queued land before the figures are taken. The input volume stays as the
    // level control left it: nothing is written back.
    drainWrites();
    refreshCurrentVolume();
    MicLevelControlReport report;
    std::lock_guard lock(m_lock);
    // With enabled false, only this flag and the device's capability are filled in; the other
    // figures keep their defaults.
    report.enabled = enabled;
    report.deviceHasInputVolume = m_capability.has_value();
    if (enabled) {
        report.inputVolumeStart = m_sessionVolumeStart;
        report.inputVolumeEnd = m_currentVolume;
        // The mean counts blocks, not their lengths: one block at 4 dB and one at 8 dB give 6 dB.
        // Without any block it is 0.
        report.digitalGainDBMean = m_gainSamples > 0 ? float(m_gainSum / double(m_gainSamples)) : 0.0f;
        report.digitalGainDBMax = m_gainMax;
        report.noiseFloorDBFS = m_estimator.noiseFloorDBFS();
    }
    m_sessionActive = false;
    m_sessionVolumeStart.reset();
    m_gainSum = 0;
    m_gainSamples = 0;
    m_gainMax = 0;
    return report;
}

SpeechActivityEstimator::Analysis MicLevelController::analyze(std::span<const float> block)
{
    std::optional<std::pair<InputVolumeCapability, Interval>> due;
    SpeechActivityEstimator::Analysis analysis;
    {
        std::lock_guard lock(m_lock);
        analysis = m_estimator.analyze(block);
        // Runs on while frozen or without a capability, since it measures audio time: 480 samples
        // add 0.01 s.
        m_secondsSinceLastClipStep += float(block.size()) / 48000.0f;
        if (!m_frozen && m_capability && !m_writeFailed) {
            const int64_t frames = int64_t(analysis.frameProbabilities.size());
            m_intervalFrames += frames;
            m_intervalSamples += int64_t(block.size());
            // Turns the ratio back into a frame count, so that blocks of different lengths weigh
            // correctly: 10 frames at a ratio of 0.5 give 5 speech frames.
            const int64_t k = int64_t(std::llround(double(frames) * double(analysis.speechRatio)));
            m_intervalSpeechFrames += k;
            // Levels are averaged as power, not in decibels. Five speech frames at -20 dB add 0.05
            // and five at -40 dB add 0.0005; over 10 frames that is 0.00505, or about -23 dB,
            // where a plain mean would say -30.
            if (analysis.speechLevel && k > 0)
                m_intervalSpeechPowerSum += float(k) * std::pow(10.0f, *analysis.speechLevel / 10.0f);
            m_intervalPeakDBFS = std::max(m_intervalPeakDBFS, analysis.peak);
            m_intervalMaxFrameClippedRatio = std::max(m_intervalMaxFrameClippedRatio, analysis.maxFrameClippedRatio);
            if (float(m_intervalSamples) / 48000.0f >= m_analogConfig.updateIntervalSeconds) {
                Interval iv;
                // Without speech frames the level stays empty rather than becoming a very low
                // number. The 1e-12 floor keeps the logarithm finite.
                if (m_intervalSpeechFrames > 0)
                    iv.speechLevel = 10.0f
                        * std::log10(std::max(1e-12f, m_intervalSpeechPowerSum / float(m_intervalSpeechFrames)));
                iv.speechRatio = float(m_intervalSpeechFrames) / float(std::max<int64_t>(1, m_intervalFrames));
                iv.secondsSinceClipStep = m_secondsSinceLastClipStep;
                iv.peak = m_intervalPeakDBFS;
                iv.maxFrameClippedRatio = m_intervalMaxFrameClippedRatio;
                resetInterval();
                due = std::make_pair(*m_capability, iv);
            }
        }
    }
    if (due) {
        // A queued decision holds no ownership, so it does not keep the controller alive and does
        // nothing once the controller is gone.
        std::weak_ptr<MicLevelController> weak = weak_from_this();
        auto [cap, iv] = *due;
        m_writeQueue.async([weak, cap, iv] {
            if (auto self = weak.lock())
                self->runDecision(cap, iv);
        });
    }
    return analysis;
}

void MicLevelController::runDecision(const InputVolumeCapability& cap, const Interval& iv)
{
    InputVolumeIO io;
    InputVolumeDecision::Config config;
    {
        std::lock_guard lock(m_lock);
        io = m_volumeIO;
        config = m_analogConfig;
    }
    if (!io.read)
        return;
    // The decision starts from the volume the device has now, which may have been changed
    // elsewhere since m_currentVolume was stored.
    const auto v = io.read(cap);
    if (!v)
        return;
    InputVolumeDecision::Inputs in;
    in.volume = *v;
    in.speechRatio = iv.speechRatio;
    in.speechLevel = iv.speechLevel;
    in.maxFrameClippedRatio = iv.maxFrameClippedRatio;
    in.peak = iv.peak;
    in.secondsSinceClipStep = iv.secondsSinceClipStep;
    const auto decision = InputVolumeDecision::decide(in, config);
    // Holds the volume read above unless a write succeeds, so m_currentVolume does not take on a
    // value the device refused.
    float known = *v;
    bool failed = false;
    bool clipStep = false;
    if (decision) {
        if (io.write && io.write(cap, decision->volume)) {
            known = decision->volume;
            clipStep = decision->reason == InputVolumeDecision::Reason::clipping;
        } else {
            failed = true;
        }
    }
    std::lock_guard lock(m_lock);
    if (m_capability != cap)
        return;  // a late result of a device that is no longer bound
    m_currentVolume = known;
    // Stops analyze from gathering intervals, and so from queuing further decisions, until a
    // different device is bound.
    if (failed)
        m_writeFailed = true;
    if (clipStep)
        m_secondsSinceLastClipStep = 0;
}

// Independent of the freeze: the gain is applied and counted for the report even while the input
// volume is left alone.
void MicLevelController::applyDigitalGain(std::span<float> block, const SpeechActivityEstimator::Analysis& analysis)
{
    std::lock_guard lock(m_lock);
    m_digital.process(block, analysis);
    const float g = m_digital.currentGainDB();
    m_gainSum += g;
    ++m_gainSamples;
    m_gainMax = std::max(m_gainMax, g);
}

// Suspends the gathering of interval figures without clearing them, so a half-filled interval
// continues after the freeze. Decisions already queued still run.
void MicLevelController::setFrozen(bool frozen)
{
    std::lock_guard lock(m_lock);
    m_frozen = frozen;
}

bool MicLevelController::isFrozen() const
{
    std::lock_guard lock(m_lock);
    return m_frozen;
}

float MicLevelController::currentGainDB() const
{
    std::lock_guard lock(m_lock);
    return m_digital.currentGainDB();
}

void MicLevelController::drainWrites()
{
    // The queue is serial, so this empty task gets its turn after everything queued before it. Do
    // not call it with m_lock held: runDecision needs that lock to finish.
    m_writeQueue.sync([] {});
}

std::optional<float> MicLevelController::currentVolume() const
{
    std::lock_guard lock(m_lock);
    return m_currentVolume;
}

bool MicLevelController::hasCapability() const
{
    std::lock_guard lock(m_lock);
    return m_capability.has_value();
}

bool MicLevelController::writeFailed() const
{
    std::lock_guard lock(m_lock);
    return m_writeFailed;
}

float MicLevelController::secondsSinceLastClipStep() const
{
    std::lock_guard lock(m_lock);
    return m_secondsSinceLastClipStep;
}

} // namespace orvel
