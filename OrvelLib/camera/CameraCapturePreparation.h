#pragma once

#include "platform/PoolTask.h"

#include <QSize>
#include <QString>

#include <optional>

namespace orvel {

// The size a recording asks its camera for (the largest of its formats that fits).
inline constexpr QSize recordingCameraSize{1920, 1080};

// A camera's stream opened on a pool thread ahead of CameraVideoCapture::startCapture, which
// otherwise opens it on the main thread: the device inputs' library on first use, the device and
// its format probe took 0.1-0.2 s there. startCapture takes up a stream prepared for the same
// camera and size and closes any other. Main thread only; one preparation at a time.
//
// The returned task finishes once the stream is opened (or could not be): awaiting it before
// startCapture keeps the main thread free meanwhile.
PoolTask<void> prepareCameraCapture(const std::optional<QString>& deviceID, QSize targetSize);

// The preparation under way or done; a finished task when there is none.
PoolTask<void> cameraCapturePreparation();

// Closes a prepared stream that startCapture did not take (a start that ended before its camera).
void discardCameraCapturePreparation();

}  // namespace orvel
