/*
 * Decides from a 200 answer's raw Content-Length text, the transfer's role and any local copy
 * whether to fetch the body, keep the copy, pass the file over or fail. readsToEnd picks the
 * settings-like files that need no length. The other files must announce at least five characters
 * of length.
 */
#include "download/headerdecision.h"

#include "download/transferrules.h"

namespace {

// A failing decision carries no total. The raw header text goes into detail, so BadContentLength
// can show what the server sent.
HeaderDecision fail(FailureKind kind, const QString &detail = {})
{
    return {HeaderDecision::Action::Fail, std::nullopt, Failure::of(kind, {}, detail)};
}

} // namespace

bool readsToEnd(TransferRole role, const QString &fileName)
{
    // The match is case-sensitive and may fall anywhere in the name, so "a.ini.bak" counts and
    // "A.INI" does not.
    return role == TransferRole::Manifest || role == TransferRole::List ||
           (role == TransferRole::Plugin && fileName.contains(u".ini"));
}

HeaderDecision decideOnHeaders(const HeaderFacts &facts)
{
    using Action = HeaderDecision::Action;
    const QString &text = facts.contentLength;
    const std::optional<qint64> length = TransferRules::parseContentLength(text);

    if (readsToEnd(facts.role, facts.fileName)) {
        // A missing header still fetches, with no total. Only text that is present but unparsable
        // fails.
        if (!text.isEmpty() && !length)
            return fail(FailureKind::BadContentLength, text);
        return {Action::Fetch, length, std::nullopt};
    }

    if (text.isEmpty())
        return fail(FailureKind::NoContentLength);
    // "9999" has four characters, so it is passed over with BelowLengthRule, while "10000" goes on
    // to be checked.
    if (text.size() < 5) {
        // The length rule passes over anything announced with fewer than five characters.
        if (!length)
            return fail(FailureKind::BadContentLength, text);
        return {Action::PassOver, length, Failure::of(FailureKind::BelowLengthRule, {}, text)};
    }
    if (!length)
        return fail(FailureKind::BadContentLength, text);
    // Only plugins are ever kept. Any other role is fetched again even when the local copy has the
    // same length.
    if (facts.role == TransferRole::Plugin && facts.localSize && *facts.localSize == *length)
        return {Action::KeepPresent, length, std::nullopt};
    return {Action::Fetch, length, std::nullopt};
}
