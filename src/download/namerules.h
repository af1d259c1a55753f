#pragma once

#include <QString>

// What a name from the network must look like before it becomes a file on this machine.
// The rule is the same on every platform, so a list that works on one works on all.
namespace NameRules {

// A single file name that every platform stores under exactly that name: not empty,
// no folder part, no drive or stream part, no control characters, none of the
// characters Windows refuses, no device name, no trailing dot or space.
bool isPlainFileName(const QString &name);

// True when `path`, cleaned, names an entry directly inside `folder` (cleaned too).
// Both must be absolute.
bool liesDirectlyIn(const QString &folder, const QString &path);

} // namespace NameRules
