/*
 * Answers the upload queue's media questions from the real files, mostly by handing each call to
 * RecordingExportService; the track check goes to LocalMediaAsset instead. The class stays private
 * to this file, so callers reach it only as an UploadMediaFiles through standard().
 */
#include "upload/UploadMediaFiles.h"

#include "export/RecordingExportService.h"
#include "platform/media/LocalMediaAsset.h"

namespace orvel {

namespace {

class RecordingMediaFiles final : public UploadMediaFiles {
public:
    QCoro::Task<ServiceResult<QString>> remuxToProgressive(QString compositePath) override
    {
        auto remuxing = RecordingExportService::remuxToProgressive(compositePath);
        const ExportResult<QString> copy = co_await std::move(remuxing);
        // Only the export error's text crosses over, wrapped as a local service error.
        if (!copy.ok())
            co_return ServiceError::local(copy.error().text());
        co_return copy.value();
    }
    // Nothing is awaited here, so the tracks are counted on the calling thread before the task is
    // returned.
    QCoro::Task<bool> loadsAsAsset(QString path) override { co_return LocalMediaAsset::trackCount(path) > 0; }
    bool isCursorReplayUngated(QString compositePath, std::optional<QString> eventsPath) override
    {
        return RecordingExportService::isCursorReplayUngated(compositePath, eventsPath);
    }
    bool hasCameraOverlay(std::optional<QString> eventsPath) override
    {
        return RecordingExportService::hasCameraOverlay(eventsPath);
    }
    QString screenSourceURL(QString recordingPath) override { return RecordingExportService::screenSourceURL(recordingPath); }
    QString cameraSourceURL(QString recordingPath) override { return RecordingExportService::cameraSourceURL(recordingPath); }
};

} // namespace

std::shared_ptr<UploadMediaFiles> UploadMediaFiles::standard()
{
    // Made on the first call, then shared by every caller; it holds no fields.
    static const auto files = std::make_shared<RecordingMediaFiles>();
    return files;
}

} // namespace orvel
