#pragma once

#include <QSize>
#include <QString>

#include <atomic>

#include <optional>

namespace orvel {

// Quick looks into a media file of any container the media library reads. Blocking: call from a
// worker thread. Namespace-like: static operations only.
class MediaFileProbe {
public:
    struct Facts {
        int streamCount = 0;
        // Seconds; 0 when the container gives none (or nothing finite and above zero).
        double duration = 0;
        // Seconds on the file's own clock at which its media ends (its start plus its duration);
        // 0 like duration.
        double end = 0;
        // The same for its first video track and its first audio track alone (a feed's picture
        // and the sound beside it end apart); 0 without one or when the track gives no length.
        double videoEnd = 0;
        double audioEnd = 0;
        // The first video stream's picture size; none without a video stream or when that stream
        // names no size.
        std::optional<QSize> videoSize;
        // The first video stream's base frame rate (frames a second, the rate its times are
        // multiples of); 0 without a video stream or when it names none.
        double frameRate = 0;
    };
    // None when the file does not open or its streams cannot be read.
    static std::optional<Facts> facts(const QString& path);

    // For a file whose header indexes samples that lie past its end (a copy cut short): the
    // seconds its fully present video samples reach, and the recording's length as the editor
    // reads it (LocalMediaAsset::duration). None for a whole file, one that does not open, or one
    // whose header indexes nothing (fragments).
    struct CutShort {
        double present = 0;
        double declared = 0;
    };
    static std::optional<CutShort> cutShort(const QString& path);

    // Every packet of the file's audio and video streams decoded, as a player would: how far the
    // decoded pictures and sound reach and how many packets failed to read or decode. A copy cut
    // short reaches less than its header declares or fails at its end; a whole file reaches its
    // duration with no failures.
    struct PlayThrough {
        bool opened = false;   // false: not a media file (or no audio or video stream to decode)
        double start = 0;      // seconds of the file's first timestamp
        double declared = 0;   // the recording's length as the editor reads it; 0 when none is known
        double reached = 0;    // seconds from the start to the end of the last decoded frame
        int failures = 0;      // packets that could not be read or decoded, frames marked corrupt
    };
    // cancel, when given and set, ends the decoding at the next packet (the result then counts
    // for nothing).
    static PlayThrough playThrough(const QString& path, const std::atomic<bool>* cancel = nullptr);
    // The play-through of a file that must be whole: the latest time (seconds) a decoded frame
    // reaches, or none when a packet cannot be read or decoded, a frame comes out
    // damaged, or no frame comes out at all (error says which). Slow: it decodes everything.
    static std::optional<double> decodedEnd(const QString& path, QString* error = nullptr);

    // Why the file can't be read as a video: the media library's reason when it does not open
    // ("error reading header" for a file with half a header), or that it holds no picture or sound,
    // no length, or nothing past its header; none when it opens as media with a length and a first
    // packet. Remembered per file and version
    // (size, time written), so asking again costs a file status.
    static std::optional<QString> unreadable(const QString& path);

    enum class Packets { some, none, unopenable };
    // Whether one packet can be read: none for a file with its headers only.
    static Packets firstPacket(const QString& path);
};

} // namespace orvel
