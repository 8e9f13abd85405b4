#pragma once

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <optional>

namespace orvel {

class X11Connection;

// The pointer's image and position from XFixes. The image is fetched again only when the
// server's cursor serial changes.
class XFixesCursor {
public:
    struct Image {
        QImage image;      // premultiplied ARGB (BGRA in memory)
        QPoint hotspot;    // inside the image
        QPoint position;   // root coordinates of the hot spot
        uint32_t serial = 0;
    };

    explicit XFixesCursor(X11Connection& connection);

    bool isAvailable() const { return m_available; }
    std::optional<Image> current();
    std::optional<QPoint> position();

private:
    X11Connection& m_conn;
    bool m_available = false;
    Image m_cached;
};

}  // namespace orvel
