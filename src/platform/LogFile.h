#pragma once

#include <QString>

namespace Platform {

// Where a program's own log lies: beside the running program, or under its
// bare name in the working folder when the program's folder cannot be found
// (the log is still written somewhere rather than lost). Both programs keep
// their diagnostic log there.
QString logFileBesideProgram(const QString &fileName);

} // namespace Platform
