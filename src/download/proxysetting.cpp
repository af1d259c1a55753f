#include "download/proxysetting.h"

#include <QUrl>

namespace ProxySetting {

std::optional<Choice> parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QStringLiteral("direct"), Qt::CaseInsensitive) == 0) {
        Choice choice;
        choice.kind = Choice::Kind::Direct;
        return choice;
    }
    const bool hasScheme = trimmed.contains(QStringLiteral("://"));
    const QUrl url(hasScheme ? trimmed : QStringLiteral("http://") + trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || url.hasQuery() ||
        url.hasFragment() || !(url.path().isEmpty() || url.path() == QStringLiteral("/")))
        return std::nullopt;

    Choice choice;
    if (url.scheme() == QStringLiteral("http"))
        choice.kind = Choice::Kind::Http;
    else if (url.scheme() == QStringLiteral("socks5"))
        choice.kind = Choice::Kind::Socks5;
    else
        return std::nullopt;
    choice.host = url.host();
    choice.port = quint16(url.port());
    choice.user = url.userName(QUrl::FullyDecoded);
    choice.password = url.password(QUrl::FullyDecoded);
    return choice;
}

std::optional<Choice> choose(const QString &commandLine, const QString &environment)
{
    if (!commandLine.isEmpty())
        return parse(commandLine);
    if (!environment.isEmpty())
        return parse(environment);
    return Choice();
}

QString redactedUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // "user:password@host" reads as a URL of scheme "user": only one with a host will do.
    if (parsed.isValid() && !parsed.host().isEmpty())
        return parsed.userInfo().isEmpty() ? url : parsed.toString(QUrl::RemoveUserInfo);
    // Text that is no valid URL may carry a password with "/", "?" or "#" unescaped, so
    // everything up to its last "@" goes, even at the cost of part of a path.
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const qsizetype at = url.lastIndexOf(u'@');
    if (at < start)
        return url;
    return url.left(start) + url.mid(at + 1);
}

} // namespace ProxySetting
