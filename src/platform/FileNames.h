#pragma once

#include <QString>

namespace Platform {

// True for a name that, joined to a folder, stays a file directly inside it on
// every system: not empty, not "." or "..", no separators, drive colons,
// wildcard or control characters, no trailing dot or blank, no device name.
// Both programs check every server-supplied file name with it.
bool isPlainFileName(const QString &name);

// The part of a path after its last "/" or "\" (the whole path when it has
// neither): the local name of a file that a server names with its folders.
QString lastPathSegment(const QString &path);

// Whether name is what a save of the file targetName through QSaveFile leaves
// beside it when the process is killed before the rename (where the file system
// cannot keep the new file unnamed): targetName, a dot and six letters or
// digits. Six lower-case letters read as a word ("backup"), likelier someone's
// own file, and are left alone.
bool isSaveLeftover(const QString &name, const QString &targetName);

} // namespace Platform
