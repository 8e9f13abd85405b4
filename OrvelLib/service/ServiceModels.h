#pragma once

#include "service/TavimoProject.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace orvel {

template <typename T> class ServiceResult;

// Reply bodies of the hosting service. Required members that are missing, null or of another
// kind fail the decode; unknown members are ignored.

struct UploadResponse {
    struct ThumbnailInfo {
        QString url;
        qint64 width = 0;
        qint64 height = 0;
        bool operator==(const ThumbnailInfo&) const = default;
    };
    qint64 id = 0;
    QString hashedId;
    QString name;
    QString type;
    QString status;
    std::optional<ThumbnailInfo> thumbnail;

    static ServiceResult<UploadResponse> decode(const QByteArray& json);
    static UploadResponse fromJson(const nlohmann::json& object);
    nlohmann::ordered_json toJson() const;
    bool operator==(const UploadResponse&) const = default;
};

struct DefaultFolderResponse {
    QString hashedId;
    QString name;

    static ServiceResult<DefaultFolderResponse> decode(const QByteArray& json);
    nlohmann::ordered_json toJson() const;
    TavimoProject project() const;  // id 0, kind unknown
    bool operator==(const DefaultFolderResponse&) const = default;
};

struct ModernMediaListItem {
    std::optional<QString> hashedId;
    std::optional<QString> name;
    std::optional<QString> created;
    std::optional<double> duration;
    std::optional<std::optional<QString>> thumbnail;  // outer: thumbnail object present; inner: its url

    static ModernMediaListItem fromJson(const nlohmann::json& object);
    static ServiceResult<std::vector<ModernMediaListItem>> decodeList(const QByteArray& json);
};

struct ModernFolder {
    qint64 id = 0;
    QString name;
    std::optional<qint64> mediaCount;
    std::optional<QString> hashedId;
    std::optional<QString> publicId;
    FolderKind kind = FolderKind::unknown;

    static ModernFolder fromJson(const nlohmann::json& object);
    static ServiceResult<ModernFolder> decode(const QByteArray& json);
    static ServiceResult<std::vector<ModernFolder>> decodeList(const QByteArray& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const ModernFolder&) const = default;
};

struct SearchResponse {
    std::vector<ModernFolder> folders;  // "data"."folders"
    static ServiceResult<SearchResponse> decode(const QByteArray& json);
    nlohmann::ordered_json toJson() const;  // {"data": {"folders": [...]}}
    bool operator==(const SearchResponse&) const = default;
};

struct TokenResponse {
    QString token;
    static ServiceResult<TokenResponse> decode(const QByteArray& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TokenResponse&) const = default;
};

// A recording that exists only on the service, as the recordings list shows it.
struct RemoteRecordingMedia {
    QString hashedId;
    QString name;
    QDateTime createdAt;
    std::optional<double> duration;
    std::optional<QUrl> thumbnailURL;

    static std::optional<RemoteRecordingMedia> fromListItem(const ModernMediaListItem& item);
    // ISO 8601 internet date-time with whole seconds only; nothing otherwise.
    static std::optional<QDateTime> parseInternetDate(const QString& text);
    static QDateTime distantPast();
    bool operator==(const RemoteRecordingMedia&) const = default;
};

} // namespace orvel
