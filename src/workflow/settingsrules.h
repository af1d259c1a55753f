#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <array>
#include <optional>

// The version manifest and the local settings, kept as the bytes the files hold.
namespace SettingsRules {

// Reads up to values.size() fields into `values`; fields past the end leave their
// slot as it was.
template <std::size_t N> void readFields(const QByteArray &file, std::array<QByteArray, N> &values);

// The manifest's version: with an empty second field, only the text before the first LF
// (a manifest with bare LF line ends reads as one field).
QByteArray manifestVersion(const QByteArray &first, const QByteArray &second);

// The settings file's three lines, each ending in CR LF.
QByteArray settingsFile(const QByteArray &version, const QByteArray &automatic,
                        const QByteArray &listSource);

// Automatic installation: "yes" anywhere in the flag, with case.
bool isAutomatic(const QByteArray &flag);

// The plugin list address: the text between the first and the second "=" of the list
// source; nothing when it holds no "=".
std::optional<QByteArray> listAddress(const QByteArray &listSource);

// A list or done entry split at every "|".
QByteArrayList splitEntry(const QByteArray &entry);

// An integrity pin, "sha256=" and 64 hex digits: the SHA-256 digest it names.
std::optional<QByteArray> sha256Pin(const QByteArray &field);

// A name from the network as the window may show it: no control characters.
QString displayText(const QString &decoded);

} // namespace SettingsRules

#include "workflow/fieldreader.h"

template <std::size_t N>
void SettingsRules::readFields(const QByteArray &file, std::array<QByteArray, N> &values)
{
    FieldReader reader(file);
    for (QByteArray &value : values)
        reader.readInto(value);
}
