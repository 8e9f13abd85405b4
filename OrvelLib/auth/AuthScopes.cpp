/*
 * Checks granted OAuth scopes against a fixed list of required ones. missingScopes() compares a
 * token's scope string with requiredScopes(), and reportMissingScopes() sends a list of missing
 * scopes as a warning through the AuthServices callbacks.
 */
#include "auth/AuthScopes.h"

namespace orvel {

const QStringList& requiredScopes()
{
    static const QStringList scopes{QStringLiteral("all:delegate_to_contact_permissions"),
                                    QStringLiteral("media:upload")};
    return scopes;
}

QString scopeCheckSourceText(ScopeCheckSource source)
{
    switch (source) {
    case ScopeCheckSource::oauthGrant:
        return QStringLiteral("oauth_grant");
    case ScopeCheckSource::refresh:
        return QStringLiteral("refresh");
    case ScopeCheckSource::legacyMigration:
        return QStringLiteral("legacy_migration");
    }
    return {};
}

QStringList missingScopes(const QString& scope)
{
    // Only U+0020 separates; a tab belongs to the scope it touches.
    const QStringList pieces = scope.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The comparison is exact and extra scopes are ignored: "media:upload profile" leaves
    // "all:delegate_to_contact_permissions" missing, and an empty string leaves the whole required
    // list missing.
    QStringList missing;
    for (const QString& required : requiredScopes())
        if (!pieces.contains(required))
            missing << required;
    return missing;
}

void reportMissingScopes(const AuthServices& services, ScopeCheckSource source, const QStringList& missing,
                         const QString& granted)
{
    // Without a callback the report is dropped; calling an empty std::function would throw.
    if (!services.reportWarning)
        return;
    services.reportWarning(QStringLiteral("OAuth token missing required scopes"),
                           {{"source", scopeCheckSourceText(source).toStdString()},
                            {"missing", missing.join(QLatin1Char(' ')).toStdString()},
                            {"granted", granted.toStdString()},
                            {"required", requiredScopes().join(QLatin1Char(' ')).toStdString()}});
}

} // namespace orvel
