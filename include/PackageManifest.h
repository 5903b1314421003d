#pragma once

#include <QJsonValue>
#include <QList>
#include <QUrl>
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

// Checks for what the content server sends: numbers that must fit a file size or
// a version, names that become local files and addresses that are fetched.
namespace ManifestRules {

// A JSON number as a non-negative 64-bit integer, truncated toward zero. A
// missing member or one of another type reads as 0; a negative number, or one
// too large for qint64, sets ok to false.
qint64 readCount(const QJsonValue &value, bool *ok);

// The part of a server path after its last "/" or "\".
QString lastSegment(const QString &path);

// True for an absolute http or https address with a host.
bool isFetchableUrl(const QUrl &url);

// a + b, or false when the sum leaves qint64.
bool addCounts(qint64 a, qint64 b, qint64 *sum);

} // namespace ManifestRules

} // namespace Zarvek
