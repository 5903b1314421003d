#pragma once

#include <QString>

namespace Platform {

// The file name of a program: "7z" becomes "7z.exe" on Windows and stays "7z" elsewhere.
QString executableName(const QString &baseName);

// The file-name suffix of programs on this system, with its dot ("" where there is none).
QString executableSuffix();

} // namespace Platform
