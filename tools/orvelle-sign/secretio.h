#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the signing tool does differently on each system: secret key files that only their
// owner can read, and passwords typed without being shown.
namespace SecretIo {

// Creates `path` only when nothing (not even a link) is there, readable and writable by
// the current user alone (on Windows a protected access list naming only that user), and
// writes `content` to the disk. On failure `error` says why and nothing is left behind.
bool writeOwnerOnly(const QString &path, const QByteArray &content, QString *error);

// Whether standard input is a terminal (a console) where a person types.
bool inputIsTerminal();

// One line typed at the terminal while the characters are not shown, without its line
// end; nothing when the input ended or cannot be read.
std::optional<QByteArray> readHiddenLine(const char *prompt);

} // namespace SecretIo
