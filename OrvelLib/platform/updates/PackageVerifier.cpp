/*
 * Decides whether a downloaded package may be used, returning a reason at the first check that
 * fails. The checks on sizes come first, since they are cheap and the signature check relies on
 * them.
 */
#include "platform/updates/PackageVerifier.h"

#include <sodium.h>

namespace orvel {

std::optional<QString> PackageVerifier::verify(const QByteArray& package, qint64 announcedLength,
                                               const QByteArray& signature, const QByteArray& publicKey)
{
    // Must come before other libsodium calls. Repeating it is harmless: it returns 1 when already
    // initialised, and just a negative result is a failure.
    if (sodium_init() < 0)
        return QStringLiteral("the signature library could not start");
    if (publicKey.size() != publicKeyBytes)
        return QStringLiteral("no valid update public key is configured");
    if (announcedLength < 0)
        return QStringLiteral("the update announces no length");
    if (package.size() != announcedLength)
        return QStringLiteral("the package is %1 bytes, the update announces %2").arg(package.size()).arg(announcedLength);
    // crypto_sign_verify_detached() takes no length for the signature or key and reads 64 and 32
    // bytes, so both sizes must be established before the call.
    if (signature.size() != signatureBytes)
        return QStringLiteral("the update is not signed");
    const int result = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                                   reinterpret_cast<const unsigned char*>(package.constData()),
                                                   static_cast<unsigned long long>(package.size()),
                                                   reinterpret_cast<const unsigned char*>(publicKey.constData()));
    if (result != 0)
        return QStringLiteral("the package's signature does not match");
    return std::nullopt;
}

} // namespace orvel
