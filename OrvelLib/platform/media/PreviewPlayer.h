#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace orvel {

// The item and the audio mix live in PreviewItem.h (moc cannot read the media headers).
struct PreviewItem;
struct AudioMix;
using PreviewItemRef = std::shared_ptr<const PreviewItem>;

// Plays a preview item: decoders per source track feed the item's compositor, frame by frame,
// exactly as an export renders; the mixed audio goes to PulseAudio and is the clock the frames
// follow (a steady clock stands in without a sound server or without audio). Playback rates other
// than 1 keep the pitch.
//
// Sources open as local files through the QuickTime/MPEG-4 demuxer only (a recording and its
// feeds), whatever their names or contents claim.
//
// Seeks are asynchronous and the newest wins: a seek that a later one overtakes before its frame
// is decoded is dropped. At most one rendered frame waits for the main thread; frames that are
// late during playback are skipped. All public calls and every signal are on the main thread.
// close() (also run by the destructor) stops the audio and joins the decoding thread; nothing is
// emitted afterwards.
class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    enum class ItemStatus { unknown, readyToPlay, failed };

    struct Options {
        bool audioOutput = true;  // false: no sound, a steady clock
        QString sinkName;         // PulseAudio sink; empty: the server's default
        int tickIntervalMs = 50;  // timeChanged while playing
    };

    explicit PreviewPlayer(QObject* parent = nullptr);
    explicit PreviewPlayer(Options options, QObject* parent = nullptr);
    ~PreviewPlayer() override;
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // The mounted item (none before the first). Replacing keeps the play state and the time
    // (clamped to the new item's duration); callers that swap pause and seek around it.
    PreviewItemRef currentItem() const { return m_item; }
    void replaceCurrentItem(PreviewItemRef item);
    // A new audio mix for the mounted item; false without an item.
    bool setAudioMix(const std::optional<AudioMix>& mix);

    // Silences the sound at once, whatever the mix; the clock runs on.
    void setMuted(bool muted);
    bool isMuted() const;

    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    // The rate used while playing (the speed menu); applies at once when playing.
    void setRate(double rate);
    double rate() const { return m_rate; }

    // Moves to a time of the item (clamped to [0, duration]) and shows the frame there. The time
    // reads as the target at once; frameReady follows when the frame is decoded, unless a later
    // seek overtook it.
    void seek(double seconds);
    // Renders the frame at the current time again (the compositor's configuration changed).
    void refreshFrame();

    double currentTime() const;
    double duration() const;
    ItemStatus itemStatus() const { return m_status; }
    QString itemError() const { return m_itemError; }
    // The picture size of the mounted item; empty until its first frame is rendered.
    QSize presentationSize() const { return m_presentationSize; }
    // Whether a frame of the mounted item has been delivered since it was mounted.
    bool isReadyForDisplay() const { return m_readyForDisplay; }
    // The frame on screen (a copy), or a null image.
    QImage currentFrameImage() const { return m_frame; }
    double currentFrameTime() const { return m_frameTime; }
    // Whether the audio plays through the sound server (false: silent, steady clock).
    bool hasAudioOutput() const;

    // Frames rendered since opening (tests and benchmarks: dropped seeks render nothing).
    int64_t renderedFrameCount() const;

    void close();
    bool isClosed() const { return m_closed; }

Q_SIGNALS:
    // A rendered frame of the mounted item at its own presentation time (output seconds).
    void frameReady(const QImage& frame, double time);
    // Every tick while playing, and once a seek's frame is shown.
    void timeChanged(double seconds);
    void playingChanged(bool playing);
    void itemStatusChanged(PreviewPlayer::ItemStatus status);
    void readyForDisplayChanged(bool ready);
    // Playback reached the end of the item; the player has paused there.
    void reachedEnd();
    void durationChanged(double seconds);

private:
    struct Engine;
    void deliver();  // main thread: takes the engine's waiting frame
    void onEngineEvent(int kind, double time, const QString& text, uint64_t generation);
    void startTicks();

    Options m_options;
    std::shared_ptr<Engine> m_engine;
    PreviewItemRef m_item;
    uint64_t m_generation = 0;  // of the mounted item
    bool m_playing = false;
    double m_rate = 1.0;
    double m_pausedTime = 0;
    ItemStatus m_status = ItemStatus::unknown;
    QString m_itemError;
    QSize m_presentationSize;
    bool m_readyForDisplay = false;
    QImage m_frame;
    double m_frameTime = 0;
    bool m_closed = false;
    QTimer* m_ticker = nullptr;
};

} // namespace orvel
