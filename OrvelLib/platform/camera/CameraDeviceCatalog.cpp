/*
 * Builds the camera list from registered synthetic sources, then the one named in the environment,
 * then the V4L2 nodes under /dev. Nothing is cached: finding a device by id or asking for the
 * default runs a full enumeration, which probes the nodes again unless V4L2 is switched off. A
 * node is listed only if it captures video and offers an MJPEG or YUYV format. One mutex guards
 * the synthetic list, the V4L2 switch and the busy ids.
 */
#include "platform/camera/CameraDeviceCatalog.h"

#include <QDir>
#include <QFileInfo>

#include <linux/videodev2.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvel {

namespace {

// Repeats an ioctl that a signal interrupted; any other failure comes back as -1 with errno left
// for the caller.
int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// An empty name means the format is not supported, and probeV4L2Node then skips it.
QString pixelFormatName(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
        return QStringLiteral("mjpeg");
    case V4L2_PIX_FMT_YUYV:
        return QStringLiteral("yuyv422");
    default:
        return {};
    }
}

// V4L2 reports the time between frames as a fraction of a second, so the rate is its inverse: 1/30
// gives 30, and 1001/30000 gives about 29.97. Returns 0 when the driver lists no intervals.
double maxRate(int fd, uint32_t fourcc, uint32_t w, uint32_t h)
{
    double best = 0;
    v4l2_frmivalenum iv {};
    iv.pixel_format = fourcc;
    iv.width = w;
    iv.height = h;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
        // The shortest interval of a stepwise range is its highest rate.
        const v4l2_fract f = iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min;
        if (f.numerator > 0)
            best = std::max(best, double(f.denominator) / double(f.numerator));
        if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            break;
    }
    return best;
}

// Stable name for a node: its /dev/v4l/by-id link when udev made one.
QString stableIdFor(const QString& node)
{
    const QFileInfo nodeInfo(node);
    QDir byId(QStringLiteral("/dev/v4l/by-id"));
    const auto entries = byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        // Both paths are resolved fully before comparing, so it does not matter how the link
        // spells its target. Without a match the node path itself serves as the id.
        if (e.isSymLink() && QFileInfo(e.symLinkTarget()).canonicalFilePath() == nodeInfo.canonicalFilePath())
            return e.absoluteFilePath();
    }
    return node;
}

} // namespace

CameraDeviceCatalog& CameraDeviceCatalog::shared()
{
    static CameraDeviceCatalog catalog;
    return catalog;
}

std::optional<CameraDeviceInfo> CameraDeviceCatalog::probeV4L2Node(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    CameraDeviceInfo info;
    v4l2_capability cap {};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // capabilities covers the whole physical device, while device_caps covers just this node. A
    // camera's metadata node can show video capture in the first and not in the second, so the
    // narrower set is used when the driver fills it in.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        ::close(fd);
        return std::nullopt;
    }
    info.name = QString::fromUtf8(reinterpret_cast<const char*>(cap.card)).trimmed();
    info.url = path;
    info.inputFormat = QStringLiteral("v4l2");
    info.id = stableIdFor(path);

    v4l2_fmtdesc desc {};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        const QString name = pixelFormatName(desc.pixelformat);
        if (name.isEmpty())
            continue;
        v4l2_frmsizeenum fs {};
        fs.pixel_format = desc.pixelformat;
        for (fs.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
            if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                // Stepwise sizes: offer the largest; the driver scales or crops below it.
                const uint32_t w = fs.stepwise.max_width, h = fs.stepwise.max_height;
                info.formats.push_back({ int(w), int(h), maxRate(fd, desc.pixelformat, w, h), name });
                break;
            }
            const uint32_t w = fs.discrete.width, h = fs.discrete.height;
            info.formats.push_back({ int(w), int(h), maxRate(fd, desc.pixelformat, w, h), name });
        }
    }
    v4l2_format cur {};
    cur.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &cur) == 0) {
        const QString name = pixelFormatName(cur.fmt.pix.pixelformat);
        // Picks the offered format that matches what the driver is set to now. When the current
        // pixel format has no name here, the size alone decides and the first format of that size
        // wins.
        for (const CameraFormat& f : info.formats) {
            if (f.width == int(cur.fmt.pix.width) && f.height == int(cur.fmt.pix.height)
                && (name.isEmpty() || f.pixelFormat == name)) {
                info.activeFormat = f;
                break;
            }
        }
    }
    ::close(fd);
    if (info.formats.empty())
        return std::nullopt; // metadata nodes and formats we cannot decode
    if (!info.activeFormat)
        info.activeFormat = info.formats.front();
    return info;
}

