#pragma once

#include "audio/AdaptiveDigitalGain.h"
#include "audio/InputVolumeDecision.h"
#include "audio/MicLevelControlReport.h"
#include "audio/SpeechActivityEstimator.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace orvel {

// A device whose input volume can be set: the PulseAudio source (index and name) and the element
// of its volume that is steered (always 0: every channel at once).
struct InputVolumeCapability {
    uint32_t deviceID = 0;
    uint32_t element = 0;
    QString sourceName;
    bool operator==(const InputVolumeCapability&) const = default;
};

// Device access of the level controller; the shared instance uses PulseAudio.
struct InputVolumeIO {
    std::function<std::optional<InputVolumeCapability>(const QString& deviceUID)> capability;
    std::function<std::optional<float>(const InputVolumeCapability&)> read;
    std::function<bool(const InputVolumeCapability&, float)> write;

    static InputVolumeIO pulseAudio();
};

// Automatic level control for the microphone in use: a digital gain on every block, and the
// device's input volume lowered on clipping and raised for quiet speech, once per interval.
class MicLevelController : public std::enable_shared_from_this<MicLevelController> {
public:
    static std::shared_ptr<MicLevelController> shared();

    static std::shared_ptr<MicLevelController> create(bool analogEnabled, InputVolumeIO io);
    ~MicLevelController();

    void bind(const std::optional<QString>& deviceUID);
    void beginSession();
    // Ends the recording's figures and reports them; the input volume stays as it was steered.
    MicLevelControlReport endSession(bool enabled);

    SpeechActivityEstimator::Analysis analyze(std::span<const float> block);
    void applyDigitalGain(std::span<float> block, const SpeechActivityEstimator::Analysis& analysis);

    void setFrozen(bool frozen);
    bool isFrozen() const;
    float currentGainDB() const;

    // Waits until every queued input-volume decision has run (tests, and the end of a session).
    void drainWrites();

    std::optional<float> currentVolume() const;
    bool hasCapability() const;
    bool writeFailed() const;
    float secondsSinceLastClipStep() const;

private:
    MicLevelController(bool analogEnabled, InputVolumeIO io);
    void refreshCurrentVolume();
    // Starts the next update interval's speech and level figures from nothing.
    void resetInterval();
    void accumulateInterval(const SpeechActivityEstimator::Analysis& analysis, size_t blockLength);

    struct Interval {
        float speechRatio = 0;
        std::optional<float> speechLevel;
        float peak = -120;
        float maxFrameClippedRatio = 0;
        float secondsSinceClipStep = 0;
    };
    void runDecision(const InputVolumeCapability& cap, const Interval& interval);

    mutable std::mutex m_lock;
    bool m_analogEnabled = true;
    InputVolumeIO m_volumeIO;
    SpeechActivityEstimator m_estimator;
    AdaptiveDigitalGain m_digital;
    bool m_frozen = false;
    std::optional<InputVolumeCapability> m_capability;
    std::optional<QString> m_boundDeviceUID;
    std::optional<float> m_currentVolume;
    InputVolumeDecision::Config m_analogConfig;
    int64_t m_intervalSpeechFrames = 0;
    int64_t m_intervalFrames = 0;
    float m_intervalSpeechPowerSum = 0;
    float m_intervalPeakDBFS = -120;
    float m_intervalMaxFrameClippedRatio = 0;
    int64_t m_intervalSamples = 0;
    float m_secondsSinceLastClipStep = 100;
    bool m_writeFailed = false;
    int64_t m_bindEpoch = 0;
    bool m_sessionActive = false;
    std::optional<float> m_sessionVolumeStart;
    double m_gainSum = 0;
    int64_t m_gainSamples = 0;
    float m_gainMax = 0;

    SerialQueue m_writeQueue{"com.tavimo.orvel.miclevelcontroller.write"};
};

} // namespace orvel
