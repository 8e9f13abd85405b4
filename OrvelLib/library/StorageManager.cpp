/*
 * Decides which folder recordings go to, measures the room the recordings take and the disk has
 * left, and turns those figures into the verdict a recording start gets. refresh() runs both
 * measurements in the pool, then applies the results on the object's own thread, where generation
 * counters drop figures overtaken by a later refresh. currentWarning() reads the applied figures
 * and measures nothing. The last usage is also kept in a small JSON record, so the next run has a
 * figure before its first scan.
 */
#include "library/StorageManager.h"

#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "library/RecordingsManager.h"
#include "platform/Logger.h"
#include "platform/PoolTask.h"
#include "platform/StandardPaths.h"
#include "platform/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <algorithm>
#include <cmath>
#include <map>
#include <atomic>
#include <memory>

namespace orvel {

namespace {

// Decimal gigabytes, not 2^30: 2,500,000,000 bytes become 2.5, and the limits are compared in the
// same unit.
constexpr double kBytesPerGB = 1'000'000'000.0;

const QStringList kRecordingPrefixes{QStringLiteral("Tavimo_Recording_"), QStringLiteral("Orvel_Recording_")};

// A chosen folder is an absolute path: anything else (a number read as text, a relative name that
// would follow the working folder) is no choice, and recordings go to the default folder.
std::optional<QString> chosenFolder(std::optional<QString> value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    if (!QDir::isAbsolutePath(*value))
        return std::nullopt;
    return value;
}

bool hasRecordingPrefix(const QString& name)
{
    for (const QString& prefix : kRecordingPrefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

// The accessors hold a reference to settings, which must outlive them, and ask it at each call.
// The folder is filtered on reading only; the setter passes on what it gets.
StorageSettings StorageSettings::fromSettingsManager(SettingsManager& settings)
{
    StorageSettings s;
    s.customRecordingsDirectory = [&settings]() -> std::optional<QString> {
        return chosenFolder(settings.customRecordingsDirectory());
    };
    s.setCustomRecordingsDirectory = [&settings](const std::optional<QString>& path) {
        settings.setCustomRecordingsDirectory(path);
    };
    s.storageWarningThresholdGB = [&settings] { return settings.storageWarningThresholdGB(); };
    s.lowDiskSpaceWarningGB = [&settings] { return settings.lowDiskSpaceWarningGB(); };
    return s;
}

StorageManager& StorageManager::shared()
{
    // Never deleted, so no destructor runs at exit. The record is read before the first caller
    // gets the manager, so last run's usage can already be in place.
    static StorageManager* instance = [] {
        auto* manager = new StorageManager(StorageSettings::fromSettingsManager(SettingsManager::shared()),
                                           userMoviesDirectory());
        manager->setUsageRecordPath(BundleInfo::applicationSupportDirectory() + QStringLiteral("/storage-usage.json"));
        return manager;
    }();
    return *instance;
}

// The legacy folder is moved before anything can ask for the default folder:
// defaultRecordingsDirectory() makes that folder, and the move is skipped once it exists.
StorageManager::StorageManager(StorageSettings settings, QString moviesDirectory, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_moviesDirectory(std::move(moviesDirectory))
    , m_now([] { return QDateTime::currentDateTimeUtc(); })
    , m_measureUsage(&StorageManager::measureUsage)
    , m_measureFreeSpace(&StorageManager::availableDiskSpace)
{
    // Nothing is measured here: a launch looks at none of the recordings (ten thousand of them
    // cost the launch seconds); a start measures the free space it needs, and the first look at
    // the usage measures the rest.
    migrateLegacyRecordingsDirectory();
}

StorageManager::~StorageManager() = default;

QString StorageManager::defaultRecordingsDirectory() const
{
    const QString path = m_moviesDirectory + QLatin1Char('/') + QLatin1String(defaultFolderName);
    if (!QFileInfo::exists(path))
        QDir().mkpath(path);  // a failure shows where recordings are written
    return path;
}

QStringList StorageManager::foldersToSweep()
{
    QStringList folders{recordingsDirectory()};
    const QString fallback = defaultRecordingsDirectory();
    if (!folders.contains(fallback))
        folders << fallback;
    return folders;
}

QStringList StorageManager::distinctExistingFolders(const QStringList& folders)
{
    QStringList distinct;
    for (const QString& folder : folders) {
        // canonicalFilePath() resolves links and answers an empty string for a path that does not
        // exist, which is how missing folders drop out.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && !distinct.contains(canonical))
            distinct << canonical;
    }
    return distinct;
}

bool StorageManager::hasCustomRecordingsDirectory() const
{
    return m_settings.customRecordingsDirectory && m_settings.customRecordingsDirectory().has_value();
}

QString StorageManager::recordingsDirectory()
{
    const std::optional<QString> custom =
        m_settings.customRecordingsDirectory ? m_settings.customRecordingsDirectory() : std::nullopt;
    if (!custom)
        return defaultRecordingsDirectory();
    // exists() follows links, so a dangling one looks missing; isSymLink() tells it apart, and it
    // is left alone for recordingsFolderProblem() to report with its target.
    const QFileInfo info(*custom);
    // A chosen folder that has gone is made again where it was; a failure shows when a recording
    // cannot create its files there.
    if (!info.exists() && !info.isSymLink())
        QDir().mkpath(info.absoluteFilePath());
    return info.absoluteFilePath();
}

void StorageManager::migrateLegacyRecordingsDirectory()
{
    const QString legacy = m_moviesDirectory + QLatin1Char('/') + QLatin1String(legacyFolderName);
    const QString current = m_moviesDirectory + QLatin1Char('/') + QLatin1String(defaultFolderName);
    const QFileInfo legacyInfo(legacy);
    if (!legacyInfo.exists() && !legacyInfo.isSymLink())
        return;
    // Anything under the new name, even a dangling link, stops the move, so nothing is merged or
    // replaced.
    const QFileInfo currentInfo(current);
    if (currentInfo.exists() || currentInfo.isSymLink())
        return;
    QDir().rename(legacy, current);  // a failed move leaves the legacy folder where it was
}

std::optional<StorageManager::FolderError> StorageManager::setCustomRecordingsDirectory(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return FolderError::notAFolder;
    if (!info.isWritable())
        return FolderError::notWritable;
    // Stored as an absolute path, since chosenFolder() ignores a relative one when the setting is
    // read back.
    m_settings.setCustomRecordingsDirectory(info.absoluteFilePath());
    Q_EMIT recordingsDirectoryChanged();
    // Forced, because figures under 30 s old would belong to the previous folder; queued, so that
    // the caller gets its answer before the measuring starts.
    QPointer<StorageManager> self(this);
    QMetaObject::invokeMethod(this, [self] { if (self) self->refresh(true); }, Qt::QueuedConnection);
    return std::nullopt;
}

void StorageManager::resetToDefaultDirectory()
{
    m_settings.setCustomRecordingsDirectory(std::nullopt);
    Q_EMIT recordingsDirectoryChanged();
    QPointer<StorageManager> self(this);
    QMetaObject::invokeMethod(this, [self] { if (self) self->refresh(true); }, Qt::QueuedConnection);
}

void StorageManager::refresh(bool force, std::function<void()> done)
{
    // With figures applied 12 s ago an unforced call ends here and runs done at once, inside the
    // call; from 30 s on it measures. Before the first applied scan there is no time to compare
    // with, so it measures too.
    if (!force && m_lastStorageRefresh) {
        const double elapsed = double(m_lastStorageRefresh->msecsTo(m_now())) / 1000.0;
        if (elapsed < storageCacheTTL) {
            if (done)
                done();
            return;
        }
    }

    // The counters are separate because refreshFreeSpace() advances only the second. If this call
    // takes space number 5, and a later free-space query takes 6 and lands first, number 5 is
    // dropped while the usage measured here still applies.
    const uint64_t generation = ++m_startedGeneration;
    const uint64_t spaceGeneration = ++m_startedSpaceGeneration;
    const QString folder = recordingsDirectory();

    struct Pending {
        Usage usage;
        std::optional<int64_t> freeBytes;
        int remaining = 2;
        std::function<void()> done;
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    // The first result to land takes remaining from 2 to 1 and waits; the second applies both, so
    // done sees the pair. The count needs no lock, as both continuations run on this object's
    // thread.
    auto finishOne = [this, generation, spaceGeneration, folder, pending] {
        if (--pending->remaining > 0)
            return;
        applyFreeSpace(spaceGeneration, pending->freeBytes);
        // recordUsage() has no generation test of its own, so an overtaken scan is stopped here
        // before it can write older figures over newer ones. done still runs for it.
        if (generation > m_appliedGeneration) {
            applyUsage(generation, pending->usage);
            recordUsage(folder, pending->usage);
        }
        if (pending->done)
            pending->done();
    };

    runInPool([folder, measure = m_measureUsage] { return measure(folder); })
        .then(this, [pending, finishOne](Usage usage) {
            pending->usage = usage;
            finishOne();
        });
    runInPool([folder, measure = m_measureFreeSpace] { return measure(folder); })
        .then(this, [pending, finishOne](std::optional<int64_t> freeBytes) {
            pending->freeBytes = freeBytes;
            finishOne();
        });
}

void StorageManager::refreshFreeSpace(std::function<void()> done)
{
    const uint64_t generation = ++m_startedSpaceGeneration;
    const QString folder = recordingsDirectory();
    // done runs even when the query failed or was overtaken, so a start waiting on it goes on;
    // hasMeasuredDiskSpace() tells whether there is a figure.
    runInPool([folder, measure = m_measureFreeSpace] { return measure(folder); })
        .then(this, [this, generation, done = std::move(done)](std::optional<int64_t> freeBytes) {
            applyFreeSpace(generation, freeBytes);
            if (done)
                done();
        });
}

void StorageManager::setUsage(Usage usage)
{
    auto assign = [this](auto& field, auto value, void (StorageManager::*signal)()) {
        if (field != value) {
            field = value;
            Q_EMIT(this->*signal)();
        }
    };
    assign(m_currentUsageGB, double(usage.totalBytes) / kBytesPerGB, &StorageManager::currentUsageGBChanged);
    assign(m_uploadedUsageGB, double(usage.uploadedBytes) / kBytesPerGB, &StorageManager::uploadedUsageGBChanged);
    // This flag comes on earlier than the warning of evaluateWarning(): with a limit of 50 GB it
    // is set from 40 GB, the warning from 50. It relies on m_currentUsageGB having been assigned
    // above.
    assign(m_isApproachingLimit, m_currentUsageGB >= 0.8 * m_settings.storageWarningThresholdGB(),
           &StorageManager::isApproachingLimitChanged);
}

void StorageManager::applyUsage(uint64_t generation, Usage usage)
{
    // A refresh that was overtaken by a later one must not overwrite the later figures.
    if (generation <= m_appliedGeneration)
        return;
    m_appliedGeneration = generation;
    setUsage(usage);
    // The 30 s count from when figures are applied, not from the start of the scan. Figures read
    // from the record go straight to setUsage() and do not start the count.
    m_lastStorageRefresh = m_now();
}

void StorageManager::applyFreeSpace(uint64_t generation, std::optional<int64_t> freeBytes)
{
    // A failed query keeps the previous figures and leaves the applied number alone, so an older
    // query still running may deliver its figure.
    if (generation <= m_appliedSpaceGeneration || !freeBytes)
        return;
    m_appliedSpaceGeneration = generation;
    auto assign = [this](auto& field, auto value, void (StorageManager::*signal)()) {
        if (field != value) {
            field = value;
            Q_EMIT(this->*signal)();
        }
    };
    // The figure goes in before the flag that says it was measured, so a listener to that flag
    // does not read the initial 0, and the low-space test below uses the new figure.
    assign(m_availableDiskSpaceGB, double(*freeBytes) / kBytesPerGB, &StorageManager::availableDiskSpaceGBChanged);
    assign(m_hasMeasuredDiskSpace, true, &StorageManager::hasMeasuredDiskSpaceChanged);
    assign(m_isLowDiskSpace, m_availableDiskSpaceGB < m_settings.lowDiskSpaceWarningGB(), &StorageManager::isLowDiskSpaceChanged);
}

void StorageManager::setUsageRecordPath(const QString& path)
{
    // Kept before the file is read, so a missing or malformed record can still be replaced after
    // the next measurement.
    m_usageRecordPath = path;
    const StateFile::Result file = StateFile::read(path, 4096);
    if (file.status != StateFile::Status::read || !StateFile::jsonNestingWithin(file.bytes, 1))
        return;
    const nlohmann::json json = nlohmann::json::parse(file.bytes.constBegin(), file.bytes.constEnd(), nullptr, false);
    if (!json.is_object() || !json.contains("folder") || !json["folder"].is_string() || !json.contains("totalBytes")
        || !json["totalBytes"].is_number_integer() || !json.contains("uploadedBytes")
        || !json["uploadedBytes"].is_number_integer())
        return;
    const QString folder = QString::fromStdString(json["folder"].get<std::string>());
    const Usage usage{std::max<int64_t>(0, json["totalBytes"].get<int64_t>()),
                      std::max<int64_t>(0, json["uploadedBytes"].get<int64_t>())};
    m_recordedFolder = folder;
    m_recordedUsage = usage;
    // Figures of another folder say nothing about this one; nor do they count as a measurement,
    // so the first refresh still measures.
    if (folder == recordingsDirectory() && m_appliedGeneration == 0)
        setUsage(usage);
}

void StorageManager::recordUsage(const QString& folder, Usage usage)
{
    if (m_usageRecordPath.isEmpty() || (folder == m_recordedFolder && usage == m_recordedUsage))
        return;
    nlohmann::json json = {{"folder", folder.toStdString()}, {"totalBytes", usage.totalBytes},
                           {"uploadedBytes", usage.uploadedBytes}};
    // The remembered values follow only a successful write; after a failed one the next applied
    // measurement tries again, even with equal figures.
    if (StateFile::writeWhole(m_usageRecordPath, QByteArray::fromStdString(json.dump()))) {
        m_recordedFolder = folder;
        m_recordedUsage = usage;
    }
}

void StorageManager::setMeasurers(UsageMeasurer usage, FreeSpaceMeasurer freeSpace)
{
    m_measureUsage = std::move(usage);
    m_measureFreeSpace = std::move(freeSpace);
}

StorageCheck StorageManager::evaluateWarning(bool hasMeasuredDiskSpace, double availableGB, double usageGB,
                                             double thresholdGB, double lowDiskSpaceGB)
{
    // Before a first measurement the figure is still 0, which would block a start, so free space
    // is then passed over. With a low limit of 5 GB, 0.8 blocks, 1.0 and 4.9 warn, and 5.0 goes on
    // to the usage test. The critical test comes first because 0.8 is also under the low limit.
    if (hasMeasuredDiskSpace) {
        if (availableGB < criticalDiskSpaceGB)
            return StorageCheck::blocked(StorageWarning::criticalDiskSpace(availableGB));
        if (availableGB < lowDiskSpaceGB)
            return StorageCheck::warn(StorageWarning::lowDiskSpace(availableGB));
    }
    if (usageGB >= thresholdGB)
        return StorageCheck::warn(StorageWarning::approachingLimit(usageGB, thresholdGB));
    return StorageCheck::ok();
}

StorageCheck StorageManager::currentWarning() const
{
    return evaluateWarning(m_hasMeasuredDiskSpace, m_availableDiskSpaceGB, m_currentUsageGB,
                           m_settings.storageWarningThresholdGB(), m_settings.lowDiskSpaceWarningGB());
}

std::optional<StorageWarning> StorageManager::recordingsFolderProblem()
{
    const QString folder = recordingsDirectory();
    // mkstemp() replaces the X's with a unique name, so no existing file is opened. It writes into
    // its argument, hence the mutable copy, whose extra byte brings the closing NUL along.
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.tavimo-write-check-XXXXXX"));
    std::vector<char> name(probe.constData(), probe.constData() + probe.size() + 1);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        // Saved at once, because the file queries that follow may change errno.
        const int error = errno;
        const QFileInfo info(folder);
        QString reason = QString::fromLocal8Bit(std::strerror(error));
        if (info.isSymLink() && !info.exists())
            reason = QStringLiteral("it links to %1, which does not exist").arg(info.symLinkTarget());
        else if (!info.exists() && !info.isSymLink()) {
            // Missing because it could not be made: what stops that is the reason (a disk out
            // of inodes refuses it with ENOSPC).
            const int made = ::mkdir(QFile::encodeName(folder).constData(), 0755) == 0 ? 0 : errno;
            // ENOENT speaks of a missing parent and EEXIST of something already there, so neither
            // is given as the reason. If the folder is there after all, the probe starts over.
            if (made != 0 && made != ENOENT && made != EEXIST)
                reason = QString::fromLocal8Bit(std::strerror(made));
            else if (QFileInfo(folder).isDir())
                return recordingsFolderProblem();
            else
                reason = QStringLiteral("it does not exist");
        }
        else if (!info.isDir())
            reason = QStringLiteral("it is not a folder");
        return StorageWarning::folderNotWritable(folder, reason);
    }
    ::close(fd);
    ::unlink(name.data());
    return std::nullopt;
}

void StorageManager::setStorageWarning(const std::optional<StorageWarning>& warning)
{
    if (m_storageWarning == warning)
        return;
    m_storageWarning = warning;
    Q_EMIT storageWarningChanged();
}

bool StorageManager::hasMediaRecord(const QString& recordingPath)
{
    QFile file(RecordingsManager::companionFileURL(recordingPath, QStringLiteral("media.json")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // A truncated or malformed record parses to a discarded value, without an exception, and
    // counts as no record. The content of hashedId is not looked at, only its type.
    const nlohmann::json json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    return json.is_object() && json.contains("hashedId") && json["hashedId"].is_string();
}

StorageManager::Usage StorageManager::measureUsage(const QString& folder)
{
    Usage usage;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return usage;
    // Direct contents only; hidden files are skipped. Only the MPEG-4 files of a recording count:
    // the audio tracks, the event log and the cursor glyph are small beside the video, and the
    // microphone track is a second name of the same audio.
    static const QString feedSuffixes[] = {
        QStringLiteral(".screen.mp4"), QStringLiteral(".screen-source.mp4"), QStringLiteral(".camera.mp4"),
        QStringLiteral(".camera-source.mp4"), QStringLiteral(".raw.mp4"),
    };
    QHash<QString, bool> uploadedByRecording;  // the media record is read once per recording
    QSet<QPair<quint64, quint64>> counted;     // a file with two names is counted once
    const QString prefix = folder + QLatin1Char('/');
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (!hasRecordingPrefix(name) || QFileInfo(name).suffix() != QLatin1String("mp4"))
            continue;
        struct stat st{};
        // A flag of 0 follows links, so size and type are those of the target; a folder or a
        // dangling link is skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (st.st_nlink > 1) {
            const QPair<quint64, quint64> id(quint64(st.st_dev), quint64(st.st_ino));
            if (counted.contains(id))
                continue;
            counted.insert(id);
        }
        usage.totalBytes += st.st_size;
        // "Tavimo_Recording_1.screen-source.mp4" becomes "Tavimo_Recording_1.mp4", so the feeds of
        // one recording lead to the same media record. A name without a feed suffix stands for
        // itself.
        QString recordingName = name;
        for (const QString& suffix : feedSuffixes) {
            if (name.endsWith(suffix)) {
                recordingName = name.left(name.size() - suffix.size()) + QStringLiteral(".mp4");
                break;
            }
        }
        auto known = uploadedByRecording.constFind(recordingName);
        if (known == uploadedByRecording.cend())
            known = uploadedByRecording.insert(recordingName, hasMediaRecord(prefix + recordingName));
        if (known.value())
            usage.uploadedBytes += st.st_size;
    }
    ::closedir(dir);
    return usage;
}

std::optional<int64_t> StorageManager::availableDiskSpace(const QString& path)
{
    struct statvfs st{};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize:
    // 500,000 blocks of 4096 bytes give 2,048,000,000 bytes, about 2.05 GB.
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

QStringList StorageManager::uploadedRecordingURLs(const QString& folder)
{
    QStringList result;
    const QDir dir(folder);
    if (!dir.exists())
        return result;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // The name is tested first, so a media record is opened and parsed only for files that are
        // recordings.
        if (RecordingsManager::isRecordingFileName(entry.fileName()) && hasMediaRecord(entry.absoluteFilePath()))
            result << entry.absoluteFilePath();
    }
    return result;
}

} // namespace orvel
