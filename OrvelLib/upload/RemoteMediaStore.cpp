/*
 * Keeps one hosted-media id in a JSON companion file beside the recording. save writes the id as
 * given, so load does the checking.
 */
#include "upload/RemoteMediaStore.h"

#include "library/RecordingsManager.h"
#include "upload/UploadLedger.h"

namespace orvel {

QString RemoteMediaStore::path(const QString& recordingURL)
{
    return RecordingsManager::companionFileURL(recordingURL, QStringLiteral("media.json"));
}

void RemoteMediaStore::save(const QString& hashedId, const QString& recordingURL)
{
    writeJsonFileAtomically(path(recordingURL), nlohmann::json{{"hashedId", hashedId.toStdString()}});
}

std::optional<QString> RemoteMediaStore::load(const QString& recordingURL)
{
    const auto object = readJsonFile(path(recordingURL));
    // The order matters: at() throws on a missing key or a non-object, so the earlier tests must
    // have passed.
    if (!object || !object->is_object() || !object->contains("hashedId") || !object->at("hashedId").is_string())
        return std::nullopt;
    const QString id = QString::fromStdString(object->at("hashedId").get<std::string>());
    if (!UploadLedger::isSafeId(id))
        return std::nullopt;
    return id;
}

} // namespace orvel
