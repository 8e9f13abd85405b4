#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

template <typename T> class ServiceResult;

// The signed-in user's plan, role and rights, as the service reports them.
struct AccountUsage {
    enum class Role { owner, manager, standardUser, limitedUser, viewer };

    struct PlanInfo {
        QString tier;
        QString name;
        bool isStandard = false;
        bool operator==(const PlanInfo&) const = default;
    };

    PlanInfo plan;
    std::optional<Role> role;
    bool verifiedDomain = false;
    bool canInviteTeammates = false;
    // "links"."plans_url": the page where the plan is managed; none when absent or not a string.
    std::optional<QString> plansURL;

    static QString roleRawValue(Role role);
    static std::optional<Role> roleFromRawValue(const QString& raw);  // case-sensitive

    // "plan" with "tier", "name" and "is_standard" is required; an unknown role text reads as no
    // role; the two flags read missing or null as false.
    static ServiceResult<AccountUsage> decode(const QByteArray& json);

    bool operator==(const AccountUsage&) const = default;
};

} // namespace orvel
