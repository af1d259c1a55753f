/*
 * Byte-level rules for the manifest and the settings: choosing the version, building the settings
 * file, reading the automatic flag and the list address, splitting entries, parsing sha256 pins,
 * and stripping control characters for display.
 */
#include "workflow/settingsrules.h"

#include <cctype>

namespace SettingsRules {

QByteArray manifestVersion(const QByteArray &first, const QByteArray &second)
{
    if (!second.isEmpty())
        return first;
    // With first "1.2\n3.0" and an empty second field, lf is 3 and "1.2" is returned.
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
    // "a=b=c" splits into a, b and c and gives "b"; "a=" gives an empty address, since split keeps
    // empty pieces.
    const QByteArrayList pieces = listSource.split('=');
    if (pieces.size() < 2)
        return std::nullopt;
    return pieces.at(1);
}

QByteArrayList splitEntry(const QByteArray &entry)
{
    return entry.split('|');
}

std::optional<QByteArray> sha256Pin(const QByteArray &field)
{
    static const QByteArray prefix = "sha256=";
    // Exactly 7 + 64 = 71 bytes; the result is the 32-byte digest.
    if (!field.startsWith(prefix) || field.size() != prefix.size() + 64)
        return std::nullopt;
    const QByteArray hex = field.mid(prefix.size());
    for (const char c : hex) {
        // The cast keeps bytes above 127 from reaching isxdigit as negative values.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex);
}

QString displayText(const QString &decoded)
{
    QString shown;
    shown.reserve(decoded.size());
    for (const QChar c : decoded) {
        // Only the Other_Control category is dropped; format and other invisible characters stay.
        if (c.category() != QChar::Other_Control)
            shown.append(c);
    }
    return shown;
}

} // namespace SettingsRules
