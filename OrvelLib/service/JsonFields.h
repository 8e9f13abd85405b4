#pragma once

#include "service/ServiceResult.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace orvel {

// Strict reading of reply members: a required member that is missing, null or of another kind,
// and an optional member of another kind, throw JsonFields::Error (caught where a reply is
// decoded, never beyond it).
class JsonFields {
public:
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static nlohmann::json parseObject(const QByteArray& bytes);
    static nlohmann::json parse(const QByteArray& bytes);
    static const nlohmann::json& object(const nlohmann::json& parent, const char* key);
    static QString string(const nlohmann::json& object, const char* key);
    static std::optional<QString> optionalString(const nlohmann::json& object, const char* key);
    static qint64 integer(const nlohmann::json& object, const char* key);
    static std::optional<qint64> optionalInteger(const nlohmann::json& object, const char* key);
    static bool boolean(const nlohmann::json& object, const char* key);
    static std::optional<bool> optionalBoolean(const nlohmann::json& object, const char* key);
    static std::optional<double> optionalNumber(const nlohmann::json& object, const char* key);
    static bool isAbsent(const nlohmann::json& object, const char* key);
    static void requireObject(const nlohmann::json& value, const char* what);

    // Runs `read` on the parsed body; any reading failure becomes a decoding error.
    template <typename T, typename Read>
    static ServiceResult<T> decode(const QByteArray& bytes, Read&& read)
    {
        try {
            return ServiceResult<T>(read(parse(bytes)));
        } catch (const Error& e) {
            return ServiceError::decoding(QString::fromStdString(e.what()));
        } catch (const nlohmann::json::exception& e) {
            return ServiceError::decoding(QString::fromStdString(e.what()));
        }
    }
};

} // namespace orvel
