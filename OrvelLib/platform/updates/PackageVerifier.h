#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

// Checks a downloaded update package before anything is done with it: its length must be the
// announced one and its Ed25519 signature must verify against the pinned public key.
class PackageVerifier {
public:
    static constexpr int publicKeyBytes = 32;
    static constexpr int signatureBytes = 64;

    // none when the package passes; else why it was refused.
    static std::optional<QString> verify(const QByteArray& package, qint64 announcedLength,
                                         const QByteArray& signature, const QByteArray& publicKey);
};

} // namespace orvel
