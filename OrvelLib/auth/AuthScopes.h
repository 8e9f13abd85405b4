#pragma once

#include "auth/AuthServices.h"

#include <QString>
#include <QStringList>

namespace orvel {

// The scopes every token the program keeps must carry, in order.
const QStringList& requiredScopes();

// Where a scope check ran, as the report names it.
enum class ScopeCheckSource { oauthGrant, refresh, legacyMigration };
QString scopeCheckSourceText(ScopeCheckSource source);

// The required scopes that a space-separated scope string lacks, in the order of requiredScopes().
QStringList missingScopes(const QString& scope);

// Sends the "OAuth token missing required scopes" warning.
void reportMissingScopes(const AuthServices& services, ScopeCheckSource source, const QStringList& missing,
                         const QString& granted);

} // namespace orvel
