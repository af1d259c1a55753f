#include "platform/plaintext.h"

#include <algorithm>

namespace PlainText {

namespace {

bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

qsizetype utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

} // namespace

QString oneLine(const QString &text)
{
    // Nearly every line is already one: it is handed back as it is, without a copy.
    const auto keeps = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x20 && u < 0x7f) || (u >= 0xa0 && !isLineBreak(u) && !isBidiControl(u) &&
                                           c.category() != QChar::Other_Control);
    };
    if (std::all_of(text.cbegin(), text.cend(), keeps))
        return text;
    QString line;
    line.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (isLineBreak(c.unicode())) {
            // CR LF is one break.
            if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
                ++i;
            line.append(QStringLiteral(" / "));
        } else if (c.category() == QChar::Other_Control || isBidiControl(c.unicode())) {
            line.append(u' ');
        } else {
            line.append(c);
        }
    }
    return line;
}

QString bounded(const QString &text, qsizetype maxBytes)
{
    qsizetype total = 0;
    qsizetype keep = -1; // characters (UTF-16 units) kept, once the bound is passed
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text.at(i).unicode();
        qsizetype units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const qsizetype length = utf8Length(c);
        if (keep < 0 && total + length > maxBytes)
            keep = i;
        total += length;
        i += units - 1;
    }
    if (keep < 0)
        return text;
    return text.left(keep) + QStringLiteral("…（已截断，原长 %1 字节）").arg(total);
}

} // namespace PlainText
