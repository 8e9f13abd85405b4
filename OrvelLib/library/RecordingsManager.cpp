#include "library/RecordingsManager.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace orvel {

namespace {

const QStringList kRecordingPrefixes{QStringLiteral("Tavimo_Recording_"), QStringLiteral("Orvel_Recording_")};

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

} // namespace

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
    for (const QString& suffix : mp4CompanionSuffixes()) {
        if (name.contains(QLatin1Char('.') + suffix))
            return false;
    }
    return true;
}

std::optional<QString> RecordingsManager::recordingForCompanion(const QString& path)
{
    // Longest suffix first, so "enhanced.m4a.declined" is not read as something else.
    const QString* best = nullptr;
    for (const QString& suffix : companionSuffixes()) {
        if (path.endsWith(QLatin1Char('.') + suffix) && (!best || suffix.size() > best->size()))
            best = &suffix;
    }
    if (!best)
        return std::nullopt;
    return path.left(path.size() - best->size() - 1) + QStringLiteral(".mp4");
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
