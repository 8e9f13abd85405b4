#pragma once

#include "core/RawValueEnum.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

// Who may open the share link of a hosted recording.
enum class ShareLinkVisibility { unlocked, account, locked, domainVerified };

template <>
struct RawValues<ShareLinkVisibility> {
    static constexpr std::array table{
        RawValue<ShareLinkVisibility>{ShareLinkVisibility::unlocked, "unlocked"},
        RawValue<ShareLinkVisibility>{ShareLinkVisibility::account, "account"},
        RawValue<ShareLinkVisibility>{ShareLinkVisibility::locked, "locked"},
        RawValue<ShareLinkVisibility>{ShareLinkVisibility::domainVerified, "domain_verified"},
    };
};

// Encoded as its raw value, a single JSON string.
nlohmann::json toJson(ShareLinkVisibility v);
// Fails (none) for anything but one of the four raw values as a JSON string.
std::optional<ShareLinkVisibility> shareLinkVisibilityFromJson(const nlohmann::json& j);

} // namespace orvel
