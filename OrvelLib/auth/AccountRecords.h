#pragma once

#include "auth/AuthServices.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

// The signed-in user's account, from "/modern/account".
struct AccountInfo {
    qint64 id = 0;
    QString name;
    std::optional<QString> url;
    std::optional<QString> playerColor;

    static std::optional<AccountInfo> decode(const QByteArray& json, QString* error = nullptr);
    QByteArray encode() const;
};

// The signed-in contact, from "/modern/contact". Every field may be absent.
struct ContactInfo {
    std::optional<qint64> id;
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<QString> first;
    std::optional<QString> last;

    static std::optional<ContactInfo> decode(const QByteArray& json, QString* error = nullptr);
    QByteArray encode() const;
    // The name as given when it has more than blanks; else the trimmed first and last names.
    std::optional<QString> displayName() const;
};

// Sends the "Failed to fetch account data" warning.
void reportAccountFetchFailure(const AuthServices& services, const QString& endpoint, std::optional<int> status,
                               const std::optional<QString>& detail);

} // namespace orvel
