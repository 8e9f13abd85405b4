/*
 * Looks up typed values in a JSON object, giving null or nullopt when the key is missing or the
 * kind is wrong. The typed getters rest on member() and test the kind before reading, so no
 * conversion throws a type error. Scalars and strings are returned as copies, but objects and
 * arrays as pointers into the caller's document, which must outlive them and stay unchanged while
 * they are used.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace orvel::jsonvalues {

// Typed look-ups that treat a missing key and a value of the wrong kind alike.

inline const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline std::optional<double> number(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    // Integers and floating-point numbers both pass; an integer beyond 2^53 may lose precision as
    // a double.
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

inline std::optional<bool> boolean(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

inline std::optional<std::string> string(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

inline const nlohmann::json* object(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

inline const nlohmann::json* array(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

// An array whose every element is an object.
inline const nlohmann::json* arrayOfObjects(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = array(object, key);
    if (!v)
        return nullptr;
    // One element of another kind rejects the whole array, while an empty array passes.
    for (const auto& e : *v) {
        if (!e.is_object())
            return nullptr;
    }
    return v;
}

} // namespace orvel::jsonvalues
