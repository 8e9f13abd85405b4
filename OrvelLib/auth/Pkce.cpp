/*
 * Turns kernel random bytes into the URL-ready text values of a browser sign-in, and passes a
 * failed random read on as an empty result instead of using weaker bytes.
 */
#include "auth/Pkce.h"

#include <QCryptographicHash>

#include <sys/random.h>

#include <cerrno>

namespace orvel {

std::optional<QByteArray> secureRandomBytes(int count)
{
    QByteArray bytes(count, '\0');
    int filled = 0;
    while (filled < count) {
        // One call may deliver fewer bytes than asked, so each round continues at the filled
        // offset.
        const ssize_t got = getrandom(bytes.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        filled += int(got);
    }
    return bytes;
}

QString base64URL(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> generateCodeVerifier()
{
    const auto bytes = secureRandomBytes(96);
    if (!bytes)
        return std::nullopt;
    return base64URL(*bytes);
}

QString generateCodeChallenge(const QString& verifier)
{
    // The hash covers the encoded verifier text, not the 96 bytes behind it.
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

std::optional<QString> generateState()
{
    const auto bytes = secureRandomBytes(32);
    if (!bytes)
        return std::nullopt;
    return base64URL(*bytes);
}

} // namespace orvel
