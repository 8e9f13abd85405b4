/*
 * Decodes the list of created contacts, keeping the order of the reply.
 */
#include "service/ContactsCreateResponse.h"

#include "service/JsonFields.h"

namespace orvel {

ServiceResult<ContactsCreateResponse> ContactsCreateResponse::decode(const QByteArray& json)
{
    return JsonFields::decode<ContactsCreateResponse>(json, [](const nlohmann::json& o) {
        JsonFields::requireObject(o, "reply");
        const auto it = o.find("contacts");
        // An empty array is accepted and gives no contacts; a missing key or null is an error, so
        // the two cases stay distinct.
        if (it == o.end() || !it->is_array())
            throw JsonFields::Error("\"contacts\": missing or not an array");
        ContactsCreateResponse r;
        for (const auto& c : *it) {
            JsonFields::requireObject(c, "contact");
            r.contacts.push_back({JsonFields::integer(c, "id"), JsonFields::string(c, "email"), JsonFields::string(c, "role")});
        }
        return r;
    });
}

} // namespace orvel
