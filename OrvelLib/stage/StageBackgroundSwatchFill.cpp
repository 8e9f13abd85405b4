/*
 * Paints small previews of a stage background: a rectangular widget that can move and show grain,
 * and a still circular one with a ring. Both go through one static paint routine, which picks a
 * flat fill, a gradient or a thumbnail bitmap by the kind of background. The rectangular widget is
 * repainted by a timer, and each repaint works out its phase from the clock, so a missed tick
 * changes nothing in the motion. Showing, hiding and changing the background decide whether that
 * timer runs. Each widget owns its thumbnail cache, while the noise tile is shared by the whole
 * process.
 */
#include "stage/StageBackgroundSwatchFill.h"

#include "core/RadialGradientDerivation.h"
#include "design/OrvelColors.h"
#include "core/HexColor.h"
#include "stage/StageBackgroundImageStore.h"
#include "stage/StagePatternPainter.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTimeZone>

#include <cmath>
#include <mutex>

namespace orvel {

namespace {

QColor colourOf(const QString& hex)
{
    return StageBackgroundSwatchFill::colourOf(hex);
}

// The end points are the centre moved by half the width times the sine and half the height times
// the cosine, so an angle of 0 runs from top to bottom and 90 from left to right. Animated, the
// angle swings 8 degrees to either side; as the phase grows by 5 a second, one swing takes about 5
// seconds.
void paintLinear(QPainter& p, const QRectF& r, const StageBackground::LinearGradient& g, double phase, bool animating)
{
    const double a = animating ? g.angle + 8 * std::sin(0.25 * phase) : g.angle;
    // A NaN or infinite angle would spoil both end points, so it falls back to left to right.
    const double theta = std::isfinite(a) ? a * M_PI / 180 : M_PI / 2;
    const QPointF start(r.x() + r.width() * (0.5 - 0.5 * std::sin(theta)), r.y() + r.height() * (0.5 - 0.5 * std::cos(theta)));
    const QPointF end(r.x() + r.width() * (0.5 + 0.5 * std::sin(theta)), r.y() + r.height() * (0.5 + 0.5 * std::cos(theta)));
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, colourOf(g.from));
    gradient.setColorAt(1, colourOf(g.to));
    p.fillRect(r, gradient);
}

void paintRadial(QPainter& p, const QRectF& r, const StageBackground::RadialGradient& g, double phase, bool animating)
{
    const auto stops = RadialGradientDerivation::stops(g.from);
    // A colour text that yields no derived stops is still painted, as one flat colour.
    if (!stops) {
        p.fillRect(r, colourOf(g.from));
        return;
    }
    // The two frequencies differ, so the blobs wander instead of going round one ellipse. The
    // cosine makes dy 0.06 at phase 0, so an animated fill at phase 0 does not look the same as a
    // still one.
    const double dx = animating ? 0.06 * std::sin(0.22 * phase) : 0;
    const double dy = animating ? 0.06 * std::cos(0.17 * phase) : 0;
    const double D = std::hypot(r.width(), r.height());
    p.fillRect(r, colourOf(stops->primary.hex));
    struct Blob {
        double x, y, radius;
        QString hex;
    };
    const Blob blobs[] = {{0.3 + dx, 0.3 + dy, 0.5, stops->rotated110.hex},
                          {0.7 - dy, 0.7 + dx, 0.5, stops->rotated90.hex},
                          {0.5 + dy, 0.5 - dx, 0.4, stops->rotated70.hex}};
    for (const Blob& b : blobs) {
        const QPointF centre(r.x() + b.x * r.width(), r.y() + b.y * r.height());
        QRadialGradient gradient(centre, b.radius * D);
        QColor c = colourOf(b.hex);
        gradient.setColorAt(0, c);
        // The outer stop keeps the blob's own colour at zero alpha, so the blob fades into what
        // lies beneath without passing through another hue.
        c.setAlpha(0);
        gradient.setColorAt(1, c);
        p.fillRect(r, gradient);
    }
}

} // namespace

// Keeps one picture, for the background asked for last. The reference returned is to that member,
// so its content can change when another background is asked for.
const QImage& StageBackgroundThumbnail::imageFor(const StageBackground& background)
{
    if (m_renderedFor && *m_renderedFor == background)
        return m_thumbnail;
    // The key is stored before the picture is made, so an image that cannot be read is not tried
    // again at every repaint, but only after a different background has been asked for.
    m_renderedFor = background;
    if (const auto* pattern = background.as<StageBackground::Pattern>()) {
        QImage image = StagePatternPainter::makePatternImage(pattern->kind, pattern->hex, 256, 144);
        if (!image.isNull())
            m_thumbnail = image;
    } else if (const auto* image = background.as<StageBackground::Image>()) {
        // The name comes from stored settings or an event log: one plain file in the image folder.
        m_thumbnail = StageBackgroundImageStore::isSafeFilename(image->filename)
            ? StageBackgroundImageStore::decodeBounded(QDir(StageBackgroundImageStore::folderURL()).filePath(image->filename))
            : QImage();
    }
    return m_thumbnail;
}

