#pragma once

#include "core/MessageCenter.h"
#include "core/Recording.h"
#include "library/RecordingsRemoteServices.h"
#include "platform/Logger.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// The library's model of what the user has recorded: the recordings of the recordings folder,
// newest first, and their deletion with every companion file. An instance lives on the main thread.
//
// Its static half holds the naming rules of a recording's files. Every file of a recording lies
// beside its composite and is named "<base>.<suffix>", where base is the composite's path without
// its extension. Those operations hold no state and, except deleteCompanionFiles, may be called
// from any thread.
class RecordingsManager : public QObject {
    Q_OBJECT
public:
    // Lists the recordings folder of the shared storage manager.
    explicit RecordingsManager(QObject* parent = nullptr);
    // Lists the folder that folder() names at each load (tests, benchmarks).
    explicit RecordingsManager(std::function<QString()> folder, QObject* parent = nullptr);
    ~RecordingsManager() override;

    // The local recordings, newest first.
    const std::vector<Recording>& recordings() const { return m_recordings; }
    // The hosted media of the last fetch, and those of them that no local recording claims.
    const std::vector<RemoteRecording>& remoteMedias() const { return m_remoteMedias; }
    const std::vector<RemoteRecording>& remoteOnlyRecordings() const { return m_remoteOnly; }
    bool isRefreshingRemote() const { return m_isRefreshingRemote; }

    // Where the store reaches the upload queue, the session and the hosting client; the
    // application's shared services unless a caller sets others.
    void setRemoteServices(RecordingsRemoteServices* services) { m_remote = services; }
    RecordingsRemoteServices* remoteServices() const { return m_remote; }

    // Fetches the hosted media (signed out: empties the remote lists without a request). A failed
    // fetch keeps the lists as they were.
    void refreshRemoteRecordings();
    // Has the upload queue delete the hosted media and drops it from the lists at once.
    void deleteRemoteRecording(const RemoteRecording& media);
    // The hosted-media ids the local recordings claim.
    QSet<QString> localHashedIds() const;

    // Rebuilds the list from the recordings folder.
    void loadRecordings();
    // Removes the recording's file, then its companions, and reloads. When the file cannot be
    // removed nothing else happens. Returns whether the file went.
    bool deleteRecording(const Recording& recording);

    // Who stops a recording's running upload before its files go; installed by the window from
    // the upload queue's hand-off.
    void setUploadCanceller(std::function<void(const QString& recordingPath)> cancel)
    {
        m_cancelUpload = std::move(cancel);
    }

    // Replaces the list without reading the folder: recordings with chosen dates for screenshots
    // and benchmarks.
    void setRecordingsForTesting(std::vector<Recording> recordings) { setRecordings(std::move(recordings)); }

    // A recording of one folder entry, or nothing when the entry is not a regular file or its
    // attributes cannot be read. Birth time first, else the modification time.
    static std::optional<Recording> makeRecording(const QString& path, QString* error = nullptr);
    // A recording file's size, not following links; none when it is not a regular file.
    static std::optional<int64_t> readFileSize(const QString& path);

Q_SIGNALS:
    void recordingsChanged();
    void remoteRecordingsChanged();
    void isRefreshingRemoteChanged();

public:
    struct FeedFile {
        QString url;  // file path
        QString source;
        friend bool operator==(const FeedFile&, const FeedFile&) = default;
    };

    // Every companion suffix, in the order deleteCompanionFiles removes them.
    static const QStringList& companionSuffixes();
    // Companion suffixes of MPEG-4 files, which a folder listing would otherwise take for recordings.
    static const QStringList& mp4CompanionSuffixes();

    // A new recording's composite file name for its start time and random id.
    static QString compositeFileName(const QDateTime& localTime, const QString& uuidText);
    // The composite's path without its last extension.
    static QString companionBase(const QString& recordingPath);
    static QString companionFileURL(const QString& recordingPath, const QString& suffix);

    // The feed file of a source: "mic" gives "<base>.mic-feed.m4a", any other name n "<base>.n.mp4".
    static QString feedFileURL(const QString& recordingPath, const QString& source);
    // The present (non-empty) feed files of "screen", "camera", "mic", in that order.
    static std::vector<FeedFile> existingFeedFiles(const QString& recordingPath);

    // Whether a file name in the recordings folder names a recording (not one of its companions).
    static bool isRecordingFileName(const QString& name);
    // The recording a companion file belongs to (same folder), or nothing when the name carries
    // no companion suffix.
    static std::optional<QString> recordingForCompanion(const QString& path);

    // Cancels the recording's speech-enhancement render, then removes every companion file (a
    // missing one is skipped). Never removes the recording itself. Main thread.
    static void deleteCompanionFiles(const QString& recordingPath);

    // Who cancels a speech-enhancement render by its output path; set by the enhancement renderer.
    static void setEnhancementRenderCanceller(std::function<void(const QString& outputPath)> canceller);

private:
    void setRecordings(std::vector<Recording> recordings);
    void setRemoteMedias(std::vector<RemoteRecording> medias);
    void recomputeRemoteOnly();
    void setIsRefreshingRemote(bool value);

    std::function<QString()> m_folder;
    std::vector<Recording> m_recordings;
    std::vector<RemoteRecording> m_remoteMedias;
    std::vector<RemoteRecording> m_remoteOnly;
    bool m_isRefreshingRemote = false;
    QPointer<RecordingsRemoteServices> m_remote;
    Logger m_logger;
    std::function<void(const QString&)> m_cancelUpload;
    MessageObservation m_autoDeleteObservation;
};

} // namespace orvel
