/*
 * Turns the current screen selection into the short label and the longer help sentence. Both look
 * display ids up in the list they are given and fall back to general wording when an id is not
 * there, so a stale selection still yields text. Nothing is stored between calls.
 */
#include "menubar/ScreenSourceLabel.h"

#include <cmath>

namespace orvel {

namespace {
// The result points into the caller's vector, so it holds only while that vector is alive and
// unchanged. It is null when no display has the id.
const ShareableDisplayInfo* findDisplay(const std::vector<ShareableDisplayInfo>& displays, uint32_t id)
{
    for (const auto& d : displays)
        if (d.id == id)
            return &d;
    return nullptr;
}
} // namespace

QString ScreenSourceLabel::areaSize(const QRectF& rect)
{
    // A width of 1279.9 reads as 1279.
    const auto w = static_cast<long long>(std::trunc(rect.width()));
    const auto h = static_cast<long long>(std::trunc(rect.height()));
    return QString::number(w) + QStringLiteral(" \u00d7 ") + QString::number(h);
}

QString ScreenSourceLabel::label(const ScreenShareSelection& s, const std::vector<ShareableDisplayInfo>& displays,
                                 uint32_t mainDisplayID)
{
    using Kind = ScreenShareSelection::Kind;
    switch (s.kind) {
    case Kind::display: {
        const auto* d = findDisplay(displays, s.displayID);
        return d ? d->name : QStringLiteral("Screen");
    }
    case Kind::window:
        return s.window.displayName();
    case Kind::area:
        return QStringLiteral("Selected area (") + areaSize(s.area.rect) + QStringLiteral(")");
    case Kind::activeDisplay: {
        // With one display or none its name would tell the user nothing, so the name of the main
        // display appears only from two displays up.
        if (displays.size() < 2)
            return QStringLiteral("Entire screen");
        const auto* d = findDisplay(displays, mainDisplayID);
        return d ? d->name : QStringLiteral("Entire screen");
    }
    }
    // Reached only when kind holds none of the listed values.
    return QStringLiteral("Entire screen");
}

QString ScreenSourceLabel::help(const ScreenShareSelection& s, const std::vector<ShareableDisplayInfo>& displays,
                                bool screenEnabled, bool permissionBroken)
{
    using Kind = ScreenShareSelection::Kind;
    // The order sets the priority: a screen that is switched off is reported even when capture is
    // broken too, and either message hides the selection.
    if (!screenEnabled)
        return QStringLiteral("Screen off \u2014 click to choose what to record");
    if (permissionBroken)
        return QStringLiteral("Screen capture isn't working \u2014 click to check the display");
    switch (s.kind) {
    case Kind::display: {
        const auto* d = findDisplay(displays, s.displayID);
        return d ? QStringLiteral("Recording ") + d->name : QStringLiteral("Recording display");
    }
    case Kind::window:
        return QStringLiteral("Recording ") + s.window.displayName();
    case Kind::area:
        return QStringLiteral("Recording a selected area (") + areaSize(s.area.rect) + QStringLiteral(")");
    case Kind::activeDisplay:
        return QStringLiteral("Recording the entire screen");
    }
    return {};
}

} // namespace orvel
