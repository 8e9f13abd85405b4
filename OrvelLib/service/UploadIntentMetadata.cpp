/*
 * Builds the two fixed sets of tus metadata, which differ in the is_recording entry.
 */
#include "service/UploadIntentMetadata.h"

namespace orvel {

TusMetadata UploadIntentMetadata::uploadIntentMetadata(const QString& folderHashedId, const QString& name)
{
    return {{QStringLiteral("project_id"), folderHashedId},
            {QStringLiteral("name"), name},
            {QStringLiteral("create_media"), QStringLiteral("false")},
            {QStringLiteral("intent_type"), QStringLiteral("desktop_record")}};
}

TusMetadata UploadIntentMetadata::recordingUploadIntentMetadata(const QString& name, const QString& projectId)
{
    // The name comes first here but second in the other builder; both are QStrings, so swapped
    // arguments would compile. The map sorts by key, so the order of entries here has no effect.
    return {{QStringLiteral("project_id"), projectId},
            {QStringLiteral("name"), name},
            {QStringLiteral("is_recording"), QStringLiteral("true")},
            {QStringLiteral("create_media"), QStringLiteral("false")},
            {QStringLiteral("intent_type"), QStringLiteral("desktop_record")}};
}

} // namespace orvel
