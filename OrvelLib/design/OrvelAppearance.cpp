#include "design/OrvelAppearance.h"

#include "design/OrvelWidgetStyle.h"
#include "platform/desktop/ColorSchemePortal.h"

#include <QApplication>
#include <QGuiApplication>

namespace orvel {

namespace {
// Every role in every group: Fusion draws bevels, frames and handles from Light, Midlight, Dark
// and Shadow, which a palette of the text roles alone leaves at the light defaults.
QPalette builtInPalette(OrvelScheme scheme)
{
    const bool dark = scheme == OrvelScheme::dark;
    const QColor window = dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xf5, 0xf5, 0xf7);
    const QColor base = dark ? QColor(0x2a, 0x2a, 0x2d) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xf2, 0xf2, 0xf4) : QColor(0x1d, 0x1d, 0x1f);
    const QColor button = dark ? QColor(0x32, 0x32, 0x36) : QColor(Qt::white);
    // White on the highlight reads at 4.5:1 or better in both schemes.
    const QColor highlight = dark ? QColor(0x3a, 0x62, 0xe0) : QColor(0x29, 0x49, 0xe5);
    const QColor disabledText = dark ? QColor(0x7a, 0x7a, 0x7e) : QColor(0xa0, 0xa0, 0xa4);

    QPalette p(button, window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(0x25, 0x25, 0x28) : window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::BrightText, dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc0, 0x1c, 0x28));
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, dark ? QColor(0x4a, 0x4a, 0x4f) : QColor(Qt::white));
    p.setColor(QPalette::Midlight, dark ? QColor(0x3a, 0x3a, 0x3e) : QColor(0xe8, 0xe8, 0xeb));
    p.setColor(QPalette::Mid, dark ? QColor(0x48, 0x48, 0x4c) : QColor(0xc6, 0xc6, 0xc8));
    p.setColor(QPalette::Dark, dark ? QColor(0x16, 0x16, 0x18) : QColor(0x9a, 0x9a, 0x9e));
    p.setColor(QPalette::Shadow, dark ? QColor(0x00, 0x00, 0x00) : QColor(0x76, 0x76, 0x7a));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, dark ? QColor(0x6b, 0x9c, 0xff) : QColor(0x1a, 0x5f, 0xd6));
    p.setColor(QPalette::LinkVisited, dark ? QColor(0xb0, 0x8c, 0xff) : QColor(0x6b, 0x3f, 0xc8));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(0x9a, 0x9a, 0x9f) : QColor(0x6e, 0x6e, 0x73));
    // An unfocused window keeps its colours; only disabled controls fade.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        if (r == QPalette::NoRole)
            continue;
        p.setColor(QPalette::Inactive, r, p.color(QPalette::Active, r));
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, dark ? QColor(0x3a, 0x3a, 0x3e) : QColor(0xd4, 0xd4, 0xd8));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, dark ? QColor(0x26, 0x26, 0x29) : QColor(0xf0, 0xf0, 0xf2));
    p.setColor(QPalette::Disabled, QPalette::Base, dark ? QColor(0x24, 0x24, 0x27) : QColor(0xf0, 0xf0, 0xf2));
    return p;
}
// The desktop's palette, taken before the application palette became ours (which would
// otherwise decide the scheme from then on).
QPalette& desktopPalette()
{
    static QPalette palette;
    return palette;
}

// Stock widgets first, so windows restyling on the signal already read the new palette.
void announceScheme(OrvelAppearance& appearance, OrvelScheme before)
{
    const OrvelScheme now = appearance.scheme();
    if (now == before)
        return;
    OrvelWidgetStyle::apply(now, builtInPalette(now));
    Q_EMIT appearance.schemeChanged();
}

} // namespace

OrvelAppearance& OrvelAppearance::shared()
{
    static OrvelAppearance* instance = new OrvelAppearance;
    // Styled once the instance exists: restyling sends palette and style changes to every widget
    // at once, and a widget reading its colours on them asks for this instance again.
    static bool styled = false;
    if (!styled) {
        styled = true;
        OrvelWidgetStyle::apply(instance->scheme(), builtInPalette(instance->scheme()));
    }
    return *instance;
}

OrvelAppearance::OrvelAppearance()
{
    desktopPalette() = QGuiApplication::palette();
    auto* portal = new ColorSchemePortal(this);
    connect(portal, &ColorSchemePortal::valueChanged, this, &OrvelAppearance::setPortalValue);
    portal->start();
}

OrvelScheme OrvelAppearance::scheme() const
{
    return m_override ? *m_override : schemeFor(m_portalValue, desktopPalette());
}

void OrvelAppearance::setOverride(std::optional<OrvelScheme> scheme)
{
    const OrvelScheme before = this->scheme();
    m_override = scheme;
    announceScheme(*this, before);
}

OrvelScheme OrvelAppearance::schemeFor(std::optional<uint> portalValue, const QPalette& palette)
{
    if (portalValue == 1u)
        return OrvelScheme::dark;
    if (portalValue == 2u)
        return OrvelScheme::light;
    return paletteScheme(palette);
}

OrvelScheme OrvelAppearance::paletteScheme(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128 ? OrvelScheme::dark : OrvelScheme::light;
}

QPalette OrvelAppearance::palette(OrvelScheme scheme)
{
    return builtInPalette(scheme);
}

void OrvelAppearance::setPortalValue(std::optional<uint> value)
{
    const OrvelScheme before = scheme();
    m_portalValue = value;
    announceScheme(*this, before);
}

} // namespace orvel
