/*
 * Gathers into one copyable value an upload's recording files, state, edit data and hosted ids.
 * The optional fields tell a value that was never set from an empty one. A fresh task is pending,
 * with zero progress, no retries and a null id until one is assigned.
 */
#pragma once

#include "library/RecordingsManager.h"
#include "upload/UploadBlockedReason.h"
#include "upload/UploadEditPayload.h"
#include "upload/UploadState.h"

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace orvel {

// One entry of the upload queue. Readers get copies; only the queue's operations change it.
struct UploadTask {
    using FeedFile = RecordingsManager::FeedFile;

    QUuid id;
    QString recordingURL;  // the composite's path
    QString recordingFilename;
    UploadState state;
    double progress = 0;
    std::optional<QString> tavimoMediaId;
    std::optional<QString> tavimoHashedId;
    int retryCount = 0;
    std::optional<UploadBlockedReason> blockedReason;
    std::vector<FeedFile> feedFiles;
    bool isLinked = false;
    std::vector<nlohmann::json> layoutTimings;
    std::vector<nlohmann::json> zoomTimings;
    std::vector<nlohmann::json> zoomTriggers;
    std::optional<nlohmann::json> editIntent;
    std::optional<QString> eventsFileURL;
    std::optional<UploadEditPayload> editPayload;
    bool isBakeOnly = false;
    bool isReplacingExisting = false;
    std::optional<QString> swapTargetHashedId;
    std::optional<QString> swapJobId;
    std::optional<QString> clientTranscriptLocale;
    bool isRestore = false;

    // Judged from the current fields: once editPayload is reset, only isReplacingExisting keeps
    // this true, so code that needs the answer later must take it beforehand.
    bool carriesEdits() const { return editPayload.has_value() || isReplacingExisting; }
};

} // namespace orvel
