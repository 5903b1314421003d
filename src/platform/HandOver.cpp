/*
 * Builds the program names and the argument list that pass between launcher and updater. The
 * arguments make a round trip: forLauncherIn fills the struct, toArguments flattens it and
 * fromCommandLine reads it back, so all three must keep the same order.
 */
#include "platform/HandOver.h"

#include "platform/ExecutableName.h"

namespace Platform::HandOver {

QString launcherProgram()
{
    return executableName(QStringLiteral("ZarvekLauncher"));
}

QString updaterProgram()
{
    return executableName(QStringLiteral("Upvane"));
}

QString updaterCopyProgram()
{
    return executableName(QStringLiteral("Upvane_temp"));
}

QString unpackerProgram()
{
    return executableName(QStringLiteral("7z"));
}

QStringList programs()
{
    return {launcherProgram(), updaterProgram(), updaterCopyProgram(), unpackerProgram()};
}

UpdaterArguments UpdaterArguments::forLauncherIn(const QString &folder, const QString &version,
                                                 const QString &contentServer)
{
    // Values are assigned by position, so this list must follow the order of the struct's fields.
    return {version, contentServer, folder, folder + QLatin1Char('/') + launcherProgram()};
}

std::optional<UpdaterArguments> UpdaterArguments::fromCommandLine(const QStringList &arguments)
{
    // The program path comes first, so four arguments make a list of five, read from index 1.
    if (arguments.size() != kUpdaterArgumentCount + 1)
        return std::nullopt;
    return UpdaterArguments{arguments.at(1), arguments.at(2), arguments.at(3), arguments.at(4)};
}

QStringList UpdaterArguments::toArguments() const
{
    return {version, contentServer, launcherFolder, launcherPath};
}

} // namespace Platform::HandOver
