#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

struct ModernFolder;
template <typename T> class ServiceResult;

enum class FolderKind { library, shared, account, unknown };
QString folderKindRawValue(FolderKind kind);
std::optional<FolderKind> folderKindFromRawValue(const QString& raw);

// An upload folder of the hosting service as the rest of the program sees it.
struct TavimoProject {
    qint64 id = 0;
    QString hashedId;
    QString name;
    std::optional<qint64> mediaCount;
    std::optional<QString> description;
    std::optional<QString> created;
    std::optional<QString> updated;
    FolderKind kind = FolderKind::unknown;

    // The service's folder row: hashedId falls back to the public id, then to the decimal id.
    static TavimoProject fromModernFolder(const ModernFolder& folder);

    // The folder's own encoding (camel-case keys), e.g. for settings and caches.
    static ServiceResult<TavimoProject> decode(const QByteArray& json);
    static TavimoProject fromJson(const nlohmann::json& object);  // throws JsonFields::Error
    nlohmann::ordered_json toJson() const;

    bool operator==(const TavimoProject&) const = default;
};

} // namespace orvel
