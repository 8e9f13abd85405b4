#pragma once

#include "platform/media/AssetWriter.h"

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVRational;
struct AVStream;

namespace orvel {

class FileAppender;
struct WriterState;

// The container side of a writer: the format context and its streams, the output (a file, a
// partial file renamed at the finish, or fragments handed to a segment handler), fragment cuts
// by time, and the trailer. Set up on the thread that starts the writer, then used by the
// writer's thread, and by its sound's thread where the sound has one (one at a time).
class MediaMuxer {
public:
    MediaMuxer(const AssetWriterSettings& settings, WriterState& state);
    ~MediaMuxer();
    MediaMuxer(const MediaMuxer&) = delete;
    MediaMuxer& operator=(const MediaMuxer&) = delete;

    // The format context for the container; false (the writer failed) for bad settings.
    bool open();
    // Whether the container wants the codecs' headers global (set before an encoder opens).
    bool wantsGlobalHeader() const;
    // A stream for the opened encoder; its index, or -1 when none could be added. mirrored video
    // gets a horizontal-mirror track matrix over width.
    int addStream(const AVCodecContext* codec, bool video, bool mirrored, int width);
    // Opens the output and writes the header (the initialization segment); the writer is
    // writing from here on.
    bool writeHeader();
    // Fragments are cut and written out: fragmented output, or a crash-safe partial file.
    bool fragmented() const { return m_fragmentedOutput; }

    // Takes the stream's encoded packet (in the codec's time base codecTimeBase). A video packet
    // (holdForDuration) waits for the next one, which tells its true length.
    bool writePacket(int stream, AVPacket* packet, AVRational codecTimeBase, bool holdForDuration);
    // The stream's held packet is followed by a frame shown at nextPts (in codecTimeBase), which
    // the encoder is about to code and will hand on next: the held packet's length is known, so
    // it is muxed (and the fragment before nextPts cut) now instead of once that frame's coding
    // is done. For encoders without delay or B-frames only.
    bool releaseHeldPacketBefore(int stream, int64_t nextPts, AVRational codecTimeBase);
    // The stream's last held packet keeps the length it was given.
    bool releaseHeldPacket(int stream);
    // The same, the packet lasting at least until lastsUntil (in timeBase): a video whose last
    // ticks never came ends at the session's end on its last frame.
    bool releaseHeldPacket(int stream, int64_t lastsUntil, AVRational timeBase);
    // Leaves out the stream's held packet when it is shown at or past pts (in codecTimeBase);
    // whether it did.
    bool dropHeldPacketFrom(int stream, int64_t pts, AVRational codecTimeBase);

    // Writes the trailer (when still writing) and puts the file in its final place.
    void finish();
    // Stops without a trailer: a non-fragmented partial file, or a crash-safe one, is removed.
    void cancel();

private:
    struct Stream {
        AVStream* stream = nullptr;
        AVPacket* held = nullptr;  // a video stream's last packet, muxed once the next one arrives
        bool holds = false;
    };

    bool openOutput(AVDictionary** opts);
    void emitSegment(SegmentType type);
    void cutFragmentIfDue(int stream, const AVPacket* packet);
    void cutFragmentIfDueAt(int stream, double at);
    void cutFragment();
    bool muxPacket(AVPacket* packet);
    bool appendToSegmentFile(const uint8_t* data, size_t size);
    void finishSegmentFile();
    void finishFragmentedFile();
    void finishWholeFile();
    QString partialPath() const;

    const AssetWriterSettings& m_settings;
    WriterState& m_state;
    std::recursive_mutex m_lock;  // the writer's thread and its sound's thread
    AVFormatContext* m_fmt = nullptr;
    AVIOContext* m_customIO = nullptr;
    std::vector<Stream> m_streams;
    std::vector<uint8_t> m_pending;  // bytes the muxer wrote since the last segment was handed on
    QFile m_segmentFile;             // fragmented output without a handler
    // Appends to m_segmentFile, riding out a disk that is full for a while.
    std::unique_ptr<FileAppender> m_segmentAppender;
    bool m_segmentFailed = false;
    bool m_fragmentedOutput = false;
    QString m_segmentPath;
    double m_nextCut = 0;  // media time (seconds, first stream) at which the next fragment is cut
    double m_firstStreamEnd = -1;  // the newest time (seconds) the first stream has reached
};

}  // namespace orvel
