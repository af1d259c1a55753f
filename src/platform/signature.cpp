#include "signature.h"

#include <sodium.h>

namespace Signature {

namespace {

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard padded base64 of exactly `size` bytes, nothing more: a signature or key that
// is cut, padded out or followed by text is refused rather than repaired.
bool decodeExactly(const QByteArray &text, unsigned char *out, size_t size)
{
    const QByteArray trimmed = text.trimmed();
    size_t decoded = 0;
    if (sodium_base642bin(out, size, trimmed.constData(), size_t(trimmed.size()), nullptr, &decoded,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return decoded == size;
}

} // namespace

bool verify(const QByteArray &message, const QByteArray &signatureFileContent,
            const QByteArray &publicKeyBase64)
{
    if (!sodiumReady())
        return false;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    if (!decodeExactly(publicKeyBase64, publicKey, sizeof publicKey) ||
        !decodeExactly(signatureFileContent, signature, sizeof signature))
        return false;
    return crypto_sign_verify_detached(
               signature, reinterpret_cast<const unsigned char *>(message.constData()),
               static_cast<unsigned long long>(message.size()), publicKey) == 0;
}

} // namespace Signature
