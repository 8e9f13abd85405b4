#pragma once

#include "editor/RecordingEditorPanel.h"
#include "EditorServices.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace orvel::test {

// One recording opened in an editor panel whose services are answered here: no network, no
// upload queue, no settings store.
struct EditorWindowFixture {
    QTemporaryDir dir;
    QString video;
    bool signedIn = false;
    bool autoUpload = false;
    std::optional<UploadTask> task;
    int doneCount = 0;
    int uploadCount = 0;
    std::optional<QString> accountURL;
    // Replies of the share-link requests, answered by the test.
    std::vector<RecordingEditorView::Services::LinkReply> fetchReplies;
    std::vector<std::pair<ShareLinkVisibility, RecordingEditorView::Services::LinkReply>> visibilityReplies;
    std::function<void()> authChanged;
    // The streamed upload's finishing bytes the host reports, and its change notice to the panel.
    std::optional<EditorStatusTexts::Streaming> streaming;
    QStringList streamingAsked;  // the recordings the panel asked about, in order
    std::function<void()> streamingChanged;
    std::unique_ptr<RecordingEditorPanel> panel;
    std::optional<QString> events;  // the recording's event log, when it has one

    EditorWindowFixture()
    {
        video = dir.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_11-20-00_ab12cd34.mp4"));
        QFile f(video);
        f.open(QIODevice::WriteOnly);
    }

    RecordingEditorPanel* open(double duration = 30)
    {
        RecordingEditorState::Services s = test::offlineEditorServices();
        s.uploadTask = [this](const QString&) { return task; };
        s.isAuthenticated = [this] { return signedIn; };
        s.autoUploadEnabled = [this] { return autoUpload; };
        RecordingEditorView::Services v;
        v.isAuthenticated = [this] { return signedIn; };
        v.accountURL = [this] { return accountURL; };
        v.canInviteTeammates = [] { return false; };
        v.autoUploadEnabled = [this] { return autoUpload; };
        v.fetchShareLink = [this](const QString&, RecordingEditorView::Services::LinkReply reply) {
            fetchReplies.push_back(std::move(reply));
        };
        v.setShareLinkVisibility = [this](const QString&, ShareLinkVisibility visibility,
                                          RecordingEditorView::Services::LinkReply reply) {
            visibilityReplies.emplace_back(visibility, std::move(reply));
        };
        v.uploadRecording = [this](const QString&) { ++uploadCount; };
        v.observeAuthentication = [this](QObject*, std::function<void()> changed) { authChanged = std::move(changed); };
        RecordingEditorPanel::Opening o;
        o.videoURL = video;
        o.eventsURL = events;
        o.videoDuration = duration;
        o.canvasRect = RectD{0, 0, 1920, 1080};
        RecordingEditorPanel::Callbacks c;
        c.onApplyEdits = [](const RecordingEditorState::AppliedEdit&, RecordingEditorState::ApplyReply reply) {
            if (reply)
                reply(true);
        };
        c.onDone = [this] { ++doneCount; };
        c.streamingProgress = [this](const QString& url) {
            streamingAsked << url;
            return streaming;
        };
        c.observeStreaming = [this](QObject*, std::function<void()> changed) { streamingChanged = std::move(changed); };
        panel = std::make_unique<RecordingEditorPanel>(o, c, s, v);
        return panel.get();
    }

    // A queued upload of the recording with hosted media.
    void hostMedia(const QString& hashedId)
    {
        UploadTask t;
        t.id = QUuid::createUuid();
        t.recordingURL = video;
        t.state = UploadState::completed();
        t.tavimoHashedId = hashedId;
        task = t;
        panel->state()->uploadQueueDidChange();
    }
};

} // namespace orvel::test
