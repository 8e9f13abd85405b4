/*
 * Stores a recording's name in a companion JSON file and reads it back, treating an unusable file
 * as no name.
 */
#include "upload/RecordingNameStore.h"

#include "library/RecordingsManager.h"
#include "upload/UploadLedger.h"

namespace orvel {

QString RecordingNameStore::path(const QString& recordingURL)
{
    return RecordingsManager::companionFileURL(recordingURL, QStringLiteral("name.json"));
}

void RecordingNameStore::save(const QString& name, const QString& recordingURL)
{
    writeJsonFileAtomically(path(recordingURL), nlohmann::json{{"name", name.toStdString()}});
}

std::optional<QString> RecordingNameStore::load(const QString& recordingURL)
{
    const auto object = readJsonFile(path(recordingURL));
    // Each test guards the next: at() throws on a missing key and get() on a non-string, so
    // {"name": 5} yields nullopt.
    if (!object || !object->is_object() || !object->contains("name") || !object->at("name").is_string())
        return std::nullopt;
    return QString::fromStdString(object->at("name").get<std::string>());
}

} // namespace orvel
