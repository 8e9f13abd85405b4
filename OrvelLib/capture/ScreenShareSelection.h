#pragma once

#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace orvel {

// A window the user can pick.
struct ShareableWindowInfo {
    uint32_t id = 0;  // X11 window id
    QString title;
    QString appName;
    int32_t ownerPID = 0;

    // "App — Title", or the application name alone when the title is empty or equals it.
    QString displayName() const;
    size_t hash() const;
    friend bool operator==(const ShareableWindowInfo&, const ShareableWindowInfo&) = default;
};

// A display the user can pick.
struct ShareableDisplayInfo {
    uint32_t id = 0;  // RandR output id
    QString name;
    size_t hash() const;
    friend bool operator==(const ShareableDisplayInfo&, const ShareableDisplayInfo&) = default;
};

// An area of one display, as the area selection produced it.
struct AreaSelection {
    uint32_t displayID = 0;
    QRectF rect;
    size_t hash() const;
    friend bool operator==(const AreaSelection& a, const AreaSelection& b)
    {
        return a.displayID == b.displayID && a.rect.x() == b.rect.x() && a.rect.y() == b.rect.y()
            && a.rect.width() == b.rect.width() && a.rect.height() == b.rect.height();
    }
};

// What the user chose to record.
struct ScreenShareSelection {
    enum class Kind { activeDisplay, display, window, area };

    Kind kind = Kind::activeDisplay;
    uint32_t displayID = 0;      // display
    ShareableWindowInfo window;  // window
    AreaSelection area;          // area

    static ScreenShareSelection activeDisplay() { return {}; }
    static ScreenShareSelection display(uint32_t id) { return {Kind::display, id, {}, {}}; }
    static ScreenShareSelection windowSelection(ShareableWindowInfo w) { return {Kind::window, 0, std::move(w), {}}; }
    static ScreenShareSelection areaSelection(AreaSelection a) { return {Kind::area, 0, {}, a}; }

    size_t hash() const;
    QString description() const;  // for logs

    friend bool operator==(const ScreenShareSelection& a, const ScreenShareSelection& b)
    {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        case Kind::activeDisplay:
            return true;
        case Kind::display:
            return a.displayID == b.displayID;
        case Kind::window:
            return a.window == b.window;
        case Kind::area:
            return a.area == b.area;
        }
        return false;
    }
};

} // namespace orvel
