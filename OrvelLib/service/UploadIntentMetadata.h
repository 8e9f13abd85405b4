#pragma once

#include "service/TusUploadClient.h"

#include <QString>

namespace orvel {

// The tus metadata the upload queue's uploads carry.
class UploadIntentMetadata {
public:
    // A finished file for a folder.
    static TusMetadata uploadIntentMetadata(const QString& folderHashedId, const QString& name);
    // A recording (or one of its feeds), not yet in any folder.
    static TusMetadata recordingUploadIntentMetadata(const QString& name, const QString& projectId);
};

} // namespace orvel