std::vector<CameraDeviceInfo> CameraDeviceCatalog::enumerate() const
{
    std::vector<CameraDeviceInfo> out;
    bool v4l2;
    {
        // The shared state is copied and the lock released before any node is opened, so a slow
        // driver does not hold up the setters.
        std::lock_guard lock(m_mutex);
        out = m_synthetic;
        v4l2 = m_v4l2Enabled;
    }
    // A synthetic camera given to the whole program as an FFmpeg lavfi graph, so that an
    // end-to-end run of the real executable has a camera on a machine without one.
    const QString graph = qEnvironmentVariable("ORVEL_SYNTHETIC_CAMERA");
    if (!graph.isEmpty() && syntheticCameraPlugged())
        out.push_back({ QStringLiteral("synthetic-camera"), QStringLiteral("Synthetic camera"), graph,
            QStringLiteral("lavfi"), {}, std::nullopt });
    if (!v4l2)
        return out;
    QDir dev(QStringLiteral("/dev"));
    QStringList nodes = dev.entryList({ QStringLiteral("video*") }, QDir::System | QDir::Files);
    // Sorts by the number after "video", so video2 comes before video10, which a text sort would
    // reverse. The order matters because the first device in the result is the default.
    std::sort(nodes.begin(), nodes.end(),
        [](const QString& a, const QString& b) { return a.mid(5).toInt() < b.mid(5).toInt(); });
    for (const QString& n : nodes) {
        if (auto info = probeV4L2Node(QStringLiteral("/dev/") + n))
            out.push_back(std::move(*info));
    }
    return out;
}

bool CameraDeviceCatalog::syntheticCameraPlugged()
{
    const QString plug = syntheticCameraPlug();
    return plug.isEmpty() || QFileInfo::exists(plug);
}

QString CameraDeviceCatalog::syntheticCameraPlug()
{
    return qEnvironmentVariable("ORVEL_SYNTHETIC_CAMERA_PLUG");
}

std::optional<CameraDeviceInfo> CameraDeviceCatalog::device(const QString& id) const
{
    for (auto& d : enumerate()) {
        if (d.id == id)
            return d;
    }
    return std::nullopt;
}

std::optional<CameraDeviceInfo> CameraDeviceCatalog::defaultDevice() const
{
    auto all = enumerate();
    if (all.empty())
        return std::nullopt;
    return all.front();
}

void CameraDeviceCatalog::setSyntheticSources(std::vector<CameraDeviceInfo> sources)
{
    std::lock_guard lock(m_mutex);
    m_synthetic = std::move(sources);
}

void CameraDeviceCatalog::setV4L2Enabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_v4l2Enabled = enabled;
}

void CameraDeviceCatalog::noteBusy(const QString& id, bool busy)
{
    std::lock_guard lock(m_mutex);
    // Removing first keeps an id in the list at most once, however often it is noted as busy.
    m_busy.removeAll(id);
    if (busy)
        m_busy.append(id);
}

bool CameraDeviceCatalog::isInUseByAnotherApplication(const QString& id) const
{
    std::lock_guard lock(m_mutex);
    return m_busy.contains(id);
}

} // namespace orvel
