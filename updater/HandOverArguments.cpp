#include "HandOverArguments.h"

#include "platform/HandOver.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Links, "." and ".." resolved as the system resolves them; empty for a path
// that does not exist. A relative path would depend on the working folder.
QString canonicalPath(const QString &path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    return QFileInfo(path).canonicalFilePath();
}

bool isSameFolder(const QString &canonical, const QString &ownCanonical)
{
    return !canonical.isEmpty() && canonical.compare(ownCanonical, Platform::fileNameCase()) == 0;
}

} // namespace

namespace HandOverArguments {

QString refusal(const QStringList &arguments, const QString &ownFolder)
{
    const auto handedOver = Platform::HandOver::UpdaterArguments::fromCommandLine(arguments);
    if (!handedOver)
        return QStringLiteral("expected %1 arguments, got %2")
            .arg(Platform::HandOver::kUpdaterArgumentCount)
            .arg(arguments.size() - 1);

    const QString ownCanonical = canonicalPath(ownFolder);
    if (ownCanonical.isEmpty())
        return QStringLiteral("the updater's own folder \"%1\" cannot be found").arg(ownFolder);

    const QString launcherDir = handedOver->launcherFolder;
    if (!isSameFolder(canonicalPath(launcherDir), ownCanonical))
        return QStringLiteral("the launcher folder \"%1\" is not the updater's own folder \"%2\"")
            .arg(launcherDir, ownCanonical);

    // The folder that holds the program is resolved, not the program itself:
    // whatever the launcher's file is, it is the one this folder holds.
    const QString exePath = handedOver->launcherPath;
    const QFileInfo exe(exePath);
    const QString launcherName = Platform::HandOver::launcherProgram();
    if (QDir::isRelativePath(exePath) || !isSameFolder(canonicalPath(exe.absolutePath()), ownCanonical)
        || exe.fileName().compare(launcherName, Platform::fileNameCase()) != 0)
        return QStringLiteral("the program \"%1\" is not the launcher \"%2\" in the updater's own folder \"%3\"")
            .arg(exePath, launcherName, ownCanonical);

    return QString();
}

} // namespace HandOverArguments
