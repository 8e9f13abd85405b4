/*
 * Maps the enum to a JSON string and back; decoding tests the type first, since get<std::string>()
 * throws on non-strings.
 */
#include "core/ShareLinkVisibility.h"

namespace orvel {

nlohmann::json toJson(ShareLinkVisibility v)
{
    return rawValue(v).toStdString();
}

std::optional<ShareLinkVisibility> shareLinkVisibilityFromJson(const nlohmann::json& j)
{
    if (!j.is_string())
        return std::nullopt;
    return fromRawValue<ShareLinkVisibility>(QString::fromStdString(j.get<std::string>()));
}

} // namespace orvel
