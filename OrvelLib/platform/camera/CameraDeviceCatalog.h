#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

// One capture format a camera offers: frame size, the highest frame rate it reaches, and the
// pixel format name libavdevice knows it by ("mjpeg", "yuyv422").
struct CameraFormat {
    int width = 0;
    int height = 0;
    double maxFrameRate = 0;
    QString pixelFormat;

    bool operator==(const CameraFormat&) const = default;
};

// One camera as the platform sees it. `id` is stable across re-plugging where udev gives a
// by-id link; `url` and `inputFormat` are what libavdevice opens ("/dev/video0" + "v4l2", or a
// lavfi graph + "lavfi" for a synthetic source).
struct CameraDeviceInfo {
    QString id;
    QString name;
    QString url;
    QString inputFormat;
    std::vector<CameraFormat> formats;
    std::optional<CameraFormat> activeFormat;
};

// The machine's cameras: V4L2 capture nodes that offer MJPEG or YUYV, plus synthetic sources
// registered by the program itself (tests open FFmpeg's lavfi sources through the same path).
class CameraDeviceCatalog {
public:
    static CameraDeviceCatalog& shared();

    // Lists the devices now; the first is the system's default camera.
    std::vector<CameraDeviceInfo> enumerate() const;
    std::optional<CameraDeviceInfo> device(const QString& id) const;
    std::optional<CameraDeviceInfo> defaultDevice() const;

    // Synthetic sources listed before any V4L2 device. A source's url is a lavfi graph such as
    // "testsrc2=size=1280x720:rate=30".
    void setSyntheticSources(std::vector<CameraDeviceInfo> sources);
    // The synthetic camera of ORVEL_SYNTHETIC_CAMERA is plugged in while the file named by
    // ORVEL_SYNTHETIC_CAMERA_PLUG exists (always, without that variable), so that a run of the real
    // executable can have its camera come and go as a USB camera does.
    static QString syntheticCameraPlug();
    static bool syntheticCameraPlugged();
    // Whether V4L2 nodes are looked at (tests switch them off so a real camera cannot interfere).
    void setV4L2Enabled(bool enabled);

    // Remembers that opening a device failed because another program holds it.
    void noteBusy(const QString& id, bool busy);
    bool isInUseByAnotherApplication(const QString& id) const;

    // Reads one V4L2 node; none when it is not a video capture device with a usable format.
    static std::optional<CameraDeviceInfo> probeV4L2Node(const QString& path);

private:
    CameraDeviceCatalog() = default;

    mutable std::mutex m_mutex;
    std::vector<CameraDeviceInfo> m_synthetic;
    bool m_v4l2Enabled = true;
    QStringList m_busy;
};

} // namespace orvel
