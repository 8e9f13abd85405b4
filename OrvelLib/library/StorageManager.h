#pragma once

#include "core/StorageWarning.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvel {

class SettingsManager;

// What a recording start learns from the storage manager.
struct StorageCheck {
    enum class Kind { ok, warning, blocked };
    Kind kind = Kind::ok;
    std::optional<StorageWarning> warning;  // set for warning and blocked

    static StorageCheck ok() { return {}; }
    static StorageCheck warn(StorageWarning w) { return {Kind::warning, w}; }
    static StorageCheck blocked(StorageWarning w) { return {Kind::blocked, w}; }
    friend bool operator==(const StorageCheck&, const StorageCheck&) = default;
};

// The settings the storage manager reads and writes, as accessors so that the settings store (or
// a test) provides them.
struct StorageSettings {
    std::function<std::optional<QString>()> customRecordingsDirectory;
    std::function<void(const std::optional<QString>&)> setCustomRecordingsDirectory;
    std::function<double()> storageWarningThresholdGB;
    std::function<double()> lowDiskSpaceWarningGB;

    // Accessors over the settings store (the folder is kept as a path on this platform).
    static StorageSettings fromSettingsManager(SettingsManager& settings);
};

// The single authority on where recordings are written and how much room they and the disk have.
// Main thread; the folder scan and the free-space query run on worker threads.
class StorageManager : public QObject {
    Q_OBJECT
public:
    static constexpr double criticalDiskSpaceGB = 1.0;
    static constexpr double storageCacheTTL = 30.0;  // seconds
    static constexpr const char* defaultFolderName = "Tavimo Recordings";
    static constexpr const char* legacyFolderName = "Orvel Recordings";

    enum class FolderError { notAFolder, notWritable };

    struct Usage {
        int64_t totalBytes = 0;
        int64_t uploadedBytes = 0;
        friend bool operator==(const Usage&, const Usage&) = default;
    };

    static StorageManager& shared();

    // moviesDirectory is the user's videos folder, which holds the default recordings folder.
    // Construction moves the legacy folder and measures nothing.
    StorageManager(StorageSettings settings, QString moviesDirectory, QObject* parent = nullptr);
    ~StorageManager() override;

    // The folder new recordings go to: the user-chosen folder when one is set (made again when it
    // has gone), else the default folder.
    QString recordingsDirectory();
    QString defaultRecordingsDirectory() const;
    bool hasCustomRecordingsDirectory() const;
    // Where a launch looks for what an earlier run left: the folder recordings go to and the
    // default folder, each once (a recording may have been made in either).
    QStringList foldersToSweep();
    // The folders' canonical paths, each once and only those that exist: two names of one folder
    // (a link, a trailing slash) would otherwise have its leftovers handled twice.
    static QStringList distinctExistingFolders(const QStringList& folders);

    // Makes an existing, writable folder the recordings folder; the stored folder stays as it was
    // on an error.
    std::optional<FolderError> setCustomRecordingsDirectory(const QString& path);
    void resetToDefaultDirectory();

    // Measures usage and free space. Without force it does nothing within 30 s of the last
    // measurement. Refreshes may overlap: the most recently started one's figures stand.
    // done (optional) runs on the main thread once this refresh has finished or been skipped.
    void refresh(bool force, std::function<void()> done = {});
    // Measures the free space only (one query of the volume, however many recordings the folder
    // holds): what a start waits for while no free space has been measured yet. The usage figures
    // stay the last measured ones.
    void refreshFreeSpace(std::function<void()> done = {});
    // Where the last measured usage is kept between runs, so that a start's usage warning has a
    // figure without listing the folder. Reading it takes the figures it holds for the current
    // folder; every usage measurement writes it.
    void setUsageRecordPath(const QString& path);
    StorageCheck currentWarning() const;
    // Whether a recording can create its files in the recordings folder, found by creating (and
    // removing) a file there: a read-only mount, a folder without write access, a file or a
    // dangling link in its place all answer folderNotWritable. None when it can.
    std::optional<StorageWarning> recordingsFolderProblem();

    double currentUsageGB() const { return m_currentUsageGB; }
    double uploadedUsageGB() const { return m_uploadedUsageGB; }
    double availableDiskSpaceGB() const { return m_availableDiskSpaceGB; }
    bool hasMeasuredDiskSpace() const { return m_hasMeasuredDiskSpace; }
    bool isApproachingLimit() const { return m_isApproachingLimit; }
    bool isLowDiskSpace() const { return m_isLowDiskSpace; }
    std::optional<QDateTime> lastStorageRefresh() const { return m_lastStorageRefresh; }
    const std::optional<StorageWarning>& storageWarning() const { return m_storageWarning; }
    void setStorageWarning(const std::optional<StorageWarning>& warning);

    // Any thread, no instance state.
    static Usage measureUsage(const QString& folder);
    static std::optional<int64_t> availableDiskSpace(const QString& path);
    static QStringList uploadedRecordingURLs(const QString& folder);
    // Whether a recording has a readable media record ("<base>.media.json" with a string hashedId).
    static bool hasMediaRecord(const QString& recordingPath);

    // The verdict for a set of figures: free space first (strict comparisons), then usage
    // (inclusive).
    static StorageCheck evaluateWarning(bool hasMeasuredDiskSpace, double availableGB, double usageGB,
                                        double thresholdGB, double lowDiskSpaceGB);

    // The clock of the measurement cache and the two measurements (tests replace them).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    using UsageMeasurer = std::function<Usage(const QString& folder)>;
    using FreeSpaceMeasurer = std::function<std::optional<int64_t>(const QString& path)>;
    void setMeasurers(UsageMeasurer usage, FreeSpaceMeasurer freeSpace);

Q_SIGNALS:
    void currentUsageGBChanged();
    void uploadedUsageGBChanged();
    void availableDiskSpaceGBChanged();
    void hasMeasuredDiskSpaceChanged();
    void storageWarningChanged();
    void isApproachingLimitChanged();
    void isLowDiskSpaceChanged();
    void recordingsDirectoryChanged();

private:
    void migrateLegacyRecordingsDirectory();
    void applyUsage(uint64_t generation, Usage usage);
    void applyFreeSpace(uint64_t generation, std::optional<int64_t> freeBytes);
    void setUsage(Usage usage);
    void recordUsage(const QString& folder, Usage usage);

    StorageSettings m_settings;
    QString m_moviesDirectory;
    std::function<QDateTime()> m_now;
    UsageMeasurer m_measureUsage;
    FreeSpaceMeasurer m_measureFreeSpace;

    double m_currentUsageGB = 0;
    double m_uploadedUsageGB = 0;
    double m_availableDiskSpaceGB = 0;
    bool m_hasMeasuredDiskSpace = false;
    std::optional<StorageWarning> m_storageWarning;
    bool m_isApproachingLimit = false;
    bool m_isLowDiskSpace = false;
    std::optional<QDateTime> m_lastStorageRefresh;

    uint64_t m_startedGeneration = 0;
    uint64_t m_appliedGeneration = 0;
    uint64_t m_startedSpaceGeneration = 0;
    uint64_t m_appliedSpaceGeneration = 0;
    QString m_usageRecordPath;
    QString m_recordedFolder;
    Usage m_recordedUsage;
};

} // namespace orvel
