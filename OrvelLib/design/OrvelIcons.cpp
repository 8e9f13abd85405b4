/*
 * Paints the program's symbols in one asked colour, from several sources behind a single name
 * lookup. paint() crosses out names with ".slash" first, then tries OrvelLayoutSymbols, then the
 * table of functions drawn here, and last the Adwaita SVG files; a name that none of them can
 * serve draws nothing and is logged once. Drawn symbols work in fractions of the side of a centred
 * square, and themed ones are rasterised at device resolution and recoloured through their alpha.
 * The tables, the file cache and the set of reported names are function statics that live as long
 * as the program, and the last two change during painting without a lock.
 */
#include "design/OrvelIcons.h"

#include "design/OrvelLayoutSymbols.h"

#include "platform/Logger.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QImageReader>

#include <cmath>
#include <numbers>

namespace orvel {

namespace {

// symbol → Adwaita symbolic icon name
const QHash<QString, QString>& themed()
{
    // Several names may share one icon, as "tv" and "display" do. paint() consults this map last,
    // so a name that is also in the drawn table or known to OrvelLayoutSymbols never gets as far
    // as its entry here.
    static const QHash<QString, QString> map = {
        {"record.circle", "media-record-symbolic"},
        {"stop.fill", "media-playback-stop-symbolic"},
        {"pause.fill", "media-playback-pause-symbolic"},
        {"play.fill", "media-playback-start-symbolic"},
        {"tv", "video-display-symbolic"},
        {"display", "video-display-symbolic"},
        {"video.fill", "camera-video-symbolic"},
        {"video", "camera-video-symbolic"},
        {"mic.fill", "audio-input-microphone-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"chevron.left", "go-previous-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"gear", "emblem-system-symbolic"},
        {"film.stack", "folder-videos-symbolic"},
        {"arrow.counterclockwise", "object-rotate-left-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"pencil.tip", "document-edit-symbolic"},
        {"macwindow", "focus-windows-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"lock.shield", "security-high-symbolic"},
        {"keyboard", "input-keyboard-symbolic"},
        {"menubar.arrow.up.rectangle", "focus-top-bar-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"speaker.wave.2.fill", "audio-volume-high-symbolic"},
        {"scissors", "edit-cut-symbolic"},
        {"folder", "folder-symbolic"},
        {"chevron.right", "pan-end-symbolic"},
        {"film", "video-x-generic-symbolic"},
        {"arrow.up.circle", "go-up-symbolic"},
        {"arrow.triangle.swap", "media-playlist-repeat-symbolic"},
        {"speaker.fill", "audio-volume-high-symbolic"},
        {"chevron.compact.up", "pan-up-symbolic"},
        {"chevron.compact.down", "pan-down-symbolic"},
        {"pencil", "document-edit-symbolic"},
        {"paintbrush.pointed.fill", "applications-graphics-symbolic"},
        {"eraser", "edit-clear-all-symbolic"},
        {"clock.fill", "preferences-system-time-symbolic"},
        {"icloud.and.arrow.up", "send-to-symbolic"},
        {"gearshape.fill", "emblem-system-symbolic"},
        {"line.3.horizontal", "open-menu-symbolic"},
        {"command", "preferences-desktop-keyboard-shortcuts-symbolic"},
        {"externaldrive.fill", "drive-harddisk-symbolic"},
        {"lock.open", "changes-allow-symbolic"},
        {"lock", "changes-prevent-symbolic"},
        {"lock.fill", "changes-prevent-symbolic"},
        {"checkmark.seal", "emblem-ok-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
        {"plus", "list-add-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"person.2.fill", "system-users-symbolic"},
        {"person.crop.circle.badge.plus", "contact-new-symbolic"},
        {"folder.fill", "folder-symbolic"},
        {"arrow.up", "go-up-symbolic"},
        {"camera.fill", "camera-web-symbolic"},
        {"waveform", "microphone-sensitivity-high-symbolic"},
        {"accessibility", "preferences-desktop-accessibility-symbolic"},
        {"mic", "audio-input-microphone-symbolic"},
        {"cursorarrow", "input-mouse-symbolic"},
        {"plus.magnifyingglass", "zoom-in-symbolic"},
        {"arrow.uturn.backward", "edit-undo-symbolic"},
        {"arrow.uturn.forward", "edit-redo-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"list.bullet", "view-list-symbolic"},
        {"square.grid.2x2", "view-grid-symbolic"},
        {"chevron.forward", "go-next-symbolic"},
        {"doc.on.clipboard", "edit-copy-symbolic"},
        {"minus.magnifyingglass", "zoom-out-symbolic"},
    };
    return map;
}

// Each occurrence of ".slash" goes, so the result is shorter than a name that had one. That is
// what ends the recursion in isKnown() and paint().
QString baseOfSlash(const QString& symbol)
{
    // "video.slash.fill" → "video.fill", "tv.slash" → "tv"
    QString base = symbol;
    base.replace(QLatin1String(".slash"), QString());
    return base;
}

// Looks for icon + ".svg" in the direct subdirectories of the two Adwaita roots and returns the
// first hit, or an empty string. Files lying in a root itself or nested deeper are not found.
QString findThemeFile(const QString& icon)
{
    static QHash<QString, QString> cache;
    // A cached empty path counts as an answer too, so a missing icon costs one directory scan and
    // not one for each repaint.
    if (auto it = cache.constFind(icon); it != cache.constEnd())
        return *it;
    QString found;
    for (const char* root : {"/usr/share/icons/Adwaita/scalable", "/usr/share/icons/Adwaita/symbolic"}) {
        QDir dir(QString::fromLatin1(root));
        if (!dir.exists())
            continue;
        // With a subdirectory "actions", the icon "go-up-symbolic" is tried as
        // <root>/actions/go-up-symbolic.svg.
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString path = dir.filePath(sub + "/" + icon + ".svg");
            if (QFile::exists(path)) {
                found = path;
                break;
            }
        }
        // The break above leaves only the inner loop. This one keeps a hit in "scalable" from
        // being replaced by one in "symbolic".
        if (!found.isEmpty())
            break;
    }
    // Misses are stored as well, so an icon installed while the program runs is not picked up
    // until the next start.
    cache.insert(icon, found);
    return found;
}

// Declared ahead because the display-with-badge symbol below draws a themed icon as its first
// layer.
void paintThemed(QPainter& p, const QString& file, const QRectF& r, const QColor& color);

// A star of four curved points around c: radius R, waist k.
QPainterPath fourPointStar(QPointF c, double R, double k)
{
    // Each edge is a quadratic curve whose control point lies k from the centre on both axes, so a
    // small k pulls the edge inwards. With R = 0.45 and k = 0.1 the middle of an edge lies 0.25 *
    // 0.45 + 0.5 * 0.1 = 0.1625 out on each axis, where a straight edge would pass at 0.225.
    QPainterPath path;
    path.moveTo(c.x(), c.y() - R);
    path.quadTo(c.x() + k, c.y() - k, c.x() + R, c.y());
    path.quadTo(c.x() + k, c.y() + k, c.x(), c.y() + R);
    path.quadTo(c.x() - k, c.y() + k, c.x() - R, c.y());
    path.quadTo(c.x() - k, c.y() - k, c.x(), c.y() - R);
    return path;
}

void drawCircleInsetFilled(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // A ring with a filled centre.
    p.setPen(QPen(color, std::max(1.0, s * 0.1)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08));
    // Without a pen the disc keeps exactly its rectangle; an outline would add half its width all
    // round and eat into the gap.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(box.adjusted(s * 0.28, s * 0.28, -s * 0.28, -s * 0.28));
}

void drawArrowUpForward(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // A diagonal arrow to the top right.
    QPen pen(color, std::max(1.2, s * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF tip(box.right() - s * 0.18, box.top() + s * 0.18);
    p.drawLine(QPointF(box.left() + s * 0.2, box.bottom() - s * 0.2), tip);
    // The head is one polyline through the tip, so the round join shapes the point. Its arms run
    // straight left and straight down, 0.45 s each.
    p.drawPolyline(QPolygonF({QPointF(tip.x() - s * 0.45, tip.y()), tip, QPointF(tip.x(), tip.y() + s * 0.45)}));
}

void drawSquareAndArrowUp(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // An open tray with an arrow rising out of it: "upload".
    QPen pen(color, std::max(1.2, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The tray spans 0.2 s to 0.8 s across, and its two lips reach 0.14 s inwards from there. That
    // leaves an opening from 0.34 s to 0.66 s for the shaft at 0.5 s, which ends at 0.64 s, well
    // above the tray's floor at 0.92 s.
    const double left = box.left() + s * 0.2, right = box.right() - s * 0.2;
    const double top = box.top() + s * 0.4, bottom = box.bottom() - s * 0.08;
    p.drawPolyline(QPolygonF({QPointF(left + s * 0.14, top), QPointF(left, top), QPointF(left, bottom),
                              QPointF(right, bottom), QPointF(right, top), QPointF(right - s * 0.14, top)}));
    const QPointF tip(box.center().x(), box.top() + s * 0.06);
    p.drawLine(tip, QPointF(tip.x(), box.top() + s * 0.64));
    p.drawPolyline(QPolygonF({QPointF(tip.x() - s * 0.17, tip.y() + s * 0.17), tip,
                              QPointF(tip.x() + s * 0.17, tip.y() + s * 0.17)}));
}

void drawBuilding2(QPainter& p, const QString& symbol, const QRectF& box, double s, const QColor& color)
{
    // Two blocks of offices with windows.
    const bool fill = symbol.endsWith(QLatin1String(".fill"));
    const double w = std::max(1.0, s * 0.08);
    p.setPen(QPen(color, w));
    p.setBrush(fill ? QBrush(color) : Qt::NoBrush);
    const QRectF tall(box.left() + s * 0.12, box.top() + s * 0.1, s * 0.42, s * 0.8);
    const QRectF low(box.left() + s * 0.58, box.top() + s * 0.4, s * 0.3, s * 0.5);
    p.drawRect(tall);
    p.drawRect(low);
    if (!fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Windows go in the tall block only, three rows of two. The columns cover 0.08 s to 0.16 s
        // and 0.26 s to 0.34 s of a wall 0.42 s wide, so both side margins are 0.08 s.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRect(QRectF(tall.left() + s * (0.08 + col * 0.18), tall.top() + s * (0.1 + row * 0.2), s * 0.08,
                                  s * 0.08));
    }
}

void drawCircleFill(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(box.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
}

void drawCircleDashed(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    QPen pen(color, std::max(1.0, s * 0.1));
    // Dash lengths count in pen widths, so the pattern scales with the symbol. At s = 20 the pen
    // is 2 wide and the pattern is 3 on, 3 off, before the default square caps lengthen each dash.
    pen.setDashPattern({1.5, 1.5});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12));
}

void drawRectangleDashed(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    QPen pen(color, std::max(1.0, s * 0.09));
    // In pen widths again: at s = 100 the pen is 9 wide, giving 18 on and 13.5 off before the
    // caps.
    pen.setDashPattern({2, 1.5});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(s * 0.06, s * 0.2, -s * 0.06, -s * 0.2), s * 0.1, s * 0.1);
}

// The empty function still has to be in the table: it makes isKnown() answer true and stops
// paint() from going on to the theme lookup and logging a missing icon.
void drawProgressIndicator(QPainter& /*p*/, const QString& /*symbol*/, const QRectF& /*box*/, double /*s*/, const QColor& /*color*/)
{
    // Room only: the owner animates its own spinner there.
}

void drawLineweight(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // Three lines, thin to thick.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // y is the top of the next bar. With s = 1 the bars start at 0.18, 0.38 and 0.63, each step
    // being the bar's own thickness plus a gap of 0.14, and the last one ends at 0.80.
    double y = box.top() + s * 0.18;
    for (double weight : {0.06, 0.11, 0.17}) {
        p.drawRoundedRect(QRectF(box.left() + s * 0.1, y, s * 0.8, s * weight), s * weight / 2, s * weight / 2);
        y += s * weight + s * 0.14;
    }
}

void drawDisplayTrianglebadgeExclamationmark(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // The display, with a warning badge at its lower right.
    p.restore();
    const QString display = findThemeFile(QStringLiteral("video-display-symbolic"));
    // If the theme file is missing, the badge is still drawn, alone.
    if (!display.isEmpty())
        paintThemed(p, display, QRectF(box.left(), box.top(), s * 0.85, s * 0.85), color);
    p.save();
    // The restore() above also dropped the antialiasing that paintDrawn() had switched on.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath badge;
    // The badge covers 0.5 s to 1.0 s across and 0.48 s to 0.96 s down, so it overlaps the lower
    // right of the display, which ends at 0.85 s.
    const QRectF b(box.left() + s * 0.5, box.top() + s * 0.48, s * 0.5, s * 0.48);
    badge.moveTo(b.center().x(), b.top());
    badge.lineTo(b.right(), b.bottom());
    badge.lineTo(b.left(), b.bottom());
    badge.closeSubpath();
    // An outlined triangle with its exclamation mark: no cut-outs, so it draws on any surface.
    p.setPen(QPen(color, std::max(1.0, s * 0.06), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(badge);
    p.drawLine(QPointF(b.center().x(), b.top() + b.height() * 0.38), QPointF(b.center().x(), b.top() + b.height() * 0.66));
    // The pen's round cap turns this single point into a round dot as wide as the line above it.
    p.drawPoint(QPointF(b.center().x(), b.top() + b.height() * 0.82));
}

// Serves three names. The last branch is the up arrow and takes whatever the first two comparisons
// do not, so a further name mapped here needs its own branch before it.
void drawMarkCutFromDisc(QPainter& p, const QString& symbol, const QRectF& box, double s, const QColor& color)
{
    // A filled disc with its mark cut out of it, so the mark shows whatever lies behind.
    QPainterPath disc;
    disc.addEllipse(box.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06));
    QPainterPath mark;
    if (symbol == QLatin1String("checkmark.circle.fill")) {
        mark.moveTo(box.left() + s * 0.28, box.top() + s * 0.52);
        mark.lineTo(box.left() + s * 0.44, box.top() + s * 0.67);
        mark.lineTo(box.left() + s * 0.72, box.top() + s * 0.35);
    } else if (symbol == QLatin1String("arrow.right.circle.fill")) {
        mark.moveTo(box.left() + s * 0.26, box.top() + s * 0.5);
        mark.lineTo(box.left() + s * 0.72, box.top() + s * 0.5);
        // moveTo starts a second subpath for the head. Shaft and head become one shape only
        // because their strokes overlap at the tip.
        mark.moveTo(box.left() + s * 0.54, box.top() + s * 0.31);
        mark.lineTo(box.left() + s * 0.73, box.top() + s * 0.5);
        mark.lineTo(box.left() + s * 0.54, box.top() + s * 0.69);
    } else {
        mark.moveTo(box.left() + s * 0.5, box.top() + s * 0.74);
        mark.lineTo(box.left() + s * 0.5, box.top() + s * 0.28);
        mark.moveTo(box.left() + s * 0.31, box.top() + s * 0.46);
        mark.lineTo(box.left() + s * 0.5, box.top() + s * 0.27);
        mark.lineTo(box.left() + s * 0.69, box.top() + s * 0.46);
    }
    // The mark is an open line, which has no area to subtract, so it is first widened into an
    // outline: 11 across at s = 100. Subtracting paths leaves the surface behind untouched, where
    // erasing pixels through the painter would punch a hole in it.
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.11);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.fillPath(disc.subtracted(stroker.createStroke(mark)), color);
}

void drawVideoBadgeWaveform(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // A video camera, its body and lens, with a short sound wave under its lens.
    const auto at = [&](double x, double y) { return QPointF(box.left() + s * x, box.top() + s * y); };
    QPainterPath body;
    // The two points are opposite corners, not an origin and a size: the body is 0.56 s wide and
    // 0.42 s high.
    body.addRoundedRect(QRectF(at(0.04, 0.2), at(0.6, 0.62)), s * 0.08, s * 0.08);
    QPainterPath lens;
    lens.moveTo(at(0.64, 0.36));
    lens.lineTo(at(0.9, 0.22));
    lens.lineTo(at(0.9, 0.6));
    lens.lineTo(at(0.64, 0.46));
    lens.closeSubpath();
    p.fillPath(body, color);
    p.fillPath(lens, color);
    p.setPen(QPen(color, s * 0.07, Qt::SolidLine, Qt::RoundCap));
    // Half heights of the four bars around the line at 0.82 s. The second runs from 0.71 s to 0.93
    // s, and its round caps add 0.035 s at each end, so it still clears the lens, which ends at
    // 0.6 s.
    const double halves[] = {0.05, 0.11, 0.08, 0.04};
    for (int i = 0; i < 4; ++i) {
        const double x = 0.56 + i * 0.1;
        p.drawLine(at(x, 0.82 - halves[i]), at(x, 0.82 + halves[i]));
    }
}

void drawLink(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // Two chain links side by side on a rising diagonal, overlapping in the middle (the
    // theme's "link" icons show an insert action instead).
    QPen pen(color, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // From here on the origin is the centre of the box and the x axis climbs to the upper right.
    // The transform is left in place on return; the restore() in paintDrawn() undoes it.
    p.translate(box.center());
    p.rotate(-45);
    const double w = s * 0.5, h = s * 0.28;
    // Along the turned axis the links cover -0.44 s to 0.06 s and -0.06 s to 0.44 s. They overlap
    // by 0.12 s, one pen width.
    p.drawRoundedRect(QRectF(-w + s * 0.06, -h / 2, w, h), h / 2, h / 2);
    p.drawRoundedRect(QRectF(-s * 0.06, -h / 2, w, h), h / 2, h / 2);
}

void drawWandAndStars(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // A wand from the lower left with two small stars above it.
    QPainterPath wand;
    wand.moveTo(box.left() + s * 0.14, box.top() + s * 0.86);
    wand.lineTo(box.left() + s * 0.62, box.top() + s * 0.38);
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.12);
    stroker.setCapStyle(Qt::RoundCap);
    p.fillPath(stroker.createStroke(wand), color);
    // The waist is a quarter of the radius, so stars of different sizes keep the same shape. The
    // largest reaches 0.94 s to the right and up to 0.02 s from the top, which keeps it inside the
    // box.
    auto star = [&](QPointF c, double R) { p.fillPath(fourPointStar(c, R, R * 0.25), color); };
    star(QPointF(box.left() + s * 0.74, box.top() + s * 0.22), s * 0.2);
    star(QPointF(box.left() + s * 0.36, box.top() + s * 0.2), s * 0.12);
    star(QPointF(box.left() + s * 0.84, box.top() + s * 0.6), s * 0.12);
}

void drawMinusOrIBeam(QPainter& p, const QString& symbol, const QRectF& box, double s, const QColor& color)
{
    QPen pen(color, std::max(1.2, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    if (symbol == QLatin1String("minus")) {
        p.drawLine(QPointF(box.left() + s * 0.18, c.y()), QPointF(box.right() - s * 0.18, c.y()));
    } else {
        // An I-beam: a stem with short serifs curling away from it at both ends.
        p.drawLine(QPointF(c.x(), box.top() + s * 0.14), QPointF(c.x(), box.bottom() - s * 0.14));
        // Each serif is two halves ending 0.04 s from the stem's axis. The 0.08 s between them is
        // less than the pen's 0.11 s, so the round caps close it.
        for (double y : {box.top() + s * 0.1, box.bottom() - s * 0.1}) {
            p.drawLine(QPointF(c.x() - s * 0.2, y), QPointF(c.x() - s * 0.04, y));
            p.drawLine(QPointF(c.x() + s * 0.04, y), QPointF(c.x() + s * 0.2, y));
        }
    }
}

void drawBoltFill(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // A lightning bolt leaning right.
    QPainterPath bolt;
    const auto pt = [&](double x, double y) { return QPointF(box.left() + s * x, box.top() + s * y); };
    // The corners go once round the outline. The two level edges, at 0.56 s and 0.42 s, make the
    // notches of the zigzag; changing the order would make the outline cross itself.
    bolt.moveTo(pt(0.58, 0.04));
    bolt.lineTo(pt(0.2, 0.56));
    bolt.lineTo(pt(0.47, 0.56));
    bolt.lineTo(pt(0.4, 0.96));
    bolt.lineTo(pt(0.8, 0.42));
    bolt.lineTo(pt(0.53, 0.42));
    bolt.closeSubpath();
    p.fillPath(bolt, color);
}

void drawTextformatSize(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    // A small and a large capital A side by side.
    auto letter = [&](double left, double bottom, double height, double weight) {
        // weight is a share of s, while left, bottom and height are already in painter units.
        QPen pen(color, std::max(1.0, s * weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const double half = height * 0.42;
        const QPointF apex(left + half, bottom - height);
        p.drawPolyline(QPolygonF({QPointF(left, bottom), apex, QPointF(left + 2 * half, bottom)}));
        // At 0.36 of the height the legs stand 0.36 * half in from the feet. The bar starts a
        // little further in, at 0.45 * half, and the round caps cover the difference.
        p.drawLine(QPointF(left + half * 0.45, bottom - height * 0.36), QPointF(left + half * 1.55, bottom - height * 0.36));
    };
    const double bottom = box.bottom() - s * 0.14;
    letter(box.left() + s * 0.04, bottom, s * 0.45, 0.09);
    letter(box.left() + s * 0.38, bottom, s * 0.74, 0.11);
}

void drawToAnEnd(QPainter& p, const QString& symbol, const QRectF& box, double s, const QColor& color)
{
    // A filled triangle against a bar: to the start or to the end.
    const bool forward = symbol.startsWith(QLatin1String("forward"));
    p.save();
    if (!forward) {
        // Mirrors about the vertical line through the centre, so one set of coordinates serves
        // both directions. With the box at 0 and s = 100, the bar from 72 to 85 lands at 15 to 28.
        p.translate(box.center());
        p.scale(-1, 1);
        p.translate(-box.center());
    }
    QPainterPath tri;
    tri.moveTo(box.left() + s * 0.16, box.top() + s * 0.16);
    tri.lineTo(box.left() + s * 0.7, box.center().y());
    tri.lineTo(box.left() + s * 0.16, box.bottom() - s * 0.16);
    tri.closeSubpath();
    p.fillPath(tri, color);
    // The bar starts 0.02 s beyond the tip of the triangle and has the same height as its back
    // edge.
    p.fillRect(QRectF(box.left() + s * 0.72, box.top() + s * 0.16, s * 0.13, s * 0.68), color);
    p.restore();
}

void drawSparkles(QPainter& p, const QString& /*symbol*/, const QRectF& box, double s, const QColor& color)
{
    p.fillPath(fourPointStar(box.center(), s * 0.45, s * 0.1), color);
}

// Every drawn symbol by name; the box is the largest square centred in the requested rect.
using DrawnSymbol = void (*)(QPainter&, const QString&, const QRectF&, double, const QColor&);

const QHash<QString, DrawnSymbol>& drawnSymbols()
{
    // Both isKnown() and paint() read this table, so an entry is all a new drawn symbol needs.
    // Keys are matched whole and without ".slash", which is stripped before the lookup. Functions
    // serving several names tell them apart by the symbol they are passed.
    static const QHash<QString, DrawnSymbol> table{
        {QStringLiteral("circle.inset.filled"), &drawCircleInsetFilled},
        {QStringLiteral("arrow.up.forward"), &drawArrowUpForward},
        {QStringLiteral("arrow.up.right"), &drawArrowUpForward},
        {QStringLiteral("square.and.arrow.up"), &drawSquareAndArrowUp},
        {QStringLiteral("building.2"), &drawBuilding2},
        {QStringLiteral("building.2.fill"), &drawBuilding2},
        {QStringLiteral("circle.fill"), &drawCircleFill},
        {QStringLiteral("circle.dashed"), &drawCircleDashed},
        {QStringLiteral("rectangle.dashed"), &drawRectangleDashed},
        {QStringLiteral("progress.indicator"), &drawProgressIndicator},
        {QStringLiteral("lineweight"), &drawLineweight},
        {QStringLiteral("display.trianglebadge.exclamationmark"), &drawDisplayTrianglebadgeExclamationmark},
        {QStringLiteral("checkmark.circle.fill"), &drawMarkCutFromDisc},
        {QStringLiteral("arrow.up.circle.fill"), &drawMarkCutFromDisc},
        {QStringLiteral("arrow.right.circle.fill"), &drawMarkCutFromDisc},
        {QStringLiteral("video.badge.waveform"), &drawVideoBadgeWaveform},
        {QStringLiteral("link"), &drawLink},
        {QStringLiteral("wand.and.stars"), &drawWandAndStars},
        {QStringLiteral("minus"), &drawMinusOrIBeam},
        {QStringLiteral("text.cursor"), &drawMinusOrIBeam},
        {QStringLiteral("bolt.fill"), &drawBoltFill},
        {QStringLiteral("textformat.size"), &drawTextformatSize},
        {QStringLiteral("backward.end.fill"), &drawToAnEnd},
        {QStringLiteral("forward.end.fill"), &drawToAnEnd},
        {QStringLiteral("sparkles"), &drawSparkles},
    };
    return table;
}

void paintDrawn(QPainter& p, const QString& symbol, const QRectF& r, const QColor& color)
{
    // value() gives a null pointer for a name that is not in the table.
    const DrawnSymbol draw = drawnSymbols().value(symbol);
    if (!draw)
        return;
    // The drawing functions change pen, brush and transform freely and rely on this pair to put
    // them back.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(r.width(), r.height());
    // A rect of 30 by 20 at the origin gives s = 20 and a box at (5, 0).
    const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    draw(p, symbol, box, s, color);
    p.restore();
}

// Draws an SVG file as a flat silhouette in color, centred in r at the size of its shorter side. A
// file that cannot be read, or a missing SVG plugin, leaves the painter untouched and reports
// nothing.
void paintThemed(QPainter& p, const QString& file, const QRectF& r, const QColor& color)
{
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double side = std::min(r.width(), r.height());
    // Counted in device pixels and rounded up: a side of 15 at a ratio of 1.25 gives 18.75, so 19.
    // The minimum of 1 keeps an empty rect from asking for an empty size.
    const int px = std::max(1, int(std::ceil(side * dpr)));
    // Rasterised by Qt's SVG image plugin at the size asked, so edges stay sharp.
    QImageReader reader(file, "svg");
    reader.setScaledSize(QSize(px, px));
    QImage image = reader.read();
    if (image.isNull())
        return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // Symbolic icons are single-colour: keep their shape, take the asked colour.
        QPainter ip(&image);
        // SourceIn puts the new colour wherever the image has alpha and scales it by that alpha,
        // so half-covered edge pixels stay half covered and the file's own colour is lost.
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ip.fillRect(image.rect(), color);
    }
    // Makes the image count in logical units when drawn: 24 pixels at a ratio of 1.5 cover 16
    // units.
    image.setDevicePixelRatio(dpr);
    p.drawImage(QPointF(r.center().x() - side / 2, r.center().y() - side / 2), image);
}

} // namespace

// Looks the name up as it stands, so one with ".slash" gives an empty string; pass its base name
// instead. An empty result can also mean that the name is mapped but its icon was not found on
// disk.
QString OrvelIcons::themeFile(const QString& symbol)
{
    const auto it = themed().constFind(symbol);
    return it == themed().constEnd() ? QString() : findThemeFile(*it);
}

// Tells whether a name is registered, without looking at the disk. A themed name counts as known
// even when its file is not installed, in which case paint() logs it and draws nothing.
bool OrvelIcons::isKnown(const QString& symbol)
{
    if (symbol.contains(QLatin1String(".slash")))
        return isKnown(baseOfSlash(symbol));
    return themed().contains(symbol) || drawnSymbols().contains(symbol) || OrvelLayoutSymbols::isKnown(symbol);
}

void OrvelIcons::paint(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& color)
{
    // Tested before the lookups, in the same order as isKnown(), so the sources below see only
    // base names.
    if (symbol.contains(QLatin1String(".slash"))) {
        // Drawn through an image so the gap beside the slash can be cut out of the symbol.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const double s = std::min(rect.width(), rect.height());
        QImage image(QSize(int(std::ceil(s * dpr)), int(std::ceil(s * dpr))), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            // The base symbol goes through this same function, so it can come from whichever
            // source has it.
            paint(ip, baseOfSlash(symbol), QRectF(0, 0, s, s), color);
            const QPointF a(s * 0.08, s * 0.08), b(s * 0.92, s * 0.92);
            // Shifts the erased line to the upper right of the slash. At s = 100 the shift is
            // about 11.3 across the slash and the eraser 14 wide, so it clears from 4.3 to 18.3
            // off the axis. The slash then covers up to 5, leaving a gap of about 13 on that side.
            const QPointF gap(s * 0.08, -s * 0.08);
            // Clear sets pixels to transparent whatever the pen's colour. On the caller's painter
            // it would erase the background too, hence the separate image.
            ip.setCompositionMode(QPainter::CompositionMode_Clear);
            ip.setPen(QPen(Qt::transparent, s * 0.14, Qt::SolidLine, Qt::RoundCap));
            ip.drawLine(a + gap, b + gap);
            // Has to be switched back before the slash is drawn, or the slash would erase as well.
            ip.setCompositionMode(QPainter::CompositionMode_SourceOver);
            ip.setPen(QPen(color, std::max(1.2, s * 0.1), Qt::SolidLine, Qt::RoundCap));
            ip.drawLine(a, b);
        }
        painter.drawImage(QPointF(rect.center().x() - s / 2, rect.center().y() - s / 2), image);
        return;
    }
    // Asked before the drawn table and the theme, so a layout symbol wins over an entry of the
    // same name in either.
    if (OrvelLayoutSymbols::isKnown(symbol)) {
        OrvelLayoutSymbols::paint(painter, symbol, rect, color);
        return;
    }
    if (drawnSymbols().contains(symbol)) {
        paintDrawn(painter, symbol, rect, color);
        return;
    }
    const QString file = themeFile(symbol);
    if (file.isEmpty()) {
        // Painting repeats, so each missing name is logged once per run and not on every repaint.
        static QSet<QString> reported;
        if (!reported.contains(symbol)) {
            reported.insert(symbol);
            makeLogger(QStringLiteral("OrvelIcons")).warning(QStringLiteral("No icon for symbol ") + symbol);
        }
        return;
    }
    paintThemed(painter, file, rect, color);
}

void OrvelIcons::paint(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& color,
                       QFont::Weight weight)
{
    // The normal weight needs no reshaping and goes straight to the caller's painter.
    if (weight == QFont::Normal) {
        paint(painter, symbol, rect, color);
        return;
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double s = std::min(rect.width(), rect.height());
    const int px = std::max(1, int(std::ceil(s * dpr)));
    QImage base(QSize(px, px), QImage::Format_ARGB32_Premultiplied);
    base.fill(Qt::transparent);
    {
        QPainter ip(&base);
        // The ratio is applied as a scale and the image itself stays at ratio 1, so that the
        // offsets further down count in pixels.
        ip.scale(dpr, dpr);
        paint(ip, symbol, QRectF(0, 0, s, s), color);
    }
    // Each step of weight (regular to medium, medium to semibold...) moves every edge by 1.5 %
    // of the side, about what one step thickens a stroke of a 12-point symbol.
    const double reach = (int(weight) - int(QFont::Normal)) / 100.0 * 0.015 * s * dpr;
    const bool heavier = reach > 0;
    // Starts as a copy that shares its pixels with base. Painting on it detaches it, so base stays
    // the unchanged source of the shifted copies.
    QImage shaped = base;
    {
        QPainter ip(&shaped);
        ip.setRenderHint(QPainter::SmoothPixmapTransform);
        // Heavier lays shifted copies over the shape, so it grows to their union. Lighter
        // multiplies the alpha by that of each copy in turn, so only what all of them cover is
        // left and the edges recede.
        ip.setCompositionMode(heavier ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_DestinationIn);
        // Eight directions, 45 degrees apart, move the edges about equally on every side. For a
        // reach of 0.6 the second copy is shifted by (0.42, 0.42). The sign of reach has already
        // chosen the mode, so only its size matters here.
        for (int k = 0; k < 8; ++k) {
            const double angle = k * std::numbers::pi / 4;
            ip.drawImage(QPointF(std::abs(reach) * std::cos(angle), std::abs(reach) * std::sin(angle)), base);
        }
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ip.fillRect(shaped.rect(), color);
    }
    shaped.setDevicePixelRatio(dpr);
    painter.drawImage(QPointF(rect.center().x() - s / 2, rect.center().y() - s / 2), shaped);
}

// An image just large enough for side at the given ratio, rounded up: 15 at 1.5 gives 23 pixels. A
// symbol that cannot be drawn comes back as a fully transparent pixmap of that size.
QPixmap OrvelIcons::pixmap(const QString& symbol, double side, const QColor& color, double devicePixelRatio)
{
    QImage image(QSize(int(std::ceil(side * devicePixelRatio)), int(std::ceil(side * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that paint() works in logical units from 0 to side and
    // reads this ratio from the device for its own images.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has undefined contents, which would show through wherever the symbol does not
    // paint.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paint(p, symbol, QRectF(0, 0, side, side), color);
    }
    return QPixmap::fromImage(image);
}

} // namespace orvel
