#include "library/RecordingsManager.h"

#include "core/AppMessages.h"
#include "library/StorageManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

#include <utility>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvel {

namespace {

const QStringList kRecordingPrefixes{QStringLiteral("Tavimo_Recording_"), QStringLiteral("Orvel_Recording_")};

// The local start time a composite's name carries (compositeFileName's:
// "<prefix>_Recording_yyyy-MM-dd_HH-mm-ss_XXXXXXXX.mp4"), in the given zone, as UTC; or none.
// Read by hand: a library of thousands of recordings is dated from its names at every load, and a
// parse through the locale-aware date reader costs a time-zone file read per name.
std::optional<QDateTime> startTimeFromFileName(QStringView name, const QTimeZone& zone)
{
    QStringView rest;
    for (const QString& prefix : kRecordingPrefixes) {
        if (name.startsWith(prefix)) {
            rest = name.mid(prefix.size());
            break;
        }
    }
    // yyyy-MM-dd_HH-mm-ss _ 8 hex digits .mp4
    if (rest.size() != 19 + 1 + 8 + 4 || !rest.endsWith(QLatin1String(".mp4")) || rest[19] != QLatin1Char('_'))
        return std::nullopt;
    auto number = [&](int at, int digits) {
        int value = 0;
        for (int i = at; i < at + digits; ++i) {
            const char16_t c = rest[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    static constexpr std::pair<int, char16_t> separators[] = {{4, u'-'}, {7, u'-'}, {10, u'_'}, {13, u'-'}, {16, u'-'}};
    for (const auto& [at, c] : separators) {
        if (rest[at].unicode() != c)
            return std::nullopt;
    }
    for (int i = 20; i < 28; ++i) {
        const char16_t c = rest[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime local(date, time, zone);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

std::mutex& cancellerMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const QString&)>& canceller()
{
    static std::function<void(const QString&)> c;
    return c;
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    return !decoder.hasError();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

RecordingsManager::RecordingsManager(QObject* parent)
    : RecordingsManager([] { return StorageManager::shared().recordingsDirectory(); }, parent)
{
}

RecordingsManager::RecordingsManager(std::function<QString()> folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_remote(&RecordingsRemoteServices::shared())
    , m_logger(makeLogger(QStringLiteral("RecordingsManager")))
{
    loadRecordings();
    // The upload queue has already removed the file and its companions; only the list follows.
    QPointer<RecordingsManager> weak(this);
    m_autoDeleteObservation = MessageObservation(
        MessageCenter::defaultCenter().observe<RecordingDidAutoDelete>([weak](const RecordingDidAutoDelete& m) {
            if (!weak)
                return;
            std::vector<Recording> kept;
            for (const Recording& r : weak->m_recordings) {
                if (r.url != m.fileURL)
                    kept.push_back(r);
            }
            weak->setRecordings(std::move(kept));
            weak->recomputeRemoteOnly();
        }));
}

RecordingsManager::~RecordingsManager() = default;

void RecordingsManager::setRecordings(std::vector<Recording> recordings)
{
    m_recordings = std::move(recordings);
    Q_EMIT recordingsChanged();
}

QSet<QString> RecordingsManager::localHashedIds() const
{
    QSet<QString> ids;
    if (!m_remote || !m_remote->remoteHashedId)
        return ids;
    for (const Recording& r : m_recordings) {
        if (const auto id = m_remote->remoteHashedId(r.url))
            ids.insert(*id);
    }
    return ids;
}

void RecordingsManager::recomputeRemoteOnly()
{
    // Without hosted media there is nothing to claim: the local recordings' ledgers and media
    // records (two files each) are not read.
    const QSet<QString> local = m_remoteMedias.empty() ? QSet<QString>() : localHashedIds();
    std::vector<RemoteRecording> only;
    for (const RemoteRecording& m : m_remoteMedias) {
        if (!local.contains(m.hashedId))
            only.push_back(m);
    }
    if (only == m_remoteOnly)
        return;
    m_remoteOnly = std::move(only);
    Q_EMIT remoteRecordingsChanged();
}

void RecordingsManager::setRemoteMedias(std::vector<RemoteRecording> medias)
{
    m_remoteMedias = std::move(medias);
    recomputeRemoteOnly();
}

void RecordingsManager::setIsRefreshingRemote(bool value)
{
    if (m_isRefreshingRemote == value)
        return;
    m_isRefreshingRemote = value;
    Q_EMIT isRefreshingRemoteChanged();
}

void RecordingsManager::refreshRemoteRecordings()
{
    const bool signedIn = m_remote && m_remote->isAuthenticated && m_remote->isAuthenticated();
    if (!signedIn) {
        setRemoteMedias({});
        return;
    }
    if (!m_remote->fetchRemoteRecordings)
        return;
    setIsRefreshingRemote(true);
    QPointer<RecordingsManager> self(this);
    m_remote->fetchRemoteRecordings(100, [self](std::optional<std::vector<RemoteRecording>> medias) {
        if (!self)
            return;
        if (medias)
            self->setRemoteMedias(std::move(*medias));
        self->setIsRefreshingRemote(false);
    });
}

void RecordingsManager::deleteRemoteRecording(const RemoteRecording& media)
{
    if (m_remote && m_remote->deleteRemoteMedia)
        m_remote->deleteRemoteMedia(media.hashedId);
    std::erase_if(m_remoteMedias, [&](const RemoteRecording& m) { return m.hashedId == media.hashedId; });
    recomputeRemoteOnly();
}

std::optional<Recording> RecordingsManager::makeRecording(const QString& path, QString* error)
{
    struct statx st {};
    const QByteArray native = QFile::encodeName(path);
    // Not following links: a link is not a recording of this folder, and deleting one would
    // leave its target behind.
    if (statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BTIME,
              &st) != 0) {
        if (error)
            *error = errnoText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.stx_mode)) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    const auto toDate = [](const struct statx_timestamp& t) {
        return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1'000'000, Qt::UTC);
    };
    Recording r;
    r.id = QUuid::createUuid();
    r.url = path;
    r.filename = QFileInfo(path).fileName();
    // The recorder names a take after the moment it started, and that stays its time when an
    // edit writes the file anew (a new file here: this platform cannot carry a birth time over).
    // Other names: the birth time, or the moment of loading on a file system without one.
    if (const std::optional<QDateTime> started = startTimeFromFileName(r.filename, QTimeZone::systemTimeZone()))
        r.createdAt = *started;
    else
        r.createdAt = (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0)
            ? toDate(st.stx_btime)
            : QDateTime::currentDateTimeUtc();
    r.fileSize = (st.stx_mask & STATX_SIZE) ? static_cast<int64_t>(st.stx_size) : 0;
    return r;
}

std::optional<int64_t> RecordingsManager::readFileSize(const QString& path)
{
    struct statx st {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE, &st) != 0
        || !S_ISREG(st.stx_mode))
        return std::nullopt;
    return (st.stx_mask & STATX_SIZE) ? static_cast<int64_t>(st.stx_size) : 0;
}

void RecordingsManager::loadRecordings()
{
    std::vector<Recording> loaded;
    const QString folder = m_folder ? m_folder() : QString();
    DIR* dir = folder.isEmpty() ? nullptr : opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        m_logger.error(QStringLiteral("Failed to load recordings: %1").arg(folder.isEmpty() ? QStringLiteral("no folder") : errnoText(errno)));
        setRecordings({});
        recomputeRemoteOnly();
        return;
    }
    // One listing of names; nothing of a recording is opened here. A regular file whose name
    // carries its start time needs nothing more until its row is shown (the row reads its size);
    // any other entry has its status read for its type and dates.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QString prefix = folder + QLatin1Char('/');
    while (const dirent* entry = readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw.startsWith('.'))
            continue;  // hidden, and "." / ".."
        // A name that does not decode cannot be shown or addressed faithfully, so it is left alone.
        if (!isValidUtf8(raw))
            continue;
        const QString name = QString::fromUtf8(raw);
        if (!isRecordingFileName(name))
            continue;
        if (entry->d_type == DT_REG) {
            if (const std::optional<QDateTime> started = startTimeFromFileName(name, zone)) {
                Recording r;
                r.id = QUuid::createUuid();
                r.url = prefix + name;
                r.filename = name;
                r.createdAt = *started;
                r.fileSize = Recording::sizeNotRead;
                loaded.push_back(std::move(r));
                continue;
            }
        }
        QString error;
        if (auto recording = makeRecording(prefix + name, &error))
            loaded.push_back(std::move(*recording));
        else
            m_logger.error(QStringLiteral("Failed to read attributes for %1: %2").arg(name, error));
    }
    closedir(dir);
    // Sorted by the instant as a number: comparing date objects costs a zone look-up each time.
    std::vector<std::pair<qint64, size_t>> order;
    order.reserve(loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i)
        order.emplace_back(loaded[i].createdAt.toMSecsSinceEpoch(), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Recording> sorted;
    sorted.reserve(loaded.size());
    for (const auto& [when, i] : order)
        sorted.push_back(std::move(loaded[i]));
    m_logger.info(QStringLiteral("Loaded %1 recordings").arg(sorted.size()));
    setRecordings(std::move(sorted));
    recomputeRemoteOnly();
}

bool RecordingsManager::deleteRecording(const Recording& recording)
{
    // A running upload would go on reading the file, or recreate its ledger, after it went.
    if (m_remote && m_remote->cancelUploads)
        m_remote->cancelUploads(recording.url);
    else if (m_cancelUpload)
        m_cancelUpload(recording.url);
    QFile file(recording.url);
    const QFileInfo info(recording.url);
    if (!info.isFile() || info.isSymLink() || !file.remove()) {
        m_logger.error(QStringLiteral("Failed to delete recording: %1")
                           .arg(info.exists() || info.isSymLink() ? file.errorString() : QStringLiteral("No such file")));
        return false;
    }
    deleteCompanionFiles(recording.url);
    loadRecordings();
    m_logger.info(QStringLiteral("Deleted recording: %1").arg(recording.filename));
    StorageManager::shared().refresh(false);
    return true;
}

const QStringList& RecordingsManager::companionSuffixes()
{
    // The feeds first, then the rest. "progressive.mp4" is the progressive copy of the composite
    // that export leaves beside it; it goes with its recording like every other companion.
    static const QStringList suffixes{
        QStringLiteral("screen.mp4"),       QStringLiteral("camera.mp4"),
        QStringLiteral("mic-feed.m4a"),     QStringLiteral("raw.mp4"),
        QStringLiteral("progressive.mp4"),  QStringLiteral("screen-alpha.mov"),
        QStringLiteral("screen-source.mp4"), QStringLiteral("camera-source.mp4"),
        QStringLiteral("mic.m4a"),          QStringLiteral("system.m4a"),
        QStringLiteral("enhanced.m4a"),     QStringLiteral("enhanced.m4a.declined"),
        QStringLiteral("cursor-glyph.png"), QStringLiteral("events.json"),
        QStringLiteral("transcript.json"),  QStringLiteral("upload.json"),
        QStringLiteral("media.json"),       QStringLiteral("name.json"),
    };
    return suffixes;
}

const QStringList& RecordingsManager::mp4CompanionSuffixes()
{
    static const QStringList suffixes{
        QStringLiteral("screen.mp4"), QStringLiteral("screen-source.mp4"), QStringLiteral("camera.mp4"),
        QStringLiteral("camera-source.mp4"), QStringLiteral("raw.mp4"), QStringLiteral("progressive.mp4"),
    };
    return suffixes;
}

QString RecordingsManager::compositeFileName(const QDateTime& localTime, const QString& uuidText)
{
    return QStringLiteral("Tavimo_Recording_%1_%2.mp4")
        .arg(localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")), uuidText.left(8).toUpper());
}

QString RecordingsManager::companionBase(const QString& recordingPath)
{
    const QFileInfo info(recordingPath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return recordingPath;
    return recordingPath.left(recordingPath.size() - (name.size() - dot));
}

QString RecordingsManager::companionFileURL(const QString& recordingPath, const QString& suffix)
{
    return companionBase(recordingPath) + QLatin1Char('.') + suffix;
}

QString RecordingsManager::feedFileURL(const QString& recordingPath, const QString& source)
{
    if (source == QLatin1String("mic"))
        return companionFileURL(recordingPath, QStringLiteral("mic-feed.m4a"));
    return companionFileURL(recordingPath, source + QStringLiteral(".mp4"));
}

std::vector<RecordingsManager::FeedFile> RecordingsManager::existingFeedFiles(const QString& recordingPath)
{
    std::vector<FeedFile> result;
    for (const char* source : {"screen", "camera", "mic"}) {
        const QString url = feedFileURL(recordingPath, QLatin1String(source));
        const QFileInfo info(url);
        if (info.exists() && info.isFile() && info.size() > 0)
            result.push_back({url, QLatin1String(source)});
    }
    return result;
}

bool RecordingsManager::isRecordingFileName(const QString& name)
{
    bool prefixed = false;
    for (const QString& prefix : kRecordingPrefixes)
        prefixed = prefixed || name.startsWith(prefix);
    if (!prefixed || !name.endsWith(QLatin1String(".mp4")))
        return false;
    static const QStringList dotted = [] {
        QStringList list;
        for (const QString& suffix : mp4CompanionSuffixes())
            list << QLatin1Char('.') + suffix;
        return list;
    }();
    for (const QString& suffix : dotted) {
        if (name.contains(suffix))
            return false;
    }
    return true;
}

std::optional<QString> RecordingsManager::recordingForCompanion(const QString& path)
{
    // Longest suffix first, so "enhanced.m4a.declined" is not read as something else. The dotted
    // suffixes are made once: the usage scan asks this of every file of a library.
    static const QStringList dotted = [] {
        QStringList list;
        for (const QString& suffix : companionSuffixes())
            list << QLatin1Char('.') + suffix;
        return list;
    }();
    const QString* best = nullptr;
    for (const QString& suffix : dotted) {
        if (path.endsWith(suffix) && (!best || suffix.size() > best->size()))
            best = &suffix;
    }
    if (!best)
        return std::nullopt;
    return path.left(path.size() - best->size()) + QStringLiteral(".mp4");
}

void RecordingsManager::deleteCompanionFiles(const QString& recordingPath)
{
    std::function<void(const QString&)> cancel;
    {
        std::lock_guard lock(cancellerMutex());
        cancel = canceller();
    }
    if (cancel)
        cancel(companionFileURL(recordingPath, QStringLiteral("enhanced.m4a")));
    for (const QString& suffix : companionSuffixes())
        QFile::remove(companionFileURL(recordingPath, suffix));
}

void RecordingsManager::setEnhancementRenderCanceller(std::function<void(const QString&)> c)
{
    std::lock_guard lock(cancellerMutex());
    canceller() = std::move(c);
}

} // namespace orvel
