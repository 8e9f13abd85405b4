#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

// Proof-key values of one browser sign-in (S256). The verifier and state come from the kernel's
// random source; when it cannot give bytes (a kernel without getrandom), the result is empty and
// the flow does not start.
std::optional<QString> generateCodeVerifier();  // 96 random bytes, base64url: 128 characters
QString generateCodeChallenge(const QString& verifier);  // base64url of SHA-256: 43 characters
std::optional<QString> generateState();  // 32 random bytes, base64url: 43 characters

// Base64url text without padding.
QString base64URL(const QByteArray& bytes);
// `count` bytes from getrandom(2); empty when the source fails.
std::optional<QByteArray> secureRandomBytes(int count);

} // namespace orvel
