#pragma once

#include <QString>

#include <optional>

// Which proxy a run uses: the system's settings, none, or one given by --proxy or
// ORVELLE_PROXY for this run.
namespace ProxySetting {

struct Choice
{
    enum class Kind
    {
        System,
        Direct,
        Http,
        Socks5
    };
    Kind kind = Kind::System;
    QString host;
    quint16 port = 0;
    QString user;     // percent-decoded; empty when none is given
    QString password; // percent-decoded; empty when none is given
};

// "direct" (any case), or "[http|socks5]://[user[:password]@]host:port[/]"; without a
// scheme the proxy is an HTTP proxy. The port must be given. Nothing for anything
// else, so that a mistyped proxy is reported rather than silently not used.
std::optional<Choice> parse(const QString &text);

// The command line's value wins over the environment's; a null or empty value counts as
// not given; neither given: the system's settings.
std::optional<Choice> choose(const QString &commandLine, const QString &environment);

// The address without user name and password, for the log and the window (any address,
// not only a proxy's); also for text that is no valid URL, so a mistyped setting does
// not put its password into the log. An address without them is kept as written.
QString redactedUrl(const QString &url);

} // namespace ProxySetting
