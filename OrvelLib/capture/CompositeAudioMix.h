#pragma once

#include "audio/EmittedAudioCursor.h"
#include "audio/StreamingResampler.h"
#include "capture/AudioMixBus.h"
#include "platform/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

class AssetWriterInput;
class CompositeRoutes;

// The composite's one audio track: system audio (muted, faded in at the start and out at the
// end, converted to 48 kHz stereo and placed on the composite's timeline) mixed with the
// microphone. Frames count from the composite's time origin, the host time of its first video
// frame. Audio that arrives before that origin is known is kept (up to a second) and replayed
// at the start, each block that ends after it.
//
// Threads: system audio and the mix's ticks come on the writer's writing queue, microphone
// blocks on the microphone's processing queue; mute and fade-out are kept on the mixer queue.
class CompositeAudioMix {
public:
    CompositeAudioMix(bool expectsSystemAudio, bool expectsMicAudio);
    ~CompositeAudioMix();
    CompositeAudioMix(const CompositeAudioMix&) = delete;
    CompositeAudioMix& operator=(const CompositeAudioMix&) = delete;

    // The writer's audio input (none: the composite has no audio track); set before any audio.
    void setInput(AssetWriterInput* input) { m_input = input; }
    bool hasInput() const { return m_input != nullptr; }
    // Where the placed system audio goes besides the mix (the system-audio feed).
    void setRoutes(const CompositeRoutes* routes);
    // A hole in a source's sound in the composite: the computer's sound delivered nothing for a
    // while, or a source's audio came too late for the mix (a run of lost blocks is one hole).
    // Where it starts on the composite's timeline and how long it is, in seconds, and whether the
    // audio came too late (else the source delivered none). Called on the thread that processes
    // the source's audio, or the one that finishes the mix.
    using GapReport = std::function<void(AudioMixBus::Source, double at, double length, bool late)>;
    void setOnAudioGap(GapReport fn);
    // The system audio's next block joins it across a pause: not a gap.
    void noteSystemAudioAcrossPause();

    // --- Live settings (any thread) ---
    void setNormalizeAudioToStereo48k(bool on) { m_normalizeAudioToStereo48k = on; }
    void setExpectsSystemAudioForMix(bool on) { m_expectsSystemAudioForMix = on; }
    bool expectsSystemAudioForMix() const { return m_expectsSystemAudioForMix.load(); }
    void setSystemAudioMuted(bool muted);
    bool isSystemAudioMuted();
    void beginFadeOut();

    // --- Timeline (writing queue) ---
    // The composite's first frame at origin: the mix starts there and takes the audio that came
    // before (system audio shifted by the pause offset in force).
    void start(MediaTime origin, MediaTime pauseOffset);
    // The video clock at a host time: releases what every expected source has delivered.
    void tickAudioMix(MediaTime hostTime);
    // A system-audio block past the pause gate, kept until the start when it comes first.
    void processSystemAudio(SampleBuffer buffer, MediaTime pauseOffset);

    // --- Sources (their threads) ---
    // Adds interleaved stereo 48 kHz samples of a source at a frame of the composite timeline.
    void pushMixSamples(const std::vector<float>& samples, AudioMixBus::Source source, int64_t frame);
    // The microphone's processed buffers (48 kHz stereo float, paused time excluded): placed on
    // the composite timeline once it has started; ignored once the mix is closed.
    void pushMicrophoneBuffer(const SampleBuffer& buffer);
    static std::optional<std::vector<float>> floatSamples(const SampleBuffer& buffer);

    // --- End ---
    // No more microphone audio is taken (the writer is finishing or cancelled).
    void close() { m_closed = true; }
    // Writes out everything the bus holds, waiting for the encoder, and ends the track.
    void finishAudioMix();
    // Ends the mix without writing (a cancelled composite).
    void discard();

private:
    std::optional<MediaTime> origin() const;
    void applySystemAudioFades(SampleBuffer& buffer);
    void mixSystemAudio(const SampleBuffer& buffer, MediaTime origin);
    void writeMixedAudio(bool final);
    AudioMixBus& bus();
    void reportGap(AudioMixBus::Source source, int64_t startFrame, int64_t frameCount, bool late);
    void reportLosses(const std::vector<AudioMixBus::Loss>& losses);
    static void keepEarlyAudio(std::deque<SampleBuffer>& store, SampleBuffer buffer);
    void replayEarlyAudio(MediaTime sessionStart, MediaTime pauseOffset);

    AssetWriterInput* m_input = nullptr;
    std::atomic<bool> m_normalizeAudioToStereo48k{false};
    std::atomic<bool> m_expectsSystemAudioForMix{true};
    const bool m_expectsMicAudioForMix;  // fixed for the recording: the microphone is chosen at its start
    std::atomic<bool> m_closed{false};

    // The time origin; set once, with the early microphone audio taken under the same lock, so
    // a microphone block is either kept for the replay or placed, never lost in between.
    mutable std::mutex m_originLock;
    std::optional<MediaTime> m_origin;         // under m_originLock
    std::deque<SampleBuffer> m_earlyMicAudio;  // under m_originLock
    std::deque<SampleBuffer> m_earlySystemAudio;  // writing queue

    std::mutex m_routesLock;
    const CompositeRoutes* m_routes = nullptr;  // under m_routesLock
    GapReport m_onAudioGap;  // under m_routesLock
    std::atomic<bool> m_systemAudioAcrossPause{false};

    std::mutex m_audioMixLock;
    std::unique_ptr<AudioMixBus> m_audioMixBus;  // under m_audioMixLock

    SerialQueue m_mixerQueue{"com.tavimo.orvel.audiomixer"};
    bool m_systemAudioMuted = false;         // mixer queue
    int64_t m_totalAudioSamplesWritten = 0;  // mixer queue
    bool m_fadeOutStarted = false;           // mixer queue
    int64_t m_fadeOutSampleCount = 0;        // mixer queue
    static constexpr int64_t kFadeInSamples = 7200;
    static constexpr int64_t kFadeOutSamples = 9600;
    StreamingResampler m_systemAudioResampler{48000};  // writing queue
    EmittedAudioCursor m_systemAudioCursor;            // writing queue
};

}  // namespace orvel
