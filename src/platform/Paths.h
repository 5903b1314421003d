#pragma once

#include <QString>

namespace Platform {

// How this system compares file names: ignoring case on Windows only.
Qt::CaseSensitivity fileNameCase();

// Whether path is root itself or lies below it, links resolved where the
// folders exist, so a link cannot hide the nesting.
bool isSameOrInside(const QString &path, const QString &root);

} // namespace Platform
