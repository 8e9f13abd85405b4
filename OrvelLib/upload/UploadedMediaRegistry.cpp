/*
 * Keeps hosted media ids in one file, read and written through RemoteDeletionJournal's id helpers.
 * Each lookup or addition loads the list again; only the path is remembered.
 */
#include "upload/UploadedMediaRegistry.h"

#include "upload/RemoteDeletionJournal.h"
#include "upload/UploadLedger.h"

#include <algorithm>
#include <vector>

namespace orvel {

QString UploadedMediaRegistry::url()
{
    static const QString path = RemoteDeletionJournal::dataFolder() + QStringLiteral("/uploaded-medias.json");
    return path;
}

bool UploadedMediaRegistry::contains(const QString& hashedId)
{
    const std::vector<QString> ids = RemoteDeletionJournal::loadIds(url());
    return std::find(ids.begin(), ids.end(), hashedId) != ids.end();
}

void UploadedMediaRegistry::add(const QString& hashedId)
{
    std::vector<QString> ids = RemoteDeletionJournal::loadIds(url());
    // An id that fails the check or is already listed leaves the file unwritten.
    if (!UploadLedger::isSafeId(hashedId) || std::find(ids.begin(), ids.end(), hashedId) != ids.end())
        return;
    ids.push_back(hashedId);
    RemoteDeletionJournal::saveIds(url(), ids);
}

} // namespace orvel
