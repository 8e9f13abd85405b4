/*
 * Keeps lists of ids as JSON arrays on disk, one file for each list. Nothing is cached between
 * calls: add and remove read the whole file, change the list in memory and write it all back, so
 * changes to one file have to run one after another.
 */
#include "upload/RemoteDeletionJournal.h"

#include "core/BundleInfo.h"
#include "platform/StandardPaths.h"
#include "upload/UploadLedger.h"

#include <QDir>

#include <algorithm>

namespace orvel {

QString RemoteDeletionJournal::dataFolder()
{
    const QString folder = userApplicationSupportBase() + QLatin1Char('/') + BundleInfo::bundleIdentifier();
    QDir().mkpath(folder);
    return folder;
}

std::vector<QString> RemoteDeletionJournal::loadIds(const QString& path)
{
    std::vector<QString> ids;
    const auto list = readJsonFile(path);
    if (!list || !list->is_array())
        return ids;
    for (const auto& entry : *list) {
        // A list is taken whole or not at all: one number among the strings, or one unsafe id,
        // loads as empty.
        if (!entry.is_string())
            return {};
        const QString id = QString::fromStdString(entry.get<std::string>());
        if (!UploadLedger::isSafeId(id))
            return {};
        ids.push_back(id);
    }
    return ids;
}

void RemoteDeletionJournal::saveIds(const QString& path, const std::vector<QString>& ids)
{
    nlohmann::json list = nlohmann::json::array();
    for (const QString& id : ids)
        list.push_back(id.toStdString());
    writeJsonFileAtomically(path, list);
}

QString RemoteDeletionJournal::url()
{
    static const QString path = dataFolder() + QStringLiteral("/pending-remote-deletions.json");
    return path;
}

std::vector<QString> RemoteDeletionJournal::load(const QString& journal)
{
    return loadIds(journal);
}

void RemoteDeletionJournal::add(const QString& hashedId, const QString& journal)
{
    std::vector<QString> ids = load(journal);
    // An unsafe id must not reach the file, because loadIds would then reject every other id along
    // with it.
    if (std::find(ids.begin(), ids.end(), hashedId) != ids.end() || !UploadLedger::isSafeId(hashedId))
        return;
    ids.push_back(hashedId);
    saveIds(journal, ids);
}

void RemoteDeletionJournal::remove(const QString& hashedId, const QString& journal)
{
    std::vector<QString> ids = load(journal);
    // An id that is not listed changes nothing, but the file is still rewritten.
    ids.erase(std::remove(ids.begin(), ids.end(), hashedId), ids.end());
    saveIds(journal, ids);
}

} // namespace orvel
