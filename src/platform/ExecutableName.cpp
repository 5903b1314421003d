/*
 * Appends the platform's program suffix, chosen at compile time, to a base name.
 */
#include "platform/ExecutableName.h"

namespace Platform {

QString executableSuffix()
{
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return QString();
#endif
}

QString executableName(const QString &baseName)
{
    return baseName + executableSuffix();
}

} // namespace Platform
