/*
 * Turns account and contact JSON into records and back, picks a contact's display name and reports
 * failed fetches. Both decoders parse the bytes into an object, read the fields through one
 * Reader, and look at its ok flag once all reads are done. The encoders leave out optional fields
 * without a value, which the decoders read back as absent.
 */
#include "auth/AccountRecords.h"

#include <nlohmann/json.hpp>

namespace orvel {

namespace {

using json = nlohmann::json;

// A present key of the wrong type fails the decode; absent and null give no value.
struct Reader {
    // Held by reference, so the parsed object must outlive the Reader.
    const json& object;
    QString* error;
    bool ok = true;

    void failWith(const char* key, const char* what)
    {
        // The first failure keeps its message; later ones don't overwrite it.
        if (ok && error)
            *error = QStringLiteral("The value of \"%1\" is %2.").arg(QLatin1String(key), QLatin1String(what));
        ok = false;
    }
    std::optional<QString> text(const char* key)
    {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            failWith(key, "not a string");
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    }
    std::optional<qint64> integer(const char* key)
    {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        // Unsigned values above INT64_MAX are refused because they would wrap to negative:
        // 9223372036854775808 fails. So does 1.0, which the parser holds as a floating-point
        // number.
        if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            return it->get<qint64>();
        failWith(key, "not a 64-bit integer");
        return std::nullopt;
    }
};

std::optional<json> parseObject(const QByteArray& bytes, QString* error)
{
    // The last argument turns exceptions off, so malformed input comes back as a discarded value.
    // Valid JSON that isn't an object, such as an array, is refused as well.
    auto parsed = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        if (error)
            *error = QStringLiteral("The data isn't a JSON object.");
        return std::nullopt;
    }
    return parsed;
}

// Blanks as the display-name rule counts them: space separators and the tab, not line breaks.
QString trimmedBlanks(const QString& text)
{
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<AccountInfo> AccountInfo::decode(const QByteArray& bytes, QString* error)
{
    const auto object = parseObject(bytes, error);
    if (!object)
        return std::nullopt;
    Reader reader{*object, error};
    const auto id = reader.integer("id");
    const auto name = reader.text("name");
    AccountInfo info;
    info.url = reader.text("url");
    info.playerColor = reader.text("player_color");
    // A wrong type takes precedence, since its message is already in *error. A null id or name
    // counts as missing here, and id is named first when both are.
    if (reader.ok && (!id || !name)) {
        if (error)
            *error = QStringLiteral("The key \"%1\" is missing.").arg(!id ? QStringLiteral("id") : QStringLiteral("name"));
        return std::nullopt;
    }
    if (!reader.ok)
        return std::nullopt;
    info.id = *id;
    info.name = *name;
    return info;
}

QByteArray AccountInfo::encode() const
{
    // The ordered variant writes keys in the order they are added; plain json would sort them.
    nlohmann::ordered_json object;
    object["id"] = id;
    object["name"] = name.toStdString();
    if (url)
        object["url"] = url->toStdString();
    if (playerColor)
        object["player_color"] = playerColor->toStdString();
    return QByteArray::fromStdString(object.dump());
}

std::optional<ContactInfo> ContactInfo::decode(const QByteArray& bytes, QString* error)
{
    const auto object = parseObject(bytes, error);
    if (!object)
        return std::nullopt;
    Reader reader{*object, error};
    // Braced initializers are evaluated from left to right, so with several wrong fields the first
    // in this order is the one reported. They must also follow the member order of ContactInfo.
    ContactInfo info{reader.integer("id"), reader.text("email"), reader.text("name"), reader.text("first"),
                     reader.text("last")};
    if (!reader.ok)
        return std::nullopt;
    return info;
}

QByteArray ContactInfo::encode() const
{
    // Made an object explicitly: a default value is null, and a contact without fields would be
    // written as "null", which decode() refuses.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (id)
        object["id"] = *id;
    // Pointers to the members spare copying each optional; *value then asks whether the field is
    // present.
    for (const auto& [key, value] : {std::pair{"email", &email}, {"name", &name}, {"first", &first}, {"last", &last}})
        if (*value)
            object[key] = (*value)->toStdString();
    return QByteArray::fromStdString(object.dump());
}

std::optional<QString> ContactInfo::displayName() const
{
    // Trimming serves the test alone: a name with blanks around it is returned with them, unlike
    // the first and last names below.
    if (name && !trimmedBlanks(*name).isEmpty())
        return *name;
    QStringList parts;
    for (const auto* part : {&first, &last})
        if (*part && !trimmedBlanks(**part).isEmpty())
            parts << trimmedBlanks(**part);
    // One usable part is enough and stands without a joining space; with none there is no display
    // name.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

void reportAccountFetchFailure(const AuthServices& services, const QString& endpoint, std::optional<int> status,
                               const std::optional<QString>& detail)
{
    // Without a warning handler the failure goes unreported.
    if (!services.reportWarning)
        return;
    // Status and detail are added when known, so an absent one has no key instead of a null.
    nlohmann::json extras{{"endpoint", endpoint.toStdString()}};
    if (status)
        extras["status"] = *status;
    if (detail)
        extras["detail"] = detail->toStdString();
    services.reportWarning(QStringLiteral("Failed to fetch account data"), extras);
}

} // namespace orvel
