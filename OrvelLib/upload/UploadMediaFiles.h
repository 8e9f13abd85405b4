#pragma once

#include "service/ServiceResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace orvel {

// What the upload queue asks of a recording's media files: a fast-start copy of the composite,
// whether a file plays at all, and the unadorned feeds it sends in place of the recorded ones when
// the hosted editor redraws the cursor or the camera. `standard()` works on the files; the queue's
// tests answer from a stand-in.
class UploadMediaFiles {
public:
    virtual ~UploadMediaFiles() = default;
    static std::shared_ptr<UploadMediaFiles> standard();

    // Writes "<stem>.progressive.mp4", a fast-start copy of the composite, and returns its path.
    virtual QCoro::Task<ServiceResult<QString>> remuxToProgressive(QString compositePath) = 0;
    // Whether a media file has at least one track; missing or unreadable gives false.
    virtual QCoro::Task<bool> loadsAsAsset(QString path) = 0;
    virtual bool isCursorReplayUngated(QString compositePath, std::optional<QString> eventsPath) = 0;
    virtual bool hasCameraOverlay(std::optional<QString> eventsPath) = 0;
    virtual QString screenSourceURL(QString recordingPath) = 0;
    virtual QString cameraSourceURL(QString recordingPath) = 0;
};

// Where a finished upload's link goes: the clipboard, the media page link built from the account
// (its builder lives with the editor's copy button, above this layer), and the account it names.
// Installed by the program; the queue's tests record the links.
class UploadLinkSink {
public:
    virtual ~UploadLinkSink() = default;
    // Puts a checked link on the clipboard.
    virtual void writeClipboard(QString link) = 0;
    // The media page link fallback (copies it; false when none can be built).
    virtual bool copyPageLink(std::optional<QString> hashedId, std::optional<QString> accountURL) = 0;
    virtual std::optional<QString> accountURL() = 0;
};

} // namespace orvel
