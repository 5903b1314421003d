#pragma once

#include <QString>

class QFileInfo;

namespace Platform {

// How this system compares file names: ignoring case on Windows only.
Qt::CaseSensitivity fileNameCase();

// Whether path is root itself or lies below it, links resolved up to the deepest
// folder that exists, so a link cannot hide the nesting, not even when the path
// itself does not exist yet.
bool isSameOrInside(const QString &path, const QString &root);

// A symbolic link, or a junction on Windows: the copy never follows one.
bool isLink(const QFileInfo &info);

} // namespace Platform
