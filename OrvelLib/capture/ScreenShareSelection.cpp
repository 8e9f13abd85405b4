/*
 * Gives the user's screen choice its display text, log text and hash values. The hashes are built
 * from the parts up: a selection mixes its kind with the hash of the one member that kind uses.
 * They must follow the equality operators, since equal values have to hash alike.
 */
#include "capture/ScreenShareSelection.h"

#include <QHashFunctions>

#include <functional>

namespace orvel {

namespace {

// The seed is shifted as well as mixed in, so the order of the calls matters.
size_t combine(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// Zero and negative zero hash alike.
size_t hashDouble(double v) { return std::hash<double>{}(v == 0.0 ? 0.0 : v); }

} // namespace

QString ShareableWindowInfo::displayName() const
{
    if (title.isEmpty() || title == appName)
        return appName;
    return appName + QStringLiteral(" \u2014 ") + title;
}

size_t ShareableWindowInfo::hash() const
{
    size_t h = std::hash<uint32_t>{}(id);
    h = combine(h, qHash(title));
    h = combine(h, qHash(appName));
    return combine(h, std::hash<int32_t>{}(ownerPID));
}

size_t ShareableDisplayInfo::hash() const { return combine(std::hash<uint32_t>{}(id), qHash(name)); }

size_t AreaSelection::hash() const
{
    // Takes the same five values that equality compares exactly; QRectF's own comparison is fuzzy
    // and would not fit a hash.
    size_t h = std::hash<uint32_t>{}(displayID);
    h = combine(h, hashDouble(rect.x()));
    h = combine(h, hashDouble(rect.y()));
    h = combine(h, hashDouble(rect.width()));
    return combine(h, hashDouble(rect.height()));
}

size_t ScreenShareSelection::hash() const
{
    size_t h = std::hash<int>{}(int(kind));
    // Members the kind does not use are left out, as in equality: two choices of display 5 hash
    // alike even if their window members differ.
    switch (kind) {
    case Kind::activeDisplay:
        return h;
    case Kind::display:
        return combine(h, std::hash<uint32_t>{}(displayID));
    case Kind::window:
        return combine(h, window.hash());
    case Kind::area:
        return combine(h, area.hash());
    }
    return h;
}

QString ScreenShareSelection::description() const
{
    switch (kind) {
    case Kind::activeDisplay:
        return QStringLiteral("activeDisplay");
    case Kind::display:
        return QStringLiteral("display(%1)").arg(displayID);
    case Kind::window:
        return QStringLiteral("window(%1)").arg(window.id);
    case Kind::area:
        return QStringLiteral("area(%1, %2,%3 %4x%5)")
            .arg(area.displayID)
            .arg(area.rect.x())
            .arg(area.rect.y())
            .arg(area.rect.width())
            .arg(area.rect.height());
    }
    return {};
}

} // namespace orvel
