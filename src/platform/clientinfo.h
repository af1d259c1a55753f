#pragma once

#include <QByteArray>
#include <QString>

// How the program names itself and the system it runs on: to servers and in the log.
namespace ClientInfo {

// The operating system and its version ("windows 10", "debian 12").
QString system();

// "Orvelle/<version> (<system> <version>; Qt <version>)", in printable ASCII.
QByteArray userAgent(const QString &version);

} // namespace ClientInfo
