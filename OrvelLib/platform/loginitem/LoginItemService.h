#pragma once

#include <QString>

#include <optional>

namespace orvel {

enum class LoginItemStatus {
    notRegistered,     // no entry: the program does not start at login
    enabled,           // the entry starts the program at login
    requiresApproval,  // the entry exists but the user turned it off in the session settings
    notFound,          // the program's executable cannot be found
};

// Why a register or unregister request failed. Errors of the login-item domain carry one of the
// codes below; anything the file system refuses is reported in the file-system domain.
struct LoginItemError {
    enum class Domain { loginItem, fileSystem };
    // Codes of the login-item domain.
    static constexpr int internalFailure = 1;
    static constexpr int invalidExecutable = 3;
    static constexpr int notRegistered = 5;       // unregister found no entry to remove
    static constexpr int disabledByUser = 11;     // the user's own session settings turned it off

    Domain domain = Domain::loginItem;
    int code = internalFailure;
    QString message;

    // Failures that leave the user's choice standing: nothing to undo, or the user decided.
    bool leavesSettingStanding() const
    {
        return domain == Domain::loginItem && (code == notRegistered || code == disabledByUser);
    }
};

// The program's "start at login" entry.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() const = 0;
    virtual std::optional<LoginItemError> registerItem() = 0;
    virtual std::optional<LoginItemError> unregisterItem() = 0;

    // The running program's entry (an XDG autostart file).
    static LoginItemService& mainApp();
};

} // namespace orvel
