/*
 * Turns reply bodies of the hosting service into typed values, and several of those values back
 * into ordered JSON. Each decode hands the bytes and a reader to JsonFields::decode, and the
 * reader picks the members out of the parsed value; the list decoders run a per-element reader
 * through arrayOf. Whether a member is read with a required or an optional reader decides whether
 * a reply without it is refused. Recordings take a second step: fromListItem works on an already
 * decoded list item, fills in fallbacks and drops an item it can't identify.
 */
#include "service/ServiceModels.h"

#include "service/JsonFields.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace orvel {

namespace {

// An absent kind and a raw value that folderKindFromRawValue does not know both end as
// FolderKind::unknown, so a new kind of folder does not by itself fail the reply.
FolderKind kindMember(const nlohmann::json& o)
{
    const auto kind = JsonFields::optionalString(o, "kind");
    return kind ? folderKindFromRawValue(*kind).value_or(FolderKind::unknown) : FolderKind::unknown;
}

// Keeps the array's order. Nothing here catches, so one element whose read throws ends the whole
// list: callers get all elements or an error, not a shortened list. An empty array gives an empty
// vector.
template <typename T, typename Read>
std::vector<T> arrayOf(const nlohmann::json& value, Read read)
{
    if (!value.is_array())
        throw JsonFields::Error("not an array");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        JsonFields::requireObject(element, "element");
        out.push_back(read(element));
    }
    return out;
}

} // namespace

UploadResponse UploadResponse::fromJson(const nlohmann::json& o)
{
    JsonFields::requireObject(o, "reply");
    UploadResponse r;
    r.id = JsonFields::integer(o, "id");
    r.hashedId = JsonFields::string(o, "hashed_id");
    r.name = JsonFields::string(o, "name");
    r.type = JsonFields::string(o, "type");
    r.status = JsonFields::string(o, "status");
    // The thumbnail may be absent, but once present it must be whole: a missing width fails the
    // reply instead of giving a width of 0.
    if (!JsonFields::isAbsent(o, "thumbnail")) {
        const auto& t = JsonFields::object(o, "thumbnail");
        r.thumbnail = ThumbnailInfo{JsonFields::string(t, "url"), JsonFields::integer(t, "width"), JsonFields::integer(t, "height")};
    }
    return r;
}

ServiceResult<UploadResponse> UploadResponse::decode(const QByteArray& json)
{
    return JsonFields::decode<UploadResponse>(json, [](const nlohmann::json& v) { return fromJson(v); });
}

// ordered_json keeps members in the order they are assigned, so moving a line changes the output.
// An absent thumbnail leaves its key out, which fromJson reads back as absent.
nlohmann::ordered_json UploadResponse::toJson() const
{
    nlohmann::ordered_json o;
    o["id"] = id;
    o["hashed_id"] = hashedId.toStdString();
    o["name"] = name.toStdString();
    o["type"] = type.toStdString();
    o["status"] = status.toStdString();
    if (thumbnail) {
        nlohmann::ordered_json t;
        t["url"] = thumbnail->url.toStdString();
        t["width"] = thumbnail->width;
        t["height"] = thumbnail->height;
        o["thumbnail"] = t;
    }
    return o;
}

ServiceResult<DefaultFolderResponse> DefaultFolderResponse::decode(const QByteArray& json)
{
    return JsonFields::decode<DefaultFolderResponse>(json, [](const nlohmann::json& o) {
        JsonFields::requireObject(o, "reply");
        return DefaultFolderResponse{JsonFields::string(o, "hashed_id"), JsonFields::string(o, "name")};
    });
}

nlohmann::ordered_json DefaultFolderResponse::toJson() const
{
    nlohmann::ordered_json o;
    o["hashed_id"] = hashedId.toStdString();
    o["name"] = name.toStdString();
    return o;
}

// The decode keeps just hashed_id and name, so hashedId, not id, tells one such project from
// another.
TavimoProject DefaultFolderResponse::project() const
{
    TavimoProject p;
    p.id = 0;
    p.hashedId = hashedId;
    p.name = name;
    p.kind = FolderKind::unknown;
    return p;
}

ModernMediaListItem ModernMediaListItem::fromJson(const nlohmann::json& o)
{
    ModernMediaListItem item;
    item.hashedId = JsonFields::optionalString(o, "hashed_id");
    item.name = JsonFields::optionalString(o, "name");
    item.created = JsonFields::optionalString(o, "created");
    item.duration = JsonFields::optionalNumber(o, "duration");
    // Assigning an optional<QString> engages the outer optional even when the assigned one is
    // empty, so a thumbnail object without a url stays distinct from no thumbnail at all.
    if (!JsonFields::isAbsent(o, "thumbnail"))
        item.thumbnail = JsonFields::optionalString(JsonFields::object(o, "thumbnail"), "url");
    return item;
}

