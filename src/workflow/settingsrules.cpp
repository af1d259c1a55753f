#include "settingsrules.h"

namespace SettingsRules {

QByteArray manifestVersion(const QByteArray &first, const QByteArray &second)
{
    if (!second.isEmpty())
        return first;
    const qsizetype lf = first.indexOf('\n');
    return lf < 0 ? first : first.left(lf);
}

QByteArray settingsFile(const QByteArray &version, const QByteArray &automatic,
                        const QByteArray &listSource)
{
    return version + "\r\n" + automatic + "\r\n" + listSource + "\r\n";
}

bool isAutomatic(const QByteArray &flag)
{
    return flag.contains("yes");
}

std::optional<QByteArray> listAddress(const QByteArray &listSource)
{
    const QByteArrayList pieces = listSource.split('=');
    if (pieces.size() < 2)
        return std::nullopt;
    return pieces.at(1);
}

QByteArrayList splitEntry(const QByteArray &entry)
{
    return entry.split('|');
}

QString displayText(const QString &decoded)
{
    QString shown;
    shown.reserve(decoded.size());
    for (const QChar c : decoded) {
        if (c.category() != QChar::Other_Control)
            shown.append(c);
    }
    return shown;
}

} // namespace SettingsRules
