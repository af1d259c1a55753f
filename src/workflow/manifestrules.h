#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What makes a downloaded manifest a manifest, and how large the downloaded settings
// files may grow.
namespace ManifestRules {

// Bounds for the bodies while they arrive: a manifest is a few short lines and a list a
// line per plugin, so anything larger is not what was asked for.
constexpr qint64 kManifestLimit = 64 * 1024;
constexpr qint64 kListLimit = 4 * 1024 * 1024;
// The version is written back as the first line of the settings file.
constexpr qsizetype kVersionLimit = 64;

enum class ManifestProblem
{
    Empty,
    TooLarge,
    WebPage,
    VersionEmpty,
    VersionTooLong,
    VersionNotPrintable,
};

// The version must be 1 to 64 bytes of printable ASCII (space included, but not only
// spaces), without "<" or ">". It is compared byte for byte with the installed version
// and stored in a code page 936 file: bytes outside ASCII would mean different things
// in different code pages and could never compare equal to what was stored.
std::optional<ManifestProblem> checkVersion(const QByteArray &version);

// The whole manifest body: not empty, within kManifestLimit, not a web page (such as a
// captive portal's, sent with status 200), and its version, read as the run reads it,
// passes checkVersion().
std::optional<ManifestProblem> checkManifest(const QByteArray &body);

// The reason as the window shows it.
QString problemText(ManifestProblem problem);

} // namespace ManifestRules
