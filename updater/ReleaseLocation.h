#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Where a launcher release comes from and where its package lands: the
// addresses on the launcher's content server and the package's local name.
namespace ReleaseLocation {

// The version document below the content-server base, with the query "data",
// "sign", "time".
QUrl versionAddress(const QString &cdnBase, const QString &version, const QString &md5, quint32 utcSeconds);

// The package: "launcher_name" resolved against the base as a URL reference,
// with the single query item "sign".
QUrl packageAddress(const QString &cdnBase, const QString &launcherName, const QString &md5);

// Only web addresses are followed; a package from a file: or other scheme
// could read anything the updater (running elevated) can read.
bool isFetchableAddress(const QUrl &url);

// The local file name of the package: the last segment of "launcher_name",
// after its last slash or backslash.
QString packageFileName(const QString &launcherName);

// The server-supplied name becomes a file in the launcher's folder that is
// later deleted and handed to 7-Zip: it must be a plain file name, none of the
// launcher's own files, and no name the folder already holds.
bool isAcceptedPackageFileName(const QString &fileName, const QString &launcherDir, const QString &launcherExePath);

// The version handed to the restarted launcher is its only argument, which its
// web engine would also read as a switch: only an unsigned decimal number that
// the launcher can read (64 bits) is handed on.
bool isHandedOnVersion(const QString &version);

} // namespace ReleaseLocation
