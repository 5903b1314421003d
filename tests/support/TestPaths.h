#pragma once

#include <QString>

namespace TestPaths {

// Folder of the built programs (the launcher, the updater, the 7-Zip link).
inline QString binDir() { return QStringLiteral(ZARVEK_BIN_DIR); }
inline QString sourceDir() { return QStringLiteral(ZARVEK_SOURCE_DIR); }

} // namespace TestPaths
