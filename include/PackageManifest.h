#pragma once

#include "DownloadTask.h"

#include <QByteArray>
#include <QList>
#include <QQueue>
#include <QString>

namespace Zarvek {

// One file of a published game package, as "Package.json" lists it.
struct SubPackage
{
    QString unpackType;
    QString md5;
    qint64 fileSize = 0;
    QString subPackagePath;
};

// One full package of the game.
struct GamePackage
{
    QString fileListPath;
    qint64 gameVersion = 0;
    qint64 unpackSize = 0;
    QString startupExeMd5;
    QList<SubPackage> subPackageList;
};

// The five addresses of a launcher-configuration reply.
struct ServerAddresses
{
    QString launcherCdnUrl;
    QString gameCdnUrl;
    QString backgroundUrl;
    QString userAgreementUrl;
    QString privacyPolicyUrl;
};

// Reading the publisher's documents: the launcher-configuration reply, the
// package manifest "Package.json" and the launcher version document. Pure
// functions; where a document is refused, the text returned says why, in the
// words of the error report.
namespace PackageManifest {

// The reply's five addresses; false when one is missing, not a string, or not
// an address that may be requested (each is requested or shown).
bool readServerConfig(const QByteArray &reply, ServerAddresses *addresses);

// Every package of "full_package_list", in document order; a text that is not
// JSON gives none. problem, when given and still empty, names the first number
// out of range.
QList<GamePackage> readPackages(const QByteArray &manifest, QString *problem = nullptr);

// The first of the packages with the largest game version; list not empty.
GamePackage latestPackage(const QList<GamePackage> &list);

// One task per file of package, in order: its address below the game content
// server's base, its local file directly in downloadFolder. problem, when given
// and still empty, names the first file refused (an address that is not http
// or https, a local name that is no plain file name or is used twice).
QQueue<DownloadTask> downloadTasks(const GamePackage &package, const QString &gameCdnBase,
                                   const QString &downloadFolder, QString *problem = nullptr);

// The newest package of a manifest and its tasks, all checked (numbers in
// range, files accepted, sizes that add up). Empty on success; otherwise why
// the manifest is refused, and package and tasks are left as they were.
QString readLatestPackage(const QByteArray &manifest, const QString &gameCdnBase, const QString &downloadFolder,
                          GamePackage *package, QQueue<DownloadTask> *tasks);

// The largest "game_version" of a manifest, nothing else read. Empty on
// success; otherwise why not, and version is left as it was.
QString readNewestGameVersion(const QByteArray &manifest, qint64 *version);

// "packageVersion" of the launcher version document as text: a string
// unchanged, a number in its text form; empty when missing or not JSON.
QString readLauncherVersion(const QByteArray &versionDocument);

// What an error report says of a refused document: its size, why it was
// refused (where the JSON breaks, or problem) and its first bytes. Never the
// whole document: a report travels in a request's address, which servers cap
// at a few kilobytes.
QString documentSummary(const QByteArray &document, const QString &problem);

} // namespace PackageManifest

} // namespace Zarvek