StageBackgroundSwatchFill::StageBackgroundSwatchFill(StageBackground background, bool showsEffects, QWidget* parent)
    : QWidget(parent), m_background(std::move(background)), m_showsEffects(showsEffects)
{
    // About 60 repaints a second. The timer is only set up here; showEvent starts it through
    // updateTimer.
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QColor StageBackgroundSwatchFill::colourOf(const QString& hex)
{
    const ColorComponents c = parseHexColor(hex.toStdString(), 1.0);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

double StageBackgroundSwatchFill::animationPhase(const QDateTime& now)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Example: 2000 ms after the reference gives a phase of 10. Earlier moments give negative
    // phases, which the sines accept as well.
    return 5 * (double(reference.msecsTo(now)) / 1000.0);
}

void StageBackgroundSwatchFill::setBackground(const StageBackground& background)
{
    if (background == m_background)
        return;
    m_background = background;
    // The new background may begin or end the animation, so the timer is decided again.
    updateTimer();
    update();
}

bool StageBackgroundSwatchFill::animates(const StageBackground& background, bool showsEffects)
{
    if (!showsEffects)
        return false;
    if (const auto* l = background.as<StageBackground::LinearGradient>())
        return l->effects.contains(StageBackgroundEffects::animated);
    if (const auto* r = background.as<StageBackground::RadialGradient>())
        return r->effects.contains(StageBackgroundEffects::animated);
    return false;
}

void StageBackgroundSwatchFill::updateTimer()
{
    if (animates(m_background, m_showsEffects) && isVisible())
        m_frameTimer.start();
    else
        m_frameTimer.stop();
}

void StageBackgroundSwatchFill::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void StageBackgroundSwatchFill::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stopped without asking isVisible(), which can still be true here, for instance when the
    // window is minimised.
    m_frameTimer.stop();
}

const QImage& StageBackgroundSwatchFill::noiseTile()
{
    static std::once_flag once;
    static QImage tile;
    // Concurrent first callers wait here for one finished tile. If the image cannot be allocated,
    // the tile stays null for the rest of the run, so callers must check for that.
    std::call_once(once, [] {
        QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        // A fixed seed: the same grain on every run.
        QRandomGenerator random(0x5eed);
        for (int y = 0; y < 256; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < 256; ++x) {
                const int v = int(random.bounded(256));
                row[x] = qRgb(v, v, v);
            }
        }
        tile = image;
    });
    return tile;
}

void StageBackgroundSwatchFill::paint(QPainter& p, const QRectF& r, const StageBackground& background, double phase,
                                      bool animating, StageBackgroundThumbnail* thumbnail)
{
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (const auto* s = background.as<StageBackground::Solid>()) {
        p.fillRect(r, colourOf(s->hex));
    } else if (const auto* l = background.as<StageBackground::LinearGradient>()) {
        paintLinear(p, r, *l, phase, animating);
    } else if (const auto* g = background.as<StageBackground::RadialGradient>()) {
        paintRadial(p, r, *g, phase, animating);
    } else {
        // A null thumbnail pointer is allowed and leads to the placeholder colour.
        const QImage image = thumbnail ? thumbnail->imageFor(background) : QImage();
        if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
            p.fillRect(r, OrvelColors::surfaceInactive());
        } else {
            // Scaled to fill, aspect kept, in either image mode: a swatch shows the picture, the
            // mode is the stage's business. The overflow is clipped by the owner.
            const double k = std::max(r.width() / image.width(), r.height() / image.height());
            // Example: a 256 x 144 picture in a 40 x 40 swatch has k = max(0.156, 0.278), so it is
            // drawn about 71 x 40 and sticks out by some 15.6 on the left and on the right.
            const QSizeF size(image.width() * k, image.height() * k);
            p.drawImage(QRectF(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2, size.width(), size.height()),
                        image);
        }
    }
    p.restore();
}

void StageBackgroundSwatchFill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool animating = animates(m_background, m_showsEffects);
    const double phase = animating ? animationPhase(QDateTime::currentDateTimeUtc()) : 0;
    paint(p, rect(), m_background, phase, animating, &m_thumbnail);
    if (!m_showsEffects)
        return;
    StageBackgroundEffects effects;
    if (const auto* l = m_background.as<StageBackground::LinearGradient>())
        effects = l->effects;
    else if (const auto* g = m_background.as<StageBackground::RadialGradient>())
        effects = g->effects;
    if (effects.contains(StageBackgroundEffects::noise) && !noiseTile().isNull()) {
        // The tile is laid from the widget's corner at each repaint, so the grain stands still
        // while the gradient moves beneath it.
        p.setOpacity(0.09);
        p.drawTiledPixmap(rect(), QPixmap::fromImage(noiseTile()));
    }
}

StageBackgroundCircleSwatch::StageBackgroundCircleSwatch(StageBackground background, double diameter, bool selected,
                                                         QWidget* parent)
    : QWidget(parent), m_background(std::move(background)), m_diameter(diameter), m_selected(selected)
{
    // sizeHint() reads m_diameter, so this has to come after the members are set.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

QSize StageBackgroundCircleSwatch::sizeHint() const
{
    const int d = int(std::ceil(m_diameter));
    return QSize(d, d);
}

void StageBackgroundCircleSwatch::setBackground(const StageBackground& background)
{
    if (background == m_background)
        return;
    m_background = background;
    update();
}

void StageBackgroundCircleSwatch::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void StageBackgroundCircleSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF circle(0, 0, m_diameter, m_diameter);
    QPainterPath clip;
    clip.addEllipse(circle);
    p.save();
    p.setClipPath(clip);
    StageBackgroundSwatchFill::paint(p, circle, m_background, 0, false, &m_thumbnail);
    // The clip ends here, so that it shapes the background and not the ring.
    p.restore();
    QColor ring = m_selected ? OrvelColors::tavimoBlue() : OrvelColors::textPrimary();
    if (!m_selected)
        ring.setAlphaF(0.15f);
    const double width = m_selected ? 2 : 1;
    p.setPen(QPen(ring, width));
    p.setBrush(Qt::NoBrush);
    // A stroke lies half on each side of its path, so the path is moved in by half the width. With
    // a diameter of 28 and a width of 2 it spans 1 to 27, and the stroke reaches exactly 0 and 28.
    p.drawEllipse(circle.adjusted(width / 2, width / 2, -width / 2, -width / 2));
}

} // namespace orvel
