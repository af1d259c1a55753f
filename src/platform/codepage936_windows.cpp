#include "platform/codepage936.h"

#include <windows.h>

namespace {

constexpr UINT kCodePage = 936;

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// The characters of `bytes`, or nothing when any byte is not valid code page 936.
bool decodeStrictly(const char *bytes, int size, QString &out)
{
    const int n = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(n);
    return MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, size,
                               reinterpret_cast<wchar_t *>(out.data()), n) == n;
}

} // namespace

namespace CodePage936 {

// Without MB_ERR_INVALID_CHARS the system turns a bad byte into a private-use character or
// "?", and a person could not tell it from text: a bad byte shows as U+FFFD, and everything
// valid around it stays, as on every other system.
QString decode(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QString whole;
    if (decodeStrictly(bytes.constData(), int(bytes.size()), whole))
        return whole;

    QString out;
    out.reserve(bytes.size());
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    QString piece;
    while (at < end) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x80) {
            out.append(QLatin1Char(char(byte)));
            ++at;
            continue;
        }
        // A lead byte and the one after it, else a single byte.
        const int length = (IsDBCSLeadByteEx(kCodePage, byte) && end - at >= 2) ? 2 : 1;
        if (decodeStrictly(at, length, piece)) {
            out.append(piece);
            at += length;
        } else {
            out.append(QChar::ReplacementCharacter);
            ++at;
        }
    }
    return out;
}

// A character code page 936 has no byte for becomes "?", never a look-alike.
QByteArray encode(const QString &text)
{
    if (text.isEmpty())
        return {};
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int size = int(text.size());
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, size, nullptr, 0,
                                      nullptr, nullptr);
    QByteArray out(n, '\0');
    WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, size, out.data(), n, nullptr,
                        nullptr);
    return out;
}

} // namespace CodePage936
