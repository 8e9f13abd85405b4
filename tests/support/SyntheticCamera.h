#pragma once

// Lavfi graphs standing in for the machine's cameras, so a test records and previews a camera the
// same way on every machine.

#include "camera/CameraDeviceManager.h"
#include "platform/camera/CameraDeviceCatalog.h"

#include <QString>

#include <utility>
#include <vector>

namespace orvel::test {

// One synthetic camera: url is a lavfi graph such as "testsrc2=size=320x240:rate=30,realtime".
inline CameraDeviceInfo syntheticCamera(const QString& id, const QString& name, const QString& graph)
{
    CameraDeviceInfo camera;
    camera.id = id;
    camera.name = name;
    camera.url = graph;
    camera.inputFormat = QStringLiteral("lavfi");
    return camera;
}

// Lists the given synthetic cameras, and no V4L2 node, for its lifetime: a real camera on the
// machine cannot interfere. With DeviceList::refreshed the device manager's list is brought up to
// date on the way in and out, for code that picks its camera from that list.
class ScopedSyntheticCamera {
public:
    enum class DeviceList { left, refreshed };

    explicit ScopedSyntheticCamera(std::vector<CameraDeviceInfo> cameras, DeviceList list = DeviceList::left)
        : m_list(list)
    {
        CameraDeviceCatalog& catalog = CameraDeviceCatalog::shared();
        catalog.setV4L2Enabled(false);
        catalog.setSyntheticSources(std::move(cameras));
        refresh();
    }
    ScopedSyntheticCamera(const QString& id, const QString& name, const QString& graph,
                          DeviceList list = DeviceList::left)
        : ScopedSyntheticCamera(std::vector<CameraDeviceInfo>{syntheticCamera(id, name, graph)}, list)
    {
    }
    ~ScopedSyntheticCamera()
    {
        CameraDeviceCatalog::shared().setSyntheticSources({});
        refresh();
    }

    ScopedSyntheticCamera(const ScopedSyntheticCamera&) = delete;
    ScopedSyntheticCamera& operator=(const ScopedSyntheticCamera&) = delete;

private:
    void refresh() const
    {
        if (m_list == DeviceList::refreshed)
            CameraDeviceManager::shared().refreshDevicesSync();
    }

    DeviceList m_list;
};

}  // namespace orvel::test
