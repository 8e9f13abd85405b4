#include "design/OrvelAppearance.h"

#include "platform/desktop/ColorSchemePortal.h"

#include <QApplication>
#include <QGuiApplication>

namespace orvel {

namespace {
QPalette builtInPalette(OrvelScheme scheme)
{
    QPalette p;
    if (scheme == OrvelScheme::dark) {
        const QColor window(0x1e, 0x1e, 0x20), base(0x2a, 0x2a, 0x2d), text(0xf2, 0xf2, 0xf4);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, window);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, base);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4c));
        p.setColor(QPalette::Highlight, QColor(0x41, 0x6d, 0xf0));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(0x6b, 0x9c, 0xff));
        p.setColor(QPalette::ToolTipBase, base);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7a, 0x7e));
    } else {
        const QColor window(0xf5, 0xf5, 0xf7), text(0x1d, 0x1d, 0x1f);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, window);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, Qt::white);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::Mid, QColor(0xc6, 0xc6, 0xc8));
        p.setColor(QPalette::Highlight, QColor(0x29, 0x49, 0xe5));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(0x1a, 0x5f, 0xd6));
        p.setColor(QPalette::ToolTipBase, Qt::white);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, QColor(0xa0, 0xa0, 0xa4));
    }
    return p;
}
} // namespace

OrvelAppearance& OrvelAppearance::shared()
{
    static OrvelAppearance* instance = new OrvelAppearance;
    return *instance;
}

OrvelAppearance::OrvelAppearance()
{
    auto* portal = new ColorSchemePortal(this);
    connect(portal, &ColorSchemePortal::valueChanged, this, &OrvelAppearance::setPortalValue);
    portal->start();
}

OrvelScheme OrvelAppearance::scheme() const
{
    if (m_override)
        return *m_override;
    return schemeFor(m_portalValue, QGuiApplication::palette());
}

void OrvelAppearance::setOverride(std::optional<OrvelScheme> scheme)
{
    const OrvelScheme before = this->scheme();
    m_override = scheme;
    if (this->scheme() != before)
        Q_EMIT schemeChanged();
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
    const QPalette app = QGuiApplication::palette();
    return paletteScheme(app) == scheme ? app : builtInPalette(scheme);
}

void OrvelAppearance::setPortalValue(std::optional<uint> value)
{
    const OrvelScheme before = scheme();
    m_portalValue = value;
    if (scheme() != before)
        Q_EMIT schemeChanged();
}

} // namespace orvel
