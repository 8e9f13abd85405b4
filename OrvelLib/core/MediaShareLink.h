#pragma once

#include "core/ShareLinkVisibility.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

// A share link of one hosted media as the hosting service returns it.
struct MediaShareLink {
    QString id;
    QString mediaId;
    QString url;
    std::optional<ShareLinkVisibility> visibility;

    // "id", "media_id" and "url" must be strings; an absent, null or unknown "visibility" reads
    // as none without failing. The error names what is wrong.
    static std::optional<MediaShareLink> fromJson(const nlohmann::json& j, QString* error = nullptr);

    bool operator==(const MediaShareLink&) const = default;
};

} // namespace orvel
