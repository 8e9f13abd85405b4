#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace orvel {

// Copies the audio and video packets of a movie file into a new MPEG-4 file without re-encoding,
// on a worker thread of its own. With moovFirst the movie header goes to the front of the output,
// so that a player can start before the whole file has arrived. The session never removes the
// output: the caller owns it, also after a failure.
class PassthroughExportSession {
public:
    enum class Status {
        completed,
        failed,       // error says why
        cancelled,    // cancelExport() ended it
        unsupported,  // the source holds no track the MPEG-4 output can carry as it is
        noSession,    // no MPEG-4 output could be set up at all
        videoTrackRefused,  // the output refused a track for the source's video
    };
    struct Outcome {
        Status status = Status::failed;
        QString error;
    };

    PassthroughExportSession(QString source, QString destination, bool moovFirst);
    // Only the given time range of the source, in seconds: copying starts at the key frame at or
    // before `start` and ends with the last sample that `end` needs; an edit list in the output
    // shows exactly [start, end), so a start between key frames costs no early picture. Call
    // before start(); end > start >= 0.
    void setTimeRange(double start, double end);
    // The audio of another MPEG-4 file (a local regular file) over the same times, in place of the
    // source's own; a file without audio gives an output without sound. Call before start().
    void setAudioSource(QString path);
    ~PassthroughExportSession();
    PassthroughExportSession(const PassthroughExportSession&) = delete;
    PassthroughExportSession& operator=(const PassthroughExportSession&) = delete;

    // Starts the export once; done runs on the main thread when it has ended.
    void start(std::function<void(Outcome)> done);

    // 0...1: the share of the source read so far (0 while its size is unknown, as for a pipe).
    float progress() const;

    // Ends the export soon, also while it waits for source bytes that do not come.
    void cancelExport();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace orvel
