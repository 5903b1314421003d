/*
 * Builds the addresses of the version document and the package, and decides which addresses,
 * package file names and versions are acceptable. A launcher name serves twice: resolved against
 * the CDN base it gives the download address, and its last segment gives the local file name to
 * check. Nothing is kept between calls; only the file name check looks at the disk.
 */
#include "ReleaseLocation.h"

#include "platform/ContentAddress.h"
#include "platform/CopyJournal.h"
#include "platform/DecimalText.h"
#include "platform/FileNames.h"
#include "platform/HandOver.h"
#include "platform/Paths.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/QueryText.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrlQuery>

namespace ReleaseLocation {

QUrl versionAddress(const QString &cdnBase, const QString &version, const QString &md5, quint32 utcSeconds)
{
    QUrl url = Platform::launcherVersionDocumentAddress(cdnBase);
    QUrlQuery query;
    Net::addQueryItem(query, QStringLiteral("data"), version);
    Net::addQueryItem(query, QStringLiteral("sign"), md5);
    Net::addQueryItem(query, QStringLiteral("time"), QString::number(utcSeconds));
    url.setQuery(query);
    return url;
}

QUrl packageAddress(const QString &cdnBase, const QString &launcherName, const QString &md5)
{
    // Resolving follows URL rules, so the base needs its trailing slash: x.exe against /a/b/ gives
    // /a/b/x.exe, but against /a/b it gives /a/x.exe.
    QUrl url = QUrl(cdnBase).resolved(QUrl(launcherName));
    QUrlQuery query;
    Net::addQueryItem(query, QStringLiteral("sign"), md5);
    url.setQuery(query);
    return url;
}

bool isFetchableAddress(const QUrl &url)
{
    return Net::isRequestableUrl(url);
}

QString packageFileName(const QString &launcherName)
{
    return Platform::lastPathSegment(launcherName);
}

bool isAcceptedPackageFileName(const QString &fileName, const QString &launcherDir, const QString &launcherExePath)
{
    if (!Platform::isPlainFileName(fileName))
        return false;
    const Qt::CaseSensitivity nameCase = Platform::fileNameCase();
    using namespace Platform::HandOver;
    // These names are refused even while no such file exists yet.
    const QStringList ownFiles = QStringList{QLatin1String(kConfigurationFileName), QLatin1String(kUpdaterLogFileName),
                                             Platform::CopyJournal::fileName(), QFileInfo(launcherExePath).fileName()}
                                 + programs();
    for (const QString &own : ownFiles) {
        if (!own.isEmpty() && fileName.compare(own, nameCase) == 0)
            return false;
    }
    // The package is deleted after use: it must never be a file the folder had.
    const QFileInfo existing(QDir(launcherDir).filePath(fileName));
    // exists() follows links and is false for one whose target is gone; isSymLink() catches that
    // case.
    return !existing.exists() && !existing.isSymLink();
}

bool isHandedOnVersion(const QString &version)
{
    return Platform::readUnsignedDecimal(version);
}

} // namespace ReleaseLocation
