#pragma once

#include <QByteArray>

// Detached Ed25519 signatures over downloaded files.
namespace Signature {

// True only when `signatureFileContent` holds one base64 Ed25519 signature of `message`
// made with the secret key belonging to `publicKeyBase64` (32 bytes in base64). Both may
// be surrounded by whitespace; anything else about them that is not exactly that makes
// the answer false.
bool verify(const QByteArray &message, const QByteArray &signatureFileContent,
            const QByteArray &publicKeyBase64);

} // namespace Signature
