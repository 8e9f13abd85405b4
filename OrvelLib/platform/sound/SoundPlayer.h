#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel {

// A short sound decoded once into memory and played through PulseAudio on a thread of its own.
// play() restarts it from the start; stop() silences it. Releasing the player lets a sound still
// playing run to its end.
class SoundPlayer {
public:
    // Decodes any file FFmpeg reads (WAV, Ogg Vorbis, ...). nullptr when it cannot be decoded.
    static std::shared_ptr<SoundPlayer> fromFile(const QString& path);

    // The desktop sound theme's sound of that name (freedesktop layout), nullptr when absent.
    static std::shared_ptr<SoundPlayer> fromTheme(const QString& name);

    ~SoundPlayer();

    void play();
    void stop();

    double durationSeconds() const;
    int playCount() const { return m_playCount.load(); }

private:
    explicit SoundPlayer(std::vector<int16_t> samples);

    // Shared with the playback thread, which may outlive the player object.
    struct Shared {
        std::vector<int16_t> samples;  // interleaved stereo, 48 kHz
        std::atomic<uint64_t> generation{0};
    };
    std::shared_ptr<Shared> m_shared;
    std::atomic<int> m_playCount{0};
};

} // namespace orvel
