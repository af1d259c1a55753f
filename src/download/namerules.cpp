#include "download/namerules.h"

#include <QDir>
#include <QStringView>

namespace NameRules {

namespace {

bool isForbiddenChar(QChar c)
{
    switch (c.unicode()) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'/':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return c.category() == QChar::Other_Control;
    }
}

// A lone surrogate has no encoding on disk, so the name written would differ from the
// name checked.
bool hasLoneSurrogate(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name.at(i + 1).isLowSurrogate())
                return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// Windows opens the device for its reserved names whatever follows the first dot, and
// ignores spaces before that dot.
bool isDeviceName(const QString &name)
{
    QStringView stem(name);
    const qsizetype dot = stem.indexOf(u'.');
    if (dot >= 0)
        stem = stem.left(dot);
    while (stem.endsWith(u' '))
        stem.chop(1);

    static const char16_t *const kDevices[] = {u"CON", u"PRN",    u"AUX",
                                               u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t *device : kDevices) {
        if (stem.compare(QStringView(device), Qt::CaseInsensitive) == 0)
            return true;
    }
    if (stem.size() != 4)
        return false;
    const QStringView prefix = stem.left(3);
    if (prefix.compare(u"COM", Qt::CaseInsensitive) != 0 &&
        prefix.compare(u"LPT", Qt::CaseInsensitive) != 0)
        return false;
    // Windows also takes the superscript digits one to three as port numbers.
    const char16_t digit = stem.at(3).unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
}

} // namespace

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name.endsWith(u'.') || name.endsWith(u' '))
        return false;
    for (const QChar c : name) {
        if (isForbiddenChar(c))
            return false;
    }
    return !hasLoneSurrogate(name) && !isDeviceName(name);
}

bool liesDirectlyIn(const QString &folder, const QString &path)
{
    // Opening a path stops at its first NUL, so what would be opened is not what is
    // checked here.
    if (folder.contains(QChar(0)) || path.contains(QChar(0)))
        return false;
    if (!QDir::isAbsolutePath(folder) || !QDir::isAbsolutePath(path))
        return false;
    const QString cleaned = QDir::cleanPath(path);
    const QString name = cleaned.mid(cleaned.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return cleaned == QDir::cleanPath(folder + u'/' + name);
}

} // namespace NameRules
