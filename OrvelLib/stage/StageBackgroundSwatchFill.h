#pragma once

#include "core/StageBackground.h"

#include <QDateTime>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace orvel {

// The bitmap shown for pattern and image backgrounds in swatches: made once per distinct
// background at 256 x 144 (patterns) or read from the image folder (images). Main thread.
class StageBackgroundThumbnail {
public:
    // The thumbnail for the background; a null image while there is none (placeholder).
    const QImage& imageFor(const StageBackground& background);

private:
    std::optional<StageBackground> m_renderedFor;
    QImage m_thumbnail;
};

// Draws any stage background into a rectangle with the toolkit's own gradients: linear and radial
// gradients, solids, and the thumbnail of patterns and images. With effects shown, animated
// gradients swing (linear) or drift (radial) and noise lies over them.
class StageBackgroundSwatchFill : public QWidget {
    Q_OBJECT
public:
    explicit StageBackgroundSwatchFill(StageBackground background, bool showsEffects, QWidget* parent = nullptr);

    void setBackground(const StageBackground& background);
    const StageBackground& background() const { return m_background; }
    bool showsEffects() const { return m_showsEffects; }

    // Paints a background into a rectangle at an animation phase (5 x seconds).
    static void paint(QPainter& painter, const QRectF& rect, const StageBackground& background, double phase,
                      bool animating, StageBackgroundThumbnail* thumbnail);
    // The shared 256 x 256 grey noise tile; null when it cannot be made.
    static const QImage& noiseTile();
    // Whether the background animates in a fill that shows effects.
    static bool animates(const StageBackground& background, bool showsEffects);
    // The animation phase at a moment: 5 x the seconds since 1 January 2001 (UTC). Taken from the
    // wall clock, every preview shows one phase and a rebuilt one carries on where it was.
    static double animationPhase(const QDateTime& now);
    // The colour drawn for a colour text: "#RRGGBB" of either case, the "#" optional, spaces and
    // tabs around it ignored; black for any other text.
    static QColor colourOf(const QString& hex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    StageBackground m_background;
    bool m_showsEffects;
    StageBackgroundThumbnail m_thumbnail;
    QTimer m_frameTimer;
};

// A circular swatch of a background with an optional selection ring (2 px brand blue; otherwise
// a 1 px ring of the text colour at 15 %). Takes no clicks: its owner wraps it in a button.
class StageBackgroundCircleSwatch : public QWidget {
    Q_OBJECT
public:
    StageBackgroundCircleSwatch(StageBackground background, double diameter, bool selected, QWidget* parent = nullptr);

    void setBackground(const StageBackground& background);
    void setSelected(bool selected);
    const StageBackground& background() const { return m_background; }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StageBackground m_background;
    double m_diameter;
    bool m_selected;
    StageBackgroundThumbnail m_thumbnail;
};

} // namespace orvel
