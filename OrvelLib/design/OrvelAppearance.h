#pragma once

#include <QObject>
#include <QPalette>

#include <optional>

namespace orvel {

enum class OrvelScheme { light, dark };

// Whether windows draw their light or dark variants. The desktop portal's
// "org.freedesktop.appearance" "color-scheme" decides (1 dark, 2 light); with no portal or no
// preference the application palette's lightness does. Main thread only.
class OrvelAppearance : public QObject {
    Q_OBJECT
public:
    static OrvelAppearance& shared();
    static OrvelScheme current() { return shared().scheme(); }

    OrvelScheme scheme() const;
    // Forces one scheme (screenshots and tests); none returns to the desktop's choice.
    void setOverride(std::optional<OrvelScheme> scheme);

    // The portal's value: 1 prefers dark, 2 prefers light, anything else leaves it to the palette.
    static OrvelScheme schemeFor(std::optional<uint> portalValue, const QPalette& palette);
    static OrvelScheme paletteScheme(const QPalette& palette);

    // The palette the semantic colours are read from: the application's when it matches the
    // scheme, else a built-in one of that scheme.
    static QPalette palette(OrvelScheme scheme);

Q_SIGNALS:
    void schemeChanged();

private:
    OrvelAppearance();
    void setPortalValue(std::optional<uint> value);

    std::optional<uint> m_portalValue;
    std::optional<OrvelScheme> m_override;
};

} // namespace orvel
