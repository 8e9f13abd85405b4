#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace orvel {

// A recording's entry in the upload queue, as the library shows it.
struct RecordingUploadTask {
    enum class State { pending, preparing, uploading, readyToShare, completed, failed };
    // Why a failed upload cannot simply go again: none (or an expired resume, which a retry
    // starts afresh) allows a retry; the others need the user first.
    enum class Block { none, needsUser };

    QUuid id;
    State state = State::pending;
    QString failureMessage;
    double progress = 0;  // fraction of the upload
    std::optional<QString> hashedId;
    bool edited = false;  // carries edits or replaces an existing media
    bool localEdit = false;  // an edit applied on this computer only: nothing is uploaded
    Block block = Block::none;
};

// A media on the hosting service, as its listing gives it.
struct RemoteRecording {
    QString hashedId;
    QString name;
    QDateTime createdAt;
    std::optional<double> duration;
    std::optional<QUrl> thumbnailURL;
    bool operator==(const RemoteRecording&) const = default;
};

// What the recordings window uses of the upload queue, the sign-in session and the hosting
// client. The library cannot see those subsystems (the queue builds on the library), so the
// application installs these calls and relays their changes through the two signals. An empty
// call means that service is absent: rows then show only their local side.
class RecordingsRemoteServices : public QObject {
    Q_OBJECT
public:
    using RemoteListReply = std::function<void(std::optional<std::vector<RemoteRecording>>)>;

    // The services the application installed, or an empty set.
    static RecordingsRemoteServices& shared();
    explicit RecordingsRemoteServices(QObject* parent = nullptr);

    // Upload queue.
    std::function<std::optional<RecordingUploadTask>(const QString& recordingPath)> uploadTask;
    std::function<std::optional<QString>(const QString& recordingPath)> remoteHashedId;
    std::function<void(const QUuid& taskId)> retryTask;
    std::function<void(const QString& recordingPath)> uploadRecording;
    // Stops the recording's uploads that have not finished, the running one included.
    std::function<void(const QString& recordingPath)> cancelUploads;
    // Records the deletion and returns at once; the queue carries it out and retries it.
    std::function<void(const QString& hashedId)> deleteRemoteMedia;

    // Sign-in and settings.
    std::function<bool()> isAuthenticated;
    std::function<bool()> hasDefaultFolder;
    // The banner that asks a signed-out user to connect an account.
    std::function<QWidget*(QWidget* parent)> makeConnectBanner;

    // Hosting service: the media's pages (nothing when no safe link can be built), the share
    // link on the clipboard (false when there is none), and the listing of hosted media, whose
    // reply is nothing when the list could not be fetched.
    std::function<std::optional<QUrl>(const QString& hashedId)> manageURL;
    std::function<std::optional<QUrl>(const QString& hashedId)> editorURL;
    std::function<bool(const QString& hashedId)> copyShareLink;
    std::function<void(int limit, RemoteListReply reply)> fetchRemoteRecordings;

    // The installer emits these when the queue or the session changes.
Q_SIGNALS:
    void uploadQueueChanged();
    void sessionChanged();
};

} // namespace orvel