ServiceResult<std::vector<ModernMediaListItem>> ModernMediaListItem::decodeList(const QByteArray& json)
{
    return JsonFields::decode<std::vector<ModernMediaListItem>>(
        json, [](const nlohmann::json& v) { return arrayOf<ModernMediaListItem>(v, fromJson); });
}

// Expects an object and does not check that itself: decode does so before calling, and arrayOf
// does so per element.
ModernFolder ModernFolder::fromJson(const nlohmann::json& o)
{
    ModernFolder f;
    f.id = JsonFields::integer(o, "id");
    f.name = JsonFields::string(o, "name");
    f.mediaCount = JsonFields::optionalInteger(o, "media_count");
    f.hashedId = JsonFields::optionalString(o, "hashed_id");
    f.publicId = JsonFields::optionalString(o, "public_id");
    f.kind = kindMember(o);
    return f;
}

ServiceResult<ModernFolder> ModernFolder::decode(const QByteArray& json)
{
    return JsonFields::decode<ModernFolder>(json, [](const nlohmann::json& v) {
        JsonFields::requireObject(v, "reply");
        return fromJson(v);
    });
}

ServiceResult<std::vector<ModernFolder>> ModernFolder::decodeList(const QByteArray& json)
{
    return JsonFields::decode<std::vector<ModernFolder>>(
        json, [](const nlohmann::json& v) { return arrayOf<ModernFolder>(v, fromJson); });
}

// The kind is written even when it is unknown, while absent optional members are left out.
nlohmann::ordered_json ModernFolder::toJson() const
{
    nlohmann::ordered_json o;
    o["id"] = id;
    o["name"] = name.toStdString();
    o["kind"] = folderKindRawValue(kind).toStdString();
    if (mediaCount)
        o["media_count"] = *mediaCount;
    if (hashedId)
        o["hashed_id"] = hashedId->toStdString();
    if (publicId)
        o["public_id"] = publicId->toStdString();
    return o;
}

ServiceResult<SearchResponse> SearchResponse::decode(const QByteArray& json)
{
    return JsonFields::decode<SearchResponse>(json, [](const nlohmann::json& o) {
        JsonFields::requireObject(o, "reply");
        const auto& data = JsonFields::object(o, "data");
        // at would throw the library's own out_of_range for a missing key; this check raises a
        // JsonFields::Error that names the member. A search without matches therefore needs an
        // explicit empty array.
        if (JsonFields::isAbsent(data, "folders"))
            throw JsonFields::Error("\"folders\": missing");
        return SearchResponse{arrayOf<ModernFolder>(data.at("folders"), ModernFolder::fromJson)};
    });
}

nlohmann::ordered_json SearchResponse::toJson() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ModernFolder& folder : folders)
        list.push_back(folder.toJson());
    nlohmann::ordered_json data;
    data["folders"] = std::move(list);
    nlohmann::ordered_json o;
    o["data"] = std::move(data);
    return o;
}

nlohmann::ordered_json TokenResponse::toJson() const
{
    nlohmann::ordered_json o;
    o["token"] = token.toStdString();
    return o;
}

ServiceResult<TokenResponse> TokenResponse::decode(const QByteArray& json)
{
    return JsonFields::decode<TokenResponse>(json, [](const nlohmann::json& o) {
        JsonFields::requireObject(o, "reply");
        return TokenResponse{JsonFields::string(o, "token")};
    });
}

QDateTime RemoteRecordingMedia::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

std::optional<QDateTime> RemoteRecordingMedia::parseInternetDate(const QString& text)
{
    // Qt's ISO parser also takes fractional seconds and a missing zone; the internet form has
    // neither, so the shape is checked first.
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The shape counts digits but not their ranges: a month of 13 matches the pattern and is
    // refused here.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// An item without a usable hashed_id is dropped, since nothing else identifies it. Other gaps are
// filled: a missing name becomes "Recording", and a created text that is absent or does not parse
// becomes distantPast.
std::optional<RemoteRecordingMedia> RemoteRecordingMedia::fromListItem(const ModernMediaListItem& item)
{
    if (!item.hashedId || item.hashedId->isEmpty())
        return std::nullopt;
    RemoteRecordingMedia m;
    m.hashedId = *item.hashedId;
    m.name = item.name.value_or(QStringLiteral("Recording"));
    m.createdAt = item.created ? parseInternetDate(*item.created).value_or(distantPast()) : distantPast();
    m.duration = item.duration;
    if (item.thumbnail && *item.thumbnail) {
        // A url that fails the strict parse costs the recording its thumbnail, not its place in
        // the list.
        QUrl url(**item.thumbnail, QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty())
            m.thumbnailURL = url;
    }
    return m;
}

} // namespace orvel
