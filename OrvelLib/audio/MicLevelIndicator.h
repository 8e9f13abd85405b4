#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace orvel {

class MicrophoneLevelTracker;

// A round microphone button face: a faint disc that fills from the bottom with the tracker's
// level, under a microphone symbol ("mic.fill", or "mic.slash.fill" with a stroke through it).
class MicLevelIndicator : public QWidget {
    Q_OBJECT
public:
    MicLevelIndicator(double size, QString icon, bool isMuted, bool isEnabled, MicrophoneLevelTracker* levelTracker,
                      QColor levelFillColor, QWidget* parent = nullptr);

    void setMuted(bool muted);
    void setEnabledForRecording(bool enabled);
    void setIcon(const QString& icon);
    // Inks from the owner's scheme instead of the palette (a floating window's palette may be the
    // other scheme's): the disc's and symbol's, and the muted symbol's, which the owner makes
    // stand out from the disc over its own fill.
    // The disabled symbol's ink is the owner's secondary text colour of its scheme.
    void setInks(std::function<QColor()> primary, std::function<QColor()> mutedSymbol,
                 std::function<QColor()> disabledSymbol = {});
    // The owner's scale of the whole indicator about its centre (1 unless given), read at each paint.
    void setScale(std::function<double()> scale) { m_scale = std::move(scale); update(); }

    // What is drawn, for the HUD and for tests.
    double diameter() const { return m_size; }
    double displayedLevel() const { return m_displayedLevel; }
    bool showsLevelFill() const { return m_isEnabled && !m_isMuted; }
    // Height of the fill column (before clipping to the disc), in points.
    double fillHeight() const { return showsLevelFill() ? m_size * m_displayedLevel : 0.0; }
    double discOpacity() const { return m_isMuted ? 0.07 : 0.1; }
    QColor symbolColor() const;

    QSize sizeHint() const override;

    // The colour of the symbol for the given state; `level` is the tracker's level.
    static QColor symbolColorFor(bool isEnabled, bool isMuted, float level, const QColor& primary,
                                 const QColor& textSecondary);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onLevelChanged(float level);
    QColor primaryColor() const;

    double m_size;
    QString m_icon;
    bool m_isMuted;
    bool m_isEnabled;
    QPointer<MicrophoneLevelTracker> m_tracker;
    QColor m_levelFillColor;
    double m_displayedLevel = 0;
    QVariantAnimation* m_animation = nullptr;
    std::function<QColor()> m_primary;
    std::function<QColor()> m_mutedSymbol;
    std::function<QColor()> m_disabledSymbol;
    std::function<double()> m_scale;
};

} // namespace orvel
