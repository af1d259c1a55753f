#include "platform/clientinfo.h"

#include <QSysInfo>
#include <QtGlobal>

namespace {

// A header value keeps to printable ASCII; parentheses would end the comment early.
QByteArray headerSafe(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        out += (u > 0x20 && u < 0x7f && u != '(' && u != ')' && u != ';') ? char(u) : '_';
    }
    return out.isEmpty() ? QByteArrayLiteral("unknown") : out;
}

} // namespace

QString ClientInfo::system()
{
    return QSysInfo::productType() + u' ' + QSysInfo::productVersion();
}

QByteArray ClientInfo::userAgent(const QString &version)
{
    return "Orvelle/" + headerSafe(version) + " (" + headerSafe(QSysInfo::productType()) + ' ' +
           headerSafe(QSysInfo::productVersion()) + "; Qt " +
           headerSafe(QString::fromLatin1(qVersion())) + ')';
}
