#include "platform/codepage936.h"

#include <iconv.h>

#include <cerrno>

namespace {

// The bytes of the UTF-8 character that `lead` begins.
size_t utf8Length(char lead)
{
    const auto byte = static_cast<unsigned char>(lead);
    return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

QByteArray convert(const char *to, const char *from, const QByteArray &input)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    QByteArray out(input.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(input.constData());
    size_t inLeft = size_t(input.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
            break;
        if (errno == EILSEQ || errno == EINVAL) {
            // An invalid or cut-off sequence, or a character the target has no bytes for:
            // show one replacement mark and go on. UTF-8 (from a QString, always valid) is
            // skipped a whole character at a time.
            const size_t skipped = qstrcmp(from, "UTF-8") == 0 ? utf8Length(*in) : 1;
            in += qMin(skipped, inLeft);
            inLeft -= qMin(skipped, inLeft);
            if (outLeft >= 3 && qstrcmp(to, "UTF-8") == 0) {
                *outPtr++ = char(0xEF);
                *outPtr++ = char(0xBF);
                *outPtr++ = char(0xBD);
                outLeft -= 3;
            } else if (outLeft >= 1) {
                *outPtr++ = '?';
                --outLeft;
            }
        } else {
            break;
        }
    }
    iconv_close(cd);
    out.truncate(int(outPtr - out.data()));
    return out;
}

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

namespace CodePage936 {

// Code page 936 keeps ASCII as it is: most names and every URL need no converter.
QString decode(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(convert("UTF-8", "CP936", bytes));
}

QByteArray encode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (isAscii(utf8))
        return utf8;
    return convert("CP936", "UTF-8", utf8);
}

} // namespace CodePage936
