/*
 * Parses JSON and reads typed members from it, reporting a mismatch as JsonFields::Error. The
 * required getters check for absence and then delegate to their optional counterparts, so each
 * type check lives in one place. Null counts as absent throughout.
 */
#include "service/JsonFields.h"

namespace orvel {

namespace {
// Being noreturn, it lets optionalInteger end with this call and no return value.
[[noreturn]] void fail(const char* key, const char* problem)
{
    throw JsonFields::Error(std::string("\"") + key + "\": " + problem);
}
} // namespace

nlohmann::json JsonFields::parse(const QByteArray& bytes)
{
    try {
        // Arrays and bare numbers are accepted here too; empty input fails as invalid JSON.
        return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception& e) {
        throw Error(std::string("the data is not valid JSON: ") + e.what());
    }
}

nlohmann::json JsonFields::parseObject(const QByteArray& bytes)
{
    nlohmann::json value = parse(bytes);
    requireObject(value, "reply");
    return value;
}

void JsonFields::requireObject(const nlohmann::json& value, const char* what)
{
    if (!value.is_object())
        throw Error(std::string(what) + " is not an object");
}

// find() on a value that is not an object yields end(), so a member of such a value reads as
// absent instead of raising a library error.
bool JsonFields::isAbsent(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

// Returns a reference into the parent, which must outlive it.
const nlohmann::json& JsonFields::object(const nlohmann::json& parent, const char* key)
{
    const auto it = parent.find(key);
    if (it == parent.end() || it->is_null())
        fail(key, "missing");
    if (!it->is_object())
        fail(key, "not an object");
    return *it;
}

QString JsonFields::string(const nlohmann::json& object, const char* key)
{
    if (isAbsent(object, key))
        fail(key, "missing");
    // Absence was ruled out above, so the optional holds a value unless the call throws.
    return *optionalString(object, key);
}

std::optional<QString> JsonFields::optionalString(const nlohmann::json& object, const char* key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const auto& v = object.at(key);
    if (!v.is_string())
        fail(key, "not a string");
    return QString::fromStdString(v.get<std::string>());
}

qint64 JsonFields::integer(const nlohmann::json& object, const char* key)
{
    if (isAbsent(object, key))
        fail(key, "missing");
    return *optionalInteger(object, key);
}

std::optional<qint64> JsonFields::optionalInteger(const nlohmann::json& object, const char* key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const auto& v = object.at(key);
    // Goes by how the number was written: 3 passes, while 3.0 is stored as floating point and is
    // refused.
    if (v.is_number_integer())
        return v.get<qint64>();
    fail(key, "not an integer");
}

bool JsonFields::boolean(const nlohmann::json& object, const char* key)
{
    if (isAbsent(object, key))
        fail(key, "missing");
    return *optionalBoolean(object, key);
}

std::optional<bool> JsonFields::optionalBoolean(const nlohmann::json& object, const char* key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const auto& v = object.at(key);
    if (!v.is_boolean())
        fail(key, "not a boolean");
    return v.get<bool>();
}

std::optional<double> JsonFields::optionalNumber(const nlohmann::json& object, const char* key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const auto& v = object.at(key);
    // Integers pass too, so 3 is returned as 3.0.
    if (!v.is_number())
        fail(key, "not a number");
    return v.get<double>();
}

} // namespace orvel
