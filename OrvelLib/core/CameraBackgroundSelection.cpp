/*
 * Converts a camera background choice to and from one settings text, and reads brand colour texts.
 * Unusable input is answered with a plain value, not an error: none() for a selection, nullopt for
 * a colour.
 */
#include "core/CameraBackgroundSelection.h"

namespace orvel {

namespace {
const QString presetPrefix = QStringLiteral("preset:");
const QString imagePrefix = QStringLiteral("image:");
} // namespace

QString CameraBackgroundSelection::storageString() const
{
    if (auto p = as<Preset>())
        return presetPrefix + rawValue(p->preset);
    if (auto i = as<CustomImage>())
        return imagePrefix + i->filename;
    if (std::holds_alternative<BrandGradient>(m_value))
        return QStringLiteral("brand");
    return QStringLiteral("none");
}

CameraBackgroundSelection CameraBackgroundSelection::fromStorageString(const std::optional<QString>& text)
{
    if (!text)
        return none();
    if (*text == QLatin1String("brand"))
        return brandGradient();
    if (text->startsWith(presetPrefix)) {
        if (auto p = fromRawValue<CameraBackgroundPreset>(QStringView(*text).mid(presetPrefix.size())))
            return preset(*p);
        return none();
    }
    if (text->startsWith(imagePrefix)) {
        const QString name = text->mid(imagePrefix.size());
        // A bare "image:" names no file and reads as none. Otherwise everything after the prefix
        // is the name, further colons included.
        return name.isEmpty() ? none() : customImage(name);
    }
    return none();
}

std::optional<uint32_t> parseHexColor(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString s = text->trimmed();
    if (s.startsWith(QLatin1Char('#')))
        s.remove(0, 1);
    if (s.size() != 6)
        return std::nullopt;
    // toUInt accepts more than bare digits, for example a leading plus sign, so each character is
    // checked first.
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return std::nullopt;
    }
    // Six digits always fit in 32 bits: "#FF8000" gives 0xFF8000.
    return s.toUInt(nullptr, 16);
}

} // namespace orvel
