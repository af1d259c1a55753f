/*
 * Checks a downloaded manifest body in a fixed order and stops at the first problem it finds: an
 * empty body, one over kManifestLimit, markup, and then the version read through SettingsRules
 * from the body's first two fields. problemText turns each of the six problems into the sentence
 * the window shows.
 */
#include "workflow/manifestrules.h"

#include "workflow/settingsrules.h"

#include <array>

namespace ManifestRules {

namespace {

bool isPrintableVersionByte(char c)
{
    // Space counts as printable. Tab, DEL and every byte from 0x80 up fail this test, whether char
    // is signed (those bytes are negative) or unsigned (they are above 0x7E).
    return c >= 0x20 && c <= 0x7E && c != '<' && c != '>';
}

// Markup starts with "<", after any white space and a UTF-8 byte order mark.
bool looksLikeMarkup(const QByteArray &body)
{
    // The mark is dropped before trimming, so a body of mark, two spaces and "<html>" is still
    // taken for a web page.
    QByteArray rest = body;
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.mid(3);
    return rest.trimmed().startsWith('<');
}

} // namespace

std::optional<ManifestProblem> checkVersion(const QByteArray &version)
{
    // The trim is only for this test. Leading and trailing spaces stay in the version and count
    // toward kVersionLimit, so " 1.0 " passes as five bytes.
    if (version.trimmed().isEmpty())
        return ManifestProblem::VersionEmpty;
    if (version.size() > kVersionLimit)
        return ManifestProblem::VersionTooLong;
    for (const char c : version) {
        if (!isPrintableVersionByte(c))
            return ManifestProblem::VersionNotPrintable;
    }
    return std::nullopt;
}

std::optional<ManifestProblem> checkManifest(const QByteArray &body)
{
    if (body.isEmpty())
        return ManifestProblem::Empty;
    if (body.size() > kManifestLimit)
        return ManifestProblem::TooLarge;
    if (looksLikeMarkup(body))
        return ManifestProblem::WebPage;
    std::array<QByteArray, 2> fields;
    SettingsRules::readFields(body, fields);
    return checkVersion(SettingsRules::manifestVersion(fields[0], fields[1]));
}

QString problemText(ManifestProblem problem)
{
    switch (problem) {
    case ManifestProblem::Empty:
        return QStringLiteral(u"版本清单是空的");
    case ManifestProblem::TooLarge:
        return QStringLiteral(u"版本清单过大");
    case ManifestProblem::WebPage:
        return QStringLiteral(u"服务器返回的是网页，不是版本清单");
    case ManifestProblem::VersionEmpty:
        return QStringLiteral(u"版本清单中没有版本号");
    case ManifestProblem::VersionTooLong:
        return QStringLiteral(u"版本清单中的版本号过长");
    case ManifestProblem::VersionNotPrintable:
        return QStringLiteral(u"版本清单中的版本号含有无效字符");
    }
    // Reached only for a value outside the enumerators, which gets an empty text.
    return QString();
}

} // namespace ManifestRules
