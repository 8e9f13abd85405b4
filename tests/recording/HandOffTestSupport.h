/*
 * Lets the hand-off tests run a real recording manager against an emptied folder, chosen upload
 * settings and a queue that records instead of uploading. A test makes its folder, sets the
 * queue's fields, gives services() to a manager, acts, and then compares calls as a whole list, so
 * both the order and the arguments of the calls are checked. The settings are shared by the whole
 * process, which is why they are changed through an object that restores them. The wording of the
 * log lines is spelled out again in the tests' expectations, so the two must change together.
 */
#pragma once

// Shared pieces of the hand-off tests: a fresh recordings folder, small files, the settings the
// hand-off reads (put back after each test), and an upload queue stand-in that logs its calls.

#include "TestSupport.h"

#include "core/SettingsManager.h"
#include "recording/RecordingHandOff.h"

#include <QDir>
#include <QStringList>

#include <optional>

namespace orvel::test {

// Clears whatever an earlier run left under the same name, so checks on missing files start from
// an empty folder. Tests sharing a name would wipe each other's files.
inline QString freshHandOffDir(const QString& name)
{
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("handoff/") + name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Hidden files are listed too, so a leftover one fails a test; sorting by name makes the result
// comparable with a literal list.
inline QStringList folderEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Unset prints as "-" and a set but empty string as nothing, so a log line keeps the two apart.
inline QString optText(const std::optional<QString>& value) { return value ? *value : QStringLiteral("-"); }

// The auto-upload settings for one test; the previous values come back when it ends.
class UploadSettings {
public:
    // The initialisers read the old values before the body overwrites them. The object has to stay
    // alive until the last call that reads the settings.
    UploadSettings(bool autoUpload, std::optional<QString> folder)
        : m_autoUpload(SettingsManager::shared().autoUploadEnabled())
        , m_folder(SettingsManager::shared().defaultProjectHashedId())
    {
        SettingsManager::shared().setAutoUploadEnabled(autoUpload);
        SettingsManager::shared().setDefaultProjectHashedId(folder);
    }
    ~UploadSettings()
    {
        SettingsManager::shared().setAutoUploadEnabled(m_autoUpload);
        SettingsManager::shared().setDefaultProjectHashedId(m_folder);
    }

private:
    bool m_autoUpload;
    std::optional<QString> m_folder;
};

// Stands in for the hosting service's upload queue and sign-in: answers from its fields and logs
// every call as one line.
struct FakeUploadQueue : RecordingUploadQueue {
    bool signedIn = true;
    std::optional<QString> remote;
    bool inFlight = false;
    std::optional<QString> taskLocale;
    QStringList calls;
    std::optional<UploadEditPayload> lastPayload;

    // The result points back at this object, so the queue must outlive its use by a manager.
    // signedIn is read at each call, so later changes count.
    HandOffServices services()
    {
        HandOffServices s;
        s.isAuthenticated = [this] { return signedIn; };
        s.uploadQueue = this;
        return s;
    }

    std::optional<QString> remoteHashedId(const QString&) override { return remote; }
    bool hasTaskInFlight(const QString&) override { return inFlight; }
    std::optional<QString> inFlightTranscriptLocale(const QString&) override { return taskLocale; }
    void seedLedger(const QString& composite, const std::vector<QString>& sources) override
    {
        QStringList names;
        for (const auto& n : sources)
            names << n;
        // dirName gives the last path component even for a file, so expectations do not depend on
        // the scratch folder.
        calls << QStringLiteral("seed %1 [%2]").arg(QDir(composite).dirName(), names.join(','));
    }
    void seedStreamedComposite(const QString& id, const QString& composite, const std::vector<QString>& sources) override
    {
        QStringList names;
        for (const auto& n : sources)
            names << n;
        calls << QStringLiteral("seedStreamed %1 %2 [%3]").arg(id, QDir(composite).dirName(), names.join(','));
    }
    void enqueueUpload(const QString& composite, const std::vector<FeedFile>& feeds, const std::optional<QString>& events,
                       const std::optional<QString>& locale) override
    {
        calls << QStringLiteral("enqueue %1 feeds=%2 events=%3 locale=%4")
                     .arg(QDir(composite).dirName())
                     .arg(feeds.size())
                     .arg(events ? QDir(*events).dirName() : QStringLiteral("-"), optText(locale));
    }
    void deleteRemoteMedia(const QString& id) override { calls << QStringLiteral("deleteRemote %1").arg(id); }
    void removeStaleTasks(const QString& composite, bool all) override
    {
        // The flag prints as 1 or 0.
        calls << QStringLiteral("removeStale %1 all=%2").arg(QDir(composite).dirName()).arg(all);
    }
    void enqueueUploadWithEdits(const QString& composite, const std::vector<FeedFile>& feeds, const std::optional<QString>&,
                                const UploadEditPayload& payload, const std::optional<QString>& remoteId,
                                const std::optional<QString>& locale) override
    {
        // Kept whole because the log line shows nothing of the edit itself.
        lastPayload = payload;
        calls << QStringLiteral("uploadWithEdits %1 feeds=%2 remote=%3 locale=%4")
                     .arg(QDir(composite).dirName())
                     .arg(feeds.size())
                     .arg(optText(remoteId), optText(locale));
    }
    void enqueueLocalEditBake(const QString& composite, const std::vector<FeedFile>& feeds, const std::optional<QString>&,
                              const UploadEditPayload& payload) override
    {
        lastPayload = payload;
        calls << QStringLiteral("bake %1 feeds=%2").arg(QDir(composite).dirName()).arg(feeds.size());
    }
    void restoreCompositeMedia(const QString& id, const QString& composite, const std::optional<QString>& events) override
    {
        calls << QStringLiteral("restoreRemote %1 %2 events=%3")
                     .arg(id, QDir(composite).dirName(), events ? QDir(*events).dirName() : QStringLiteral("-"));
    }
};

} // namespace orvel::test
