#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace orvel {

template <typename T> class ServiceResult;

// The reply of creating contacts (inviting teammates).
struct ContactsCreateResponse {
    struct Contact {
        qint64 id = 0;
        QString email;
        QString role;  // as the service spells it
        bool operator==(const Contact&) const = default;
    };
    std::vector<Contact> contacts;

    static ServiceResult<ContactsCreateResponse> decode(const QByteArray& json);
};

} // namespace orvel
