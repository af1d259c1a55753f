#include "download/transferrules.h"

#include "platform/decimal.h"

#include <algorithm>
#include <limits>

namespace TransferRules {

QString fileNameFromUrl(const QString &url)
{
    return url.mid(url.lastIndexOf(u'/') + 1);
}

QByteArray fileNameFromUrl(const QByteArray &url)
{
    return url.mid(url.lastIndexOf('/') + 1);
}

QString pluginFolder(const QString &programFolder)
{
    return programFolder + QStringLiteral("/Pelmora");
}

QString destinationPath(const QString &programFolder, TransferRole role, const QString &fileName)
{
    switch (role) {
    case TransferRole::Manifest:
        return programFolder + QStringLiteral("/setup.ini");
    case TransferRole::Updater:
        return programFolder + QStringLiteral("/update.exe");
    case TransferRole::List:
        return programFolder + QStringLiteral("/soft.ini");
    case TransferRole::Plugin:
        break;
    }
    return pluginFolder(programFolder) + u'/' + fileName;
}

std::optional<qint64> parseContentLength(const QString &text)
{
    // Anything outside Latin-1 becomes "?", which is no digit.
    const std::optional<quint64> value =
        Decimal::parse(text.toLatin1(), quint64(std::numeric_limits<qint64>::max()));
    return value ? std::optional<qint64>(qint64(*value)) : std::nullopt;
}

ProgressLineFormat::ProgressLineFormat(const QLocale &locale)
    : m_locale(locale), m_decimalPoint(locale.decimalPoint())
{
    for (int digit = 0; digit < 10; ++digit)
        m_digits[digit] = locale.toString(digit);
    m_singleUnits = m_decimalPoint.size() == 1;
    for (const QString &digit : m_digits)
        m_singleUnits = m_singleUnits && digit.size() == 1;
}

QString ProgressLineFormat::line(qint64 position, qint64 total, const QString &currentFile) const
{
    QString out;
    out.reserve(64 + currentFile.size());
    appendMegabytes(out, position);
    out += u" of ";
    appendMegabytes(out, total);
    out += u" finished(MB)  ";
    out += currentFile;
    return out;
}

void ProgressLineFormat::appendMegabytes(QString &out, qint64 bytes) const
{
    if (bytes < 0) {
        QLocale plain = m_locale;
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        out += plain.toString(double(bytes) / (1024.0 * 1024.0), 'f', 3);
        return;
    }
    // Thousandths of a megabyte, rounded half up, in integers: exact at any size.
    qint64 whole = bytes >> 20;
    qint64 thousandths = ((bytes & 0xFFFFF) * 1000 + 0x80000) >> 20;
    if (thousandths == 1000) {
        ++whole;
        thousandths = 0;
    }
    int digits[24];
    int count = 0;
    do {
        digits[count++] = int(whole % 10);
        whole /= 10;
    } while (whole > 0);
    std::reverse(digits, digits + count);
    digits[count++] = -1; // the decimal separator
    digits[count++] = int(thousandths / 100);
    digits[count++] = int(thousandths / 10 % 10);
    digits[count++] = int(thousandths % 10);

    if (m_singleUnits) {
        char16_t text[24];
        for (int i = 0; i < count; ++i)
            text[i] = digits[i] < 0 ? m_decimalPoint.front().unicode()
                                    : m_digits[digits[i]].front().unicode();
        out.append(reinterpret_cast<const QChar *>(text), count);
        return;
    }
    for (int i = 0; i < count; ++i)
        out += digits[i] < 0 ? m_decimalPoint : m_digits[digits[i]];
}

BarScale BarScale::forTotal(qint64 total)
{
    BarScale scale;
    while ((total >> scale.shift) > std::numeric_limits<int>::max())
        ++scale.shift;
    return scale;
}

} // namespace TransferRules
