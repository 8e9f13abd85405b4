/*
 * Finds the user's cursor theme and size and loads the arrow image through Xcursor. An environment
 * variable comes first, then the X resource database read from the root window; a setting found in
 * neither comes back as nullopt. loadArrow() takes its theme from here but its size from the
 * caller.
 */
#include "platform/input/CursorTheme.h"

#include "platform/x11/X11Connection.h"

#include <X11/Xcursor/Xcursor.h>

#include <cstdlib>
#include <cstring>

namespace orvel {

std::optional<QString> CursorTheme::xResource(const QString& name)
{
    X11Connection* x = X11Connection::shared();
    if (!x || !x->screen())
        return std::nullopt;
    xcb_connection_t* c = x->connection();
    const xcb_atom_t atom = x->atom("RESOURCE_MANAGER");
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    // The length is counted in 32-bit units, so up to 4 MiB of text is read.
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, x->root(), atom, XCB_ATOM_STRING, 0, 1 << 20), nullptr);
    if (!reply)
        return std::nullopt;
    const QString text = QString::fromUtf8(
        static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    // xcb hands the reply over to the caller; the text was copied out of it just above.
    std::free(reply);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1Char(':'));
        // The name must match exactly, wildcard entries are not expanded, and the first match
        // wins: "Xcursor.size: 24" gives "24".
        if (colon > 0 && line.left(colon).trimmed() == name)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

std::optional<double> CursorTheme::configuredSize()
{
    QString text = qEnvironmentVariable("XCURSOR_SIZE");
    if (text.isEmpty())
        text = xResource(QStringLiteral("Xcursor.size")).value_or(QString());
    bool ok = false;
    const double v = text.toDouble(&ok);
    // A variable that is set but not a number ends here, without a look at the resource.
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<QString> CursorTheme::configuredTheme()
{
    QString theme = qEnvironmentVariable("XCURSOR_THEME");
    if (theme.isEmpty())
        theme = xResource(QStringLiteral("Xcursor.theme")).value_or(QString());
    if (theme.isEmpty())
        return std::nullopt;
    return theme;
}

std::optional<CursorTheme::Image> CursorTheme::loadArrow(int nominalPixels)
{
    const QByteArray theme = configuredTheme().value_or(QStringLiteral("default")).toUtf8();
    // The same arrow goes by different names in different themes, so the next name is tried when
    // one is missing or its image is rejected.
    for (const char* name : { "left_ptr", "default", "arrow" }) {
        XcursorImage* img = XcursorLibraryLoadImage(
            name, theme.constData(), nominalPixels > 0 ? nominalPixels : nominalSize);
        if (!img)
            continue;
        Image out;
        if (img->width > 0 && img->height > 0 && img->width <= 4096 && img->height <= 4096) {
            QImage image(int(img->width), int(img->height), QImage::Format_ARGB32_Premultiplied);
            // Xcursor pixels are premultiplied ARGB in rows without padding, the layout of this
            // QImage format, so rows are copied unconverted.
            for (int y = 0; y < int(img->height); ++y)
                std::memcpy(image.scanLine(y), img->pixels + size_t(y) * img->width, img->width * 4);
            out.image = std::move(image);
            out.hotspot = QPointF(img->xhot, img->yhot);
            // The size the theme supplied, which can differ from the one asked for.
            out.nominalSize = int(img->size);
        }
        XcursorImageDestroy(img);
        if (!out.image.isNull() && out.nominalSize > 0)
            return out;
    }
    return std::nullopt;
}

} // namespace orvel
