#pragma once

#include "core/StageBackground.h"
#include "edit/CursorEffects.h"
#include "edit/EditIntent.h"
#include "edit/EditorLayoutSegment.h"
#include "editor/RecordingEditorState.h"
#include "library/RecordingsManager.h"
#include "edit/ZoomModel.h"
#include "upload/RecordingUploadQueue.h"
#include "upload/UploadEditPayload.h"

#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// One feed file handed to upload with its source name ("screen", "camera", "mic").
using FeedFile = RecordingsManager::FeedFile;

// The post-recording editor's Apply: the editor's own applied edit and the answer it waits for.
// The session's handler completes the edit from the recording's event log and the settings.
using EditorApply = RecordingEditorState::ApplyEditsHandler;

// Where a finished recording goes after its stop: the upload queue, the sign-in state, the
// on-device transcription engine and the post-recording editor. Each is a set of calls that the
// owning subsystem installs; a call left empty means that service is not available on this machine
// (the recording then stays local, is not transcribed, or opens no editor).
struct HandOffServices {
    // What the transcription engine returns: the words in recognition order, the identifier of
    // the locale that transcribed ("_" between its parts) and the engine that made them.
    struct Transcript {
        struct Word {
            QString text;
            int64_t startMs = 0;
            int64_t endMs = 0;
            double confidence = 0;
        };
        std::vector<Word> words;
        QString localeIdentifier;
        QString provider;
    };

    // Sign-in. A seam: the hand-off tests sign in and out without a session.
    std::function<bool()> isAuthenticated;

    // The upload queue (absent: the recording stays local). An interface of the queue's, so that
    // tests can put a stand-in in its place.
    RecordingUploadQueue* uploadQueue = nullptr;
    // The queue, or one that takes nothing and answers "none" when none is installed.
    RecordingUploadQueue& uploads() const
    {
        static RecordingUploadQueue none;
        return uploadQueue ? *uploadQueue : none;
    }

    // On-device transcription: whether an engine is present, the supported locale equivalent to a
    // requested one (its identifier as the engine spells it), and the run itself, which answers
    // nothing when it failed. Seams: the hand-off tests run a stand-in engine.
    std::function<bool()> transcriberAvailable;
    std::function<std::optional<QString>(const QString& locale)> supportedLocale;
    std::function<QCoro::Task<std::optional<Transcript>>(const QString& audioURL, const QString& localeIdentifier)>
        transcribe;

    // Where the editor starts: its trims and, when the recording was edited before, its clips.
    struct EditorStart {
        double trimStart = 0;
        std::optional<double> trimEnd;  // absent: the whole recording
        std::optional<std::vector<EditIntent::Clip>> clips;
    };

    // The post-recording editor: opens for a composite with its event log, duration, canvas and
    // starting trims and clips, registers itself with the application shell (which hides a
    // visible menu-bar panel) and shows itself centred. Filled by the program: the panel reaches the
    // shell, above this layer.
    std::function<void(const QString& composite, const std::optional<QString>& eventsURL, double duration,
                       QSizeF canvas, const EditorStart& start, EditorApply apply,
                       std::function<void()> discard)>
        openEditor;
};

// One recording's transcription attempt as the stop hands it over: the snapshot of the
// recording's settings and its microphone audio.
struct TranscriptionRequest {
    QString compositeURL;
    std::optional<QString> micAudioURL;
    QString localeIdentifier;
    bool enabled = true;
    bool includeMicrophone = false;
    // Taken up again at a launch after the run that recorded it ended first: an attempt that
    // transcribes nothing then says the transcript is lost.
    bool resumed = false;
};

// Runs one transcription attempt to its end: decides the plan, transcribes, writes
// "<stem>.transcript.json" when the composite is still there, delivers it, and in every outcome
// settles the attempt with the transcription tracker. The caller has marked the stem unsettled.
QCoro::Task<> runTranscriptionAttempt(TranscriptionRequest request, HandOffServices services);

// "<stem>.transcript-pending.json", written when a recording's transcription is handed over and
// removed once the attempt has ended: one still there at a launch names a recording whose run
// ended (a quit right after the stop, a kill) before its transcript was made.
QString pendingTranscriptNote(const QString& compositeURL);

}  // namespace orvel
