#pragma once

#include "audio/enhance/AudioEnhancementOutcome.h"
#include "audio/enhance/OfflineAudioEnhancer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvel {

// What the transcript says about speech in a recording.
struct SpeechPresenceEvidence {
    bool transcriptSettled = false;
    // Words in the transcript file; 0 when the file is missing or unreadable.
    int64_t transcriptWordCount = 0;
};

// Waits until the recording's transcription attempt has settled, at most timeoutSeconds; true when
// it has. A set stop flag ends the wait early with false. Called off the main thread.
using TranscriptionSettlementWait =
    std::function<bool(const QString& compositePath, double timeoutSeconds, const std::atomic<bool>& stop)>;

// Makes a render's noise suppressor; nullptr when none can run.
using DenoiserFactory = std::function<std::unique_ptr<OfflineDenoiser>()>;

// Renders a finished recording's "<stem>.enhanced.m4a": the microphone feed denoised, levelled and
// normalised, mixed with the system audio, as AAC stereo at 48 kHz, exactly as long as the
// composite; or declines when the recording holds no speech. One instance per render.
class AlignedSystemAudioReader;

class AudioEnhancementRenderer {
public:
    struct Services {
        DenoiserFactory makeDenoiser;
        TranscriptionSettlementWait waitForSettlement;  // none: never settled, so never declined
        double settlementTimeout = 30;
    };
    // The neural suppressor when its runtime and model load, speexdsp otherwise; the settlement
    // wait installed by setDefaultSettlementWait.
    static Services defaultServices();
    static DenoiserFactory defaultDenoiserFactory();
    // The transcription tracker's wait, installed once by the layer that owns the tracker.
    static void setDefaultSettlementWait(TranscriptionSettlementWait wait);

    explicit AudioEnhancementRenderer(Services services = defaultServices());

    // Blocking; call off the main thread. Throws AudioEnhancementFailure (cancellation included).
    // A failed or cancelled render leaves no output file.
    AudioEnhancementOutcome render(const QString& micPath, const std::optional<QString>& systemPath,
                                   const QString& compositePath, const QString& outputPath,
                                   const std::function<void(double)>& progress, const CancelTest& isCancelled);

    static SpeechPresenceEvidence speechPresenceEvidence(const QString& compositePath,
                                                         const TranscriptionSettlementWait& wait, double timeout,
                                                         const std::atomic<bool>& stop);
    // Words in "<stem>.transcript.json"; 0 when it is missing or does not decode as a transcript.
    static int64_t transcriptWordCount(const QString& compositePath);
    static bool shouldDecline(const SpeechPresenceEvidence& evidence,
                              const OfflineAudioEnhancer::EnhancementResult& result);
    // Both channels carry the microphone, the system block (2n floats) is added, then soft clip.
    static std::vector<float> mixStereo(std::span<const float> mic, const std::vector<float>* system, int64_t frames);
    // The microphone placed on a timeline of `frames` samples at `offset`, cut at the end.
    static std::vector<float> placeOnTimeline(std::vector<float> mic, int64_t offset, int64_t frames);

private:
    void writeEnhancedMix(const std::vector<float>& enhanced, AlignedSystemAudioReader* system,
                          int64_t totalFrames, const QString& outputPath, const CancelTest& isCancelled);

    Services m_services;
};

} // namespace orvel
