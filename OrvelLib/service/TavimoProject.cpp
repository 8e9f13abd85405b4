/*
 * Makes a TavimoProject from either of two sources and writes it out again. A folder row of the
 * service is converted field by field, while the folder's own JSON goes through decode, which
 * hands the parsed value to fromJson, and toJson gives the matching output. The kind travels as
 * text in that JSON, and both directions share one spelling table, the switch in
 * folderKindRawValue.
 */
#include "service/TavimoProject.h"

#include "service/JsonFields.h"
#include "service/ServiceModels.h"

namespace orvel {

QString folderKindRawValue(FolderKind kind)
{
    switch (kind) {
    case FolderKind::library:
        return QStringLiteral("library");
    case FolderKind::shared:
        return QStringLiteral("shared");
    case FolderKind::account:
        return QStringLiteral("account");
    case FolderKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

std::optional<FolderKind> folderKindFromRawValue(const QString& raw)
{
    // Searches by the forward mapping, so each spelling lives in one place; a new enumerator must
    // be added to this list too, or its text reads back as nothing.
    for (FolderKind k : {FolderKind::library, FolderKind::shared, FolderKind::account, FolderKind::unknown}) {
        if (folderKindRawValue(k) == raw)
            return k;
    }
    return std::nullopt;
}

TavimoProject TavimoProject::fromModernFolder(const ModernFolder& folder)
{
    TavimoProject p;
    p.id = folder.id;
    p.hashedId = folder.hashedId ? *folder.hashedId : folder.publicId ? *folder.publicId : QString::number(folder.id);
    p.name = folder.name;
    p.mediaCount = folder.mediaCount;
    p.kind = folder.kind;
    return p;
}

TavimoProject TavimoProject::fromJson(const nlohmann::json& o)
{
    JsonFields::requireObject(o, "folder");
    TavimoProject p;
    p.id = JsonFields::integer(o, "id");
    p.hashedId = JsonFields::string(o, "hashedId");
    p.name = JsonFields::string(o, "name");
    p.mediaCount = JsonFields::optionalInteger(o, "mediaCount");
    p.description = JsonFields::optionalString(o, "description");
    p.created = JsonFields::optionalString(o, "created");
    p.updated = JsonFields::optionalString(o, "updated");
    const auto kind = JsonFields::optionalString(o, "kind");
    // A missing kind and an unfamiliar one both become unknown, so neither makes the folder
    // unreadable.
    p.kind = kind ? folderKindFromRawValue(*kind).value_or(FolderKind::unknown) : FolderKind::unknown;
    return p;
}

ServiceResult<TavimoProject> TavimoProject::decode(const QByteArray& json)
{
    return JsonFields::decode<TavimoProject>(json, [](const nlohmann::json& v) { return fromJson(v); });
}

nlohmann::ordered_json TavimoProject::toJson() const
{
    nlohmann::ordered_json o;
    o["id"] = id;
    o["hashedId"] = hashedId.toStdString();
    o["name"] = name.toStdString();
    // Empty optionals leave their key out instead of writing null.
    if (mediaCount)
        o["mediaCount"] = *mediaCount;
    if (description)
        o["description"] = description->toStdString();
    if (created)
        o["created"] = created->toStdString();
    if (updated)
        o["updated"] = updated->toStdString();
    o["kind"] = folderKindRawValue(kind).toStdString();
    return o;
}

} // namespace orvel
