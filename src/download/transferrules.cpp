#include "transferrules.h"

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

QString destinationPath(const QString &programFolder, const QString &fileName)
{
    const bool programFile = fileName.contains(u"setup.ini") || fileName.contains(u"update.exe")
                             || fileName.contains(u"soft.ini");
    return (programFile ? programFolder : pluginFolder(programFolder)) + u'/' + fileName;
}

std::optional<qint64> parseContentLength(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        const int digit = c.unicode() - u'0';
        if (digit < 0 || digit > 9 || value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QString progressLine(qint64 position, qint64 total, const QString &currentFile,
                     const QLocale &locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    constexpr double megabyte = 1024.0 * 1024.0;
    return plain.toString(double(position) / megabyte, 'f', 3) + QStringLiteral(" of ")
           + plain.toString(double(total) / megabyte, 'f', 3) + QStringLiteral(" finished(MB)  ") + currentFile;
}

BarScale BarScale::forTotal(qint64 total)
{
    BarScale scale;
    while ((total >> scale.shift) > std::numeric_limits<int>::max())
        ++scale.shift;
    return scale;
}

} // namespace TransferRules
