#pragma once

#include <QString>

namespace Platform {

// True for a name that, joined to a folder, stays a file directly inside it on
// every system: not empty, not "." or "..", no separators, drive colons,
// wildcard or control characters, no trailing dot or blank, no device name.
// Both programs check every server-supplied file name with it.
bool isPlainFileName(const QString &name);

} // namespace Platform
