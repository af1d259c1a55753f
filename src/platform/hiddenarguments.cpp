#include "platform/hiddenarguments.h"

#include <cstring>

namespace {

const char kProxyOption[] = "--proxy";

} // namespace

QByteArray HiddenArguments::withoutPassword(const QByteArray &value)
{
    const qsizetype scheme = value.indexOf("://");
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = value.indexOf('/', start);
    if (end < 0)
        end = value.size();
    if (end == start)
        return value;
    // The user part ends at the authority's last "@": a password may hold one itself.
    const qsizetype at = value.lastIndexOf('@', end - 1);
    if (at < start)
        return value;
    const qsizetype colon = value.indexOf(':', start);
    if (colon < 0 || colon > at || colon + 1 == at)
        return value;
    const qsizetype length = at - colon - 1;
    return value.left(colon + 1) + QByteArray(qMin<qsizetype>(length, 3), '*') + value.mid(at);
}

HiddenArguments HiddenArguments::hide(int argc, char **argv)
{
    HiddenArguments hidden;
    const qsizetype optionLength = qsizetype(std::strlen(kProxyOption));
    for (int i = 1; i < argc; ++i) {
        char *value = nullptr;
        if (std::strcmp(argv[i], kProxyOption) == 0 && i + 1 < argc)
            value = argv[++i];
        else if (std::strncmp(argv[i], kProxyOption, size_t(optionLength)) == 0 &&
                 argv[i][optionLength] == '=')
            value = argv[i] + optionLength + 1;
        if (!value)
            continue;
        const QByteArray given(value);
        const QByteArray shown = withoutPassword(given);
        if (shown == given)
            continue;
        // In place: the shown text is never longer; what is left over becomes NULs.
        std::memset(value, 0, size_t(given.size()));
        std::memcpy(value, shown.constData(), size_t(shown.size()));
        hidden.m_values.append({QString::fromLocal8Bit(shown), QString::fromLocal8Bit(given)});
    }
    return hidden;
}

QString HiddenArguments::given(const QString &shown) const
{
    for (auto it = m_values.crbegin(); it != m_values.crend(); ++it) {
        if (it->first == shown)
            return it->second;
    }
    return shown;
}
