/*
 * Translates the account reply's JSON into AccountUsage. The plan is read with the required-field
 * helpers, while role, flags and link have fallbacks, so a reply without them still decodes.
 */
#include "service/AccountUsage.h"

#include "service/JsonFields.h"

namespace orvel {

QString AccountUsage::roleRawValue(Role role)
{
    switch (role) {
    case Role::owner:
        return QStringLiteral("owner");
    case Role::manager:
        return QStringLiteral("manager");
    case Role::standardUser:
        return QStringLiteral("standard_user");
    case Role::limitedUser:
        return QStringLiteral("limited_user");
    case Role::viewer:
        return QStringLiteral("viewer");
    }
    return {};
}

std::optional<AccountUsage::Role> AccountUsage::roleFromRawValue(const QString& raw)
{
    // Searches through roleRawValue(), so each spelling exists once. A new role needs a case there
    // and an entry in this list.
    for (Role r : {Role::owner, Role::manager, Role::standardUser, Role::limitedUser, Role::viewer}) {
        if (roleRawValue(r) == raw)
            return r;
    }
    return std::nullopt;
}

ServiceResult<AccountUsage> AccountUsage::decode(const QByteArray& json)
{
    return JsonFields::decode<AccountUsage>(json, [](const nlohmann::json& o) {
        JsonFields::requireObject(o, "reply");
        AccountUsage usage;
        const auto& plan = JsonFields::object(o, "plan");
        usage.plan = PlanInfo{JsonFields::string(plan, "tier"), JsonFields::string(plan, "name"),
                              JsonFields::boolean(plan, "is_standard")};
        // A missing role and an unknown role text both leave usage.role empty, so callers cannot
        // tell them apart.
        if (const auto role = JsonFields::optionalString(o, "role"))
            usage.role = roleFromRawValue(*role);
        usage.verifiedDomain = JsonFields::optionalBoolean(o, "verified_domain").value_or(false);
        usage.canInviteTeammates = JsonFields::optionalBoolean(o, "can_invite_teammates").value_or(false);
        // Checked by hand, because this link is optional at both levels: a "links" that is null or
        // no object, or a "plans_url" that is no string, just leaves plansURL empty.
        if (const auto links = o.find("links"); links != o.end() && links->is_object())
            if (const auto plans = links->find("plans_url"); plans != links->end() && plans->is_string())
                usage.plansURL = QString::fromStdString(plans->get<std::string>());
        return usage;
    });
}

} // namespace orvel
