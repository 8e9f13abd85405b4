/*
 * Decodes a share link from a JSON object, stopping at the first required field that is missing or
 * not a string.
 */
#include "core/MediaShareLink.h"

namespace orvel {

std::optional<MediaShareLink> MediaShareLink::fromJson(const nlohmann::json& j, QString* error)
{
    // Writes the reason only if the caller asked for one; on success *error is left untouched.
    auto fail = [error](QString why) -> std::optional<MediaShareLink> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    if (!j.is_object())
        return fail(QStringLiteral("Expected to decode a keyed container."));
    MediaShareLink link;
    // The order decides which fault is reported: {"id": 5} gives the type error for "id", not the
    // missing "media_id".
    for (auto [key, field] : { std::pair { "id", &link.id }, std::pair { "media_id", &link.mediaId },
             std::pair { "url", &link.url } }) {
        auto it = j.find(key);
        if (it == j.end())
            return fail(QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key)));
        if (!it->is_string())
            return fail(QStringLiteral("Expected to decode String for key \"%1\".").arg(QLatin1String(key)));
        *field = QString::fromStdString(it->get<std::string>());
    }
    if (auto v = j.find("visibility"); v != j.end())
        link.visibility = shareLinkVisibilityFromJson(*v);
    return link;
}

} // namespace orvel
