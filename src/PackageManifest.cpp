/*
 * Turns the JSON documents the launcher receives into checked values: server addresses, game
 * packages, the download queue and version numbers. Parsing is lenient, since missing members
 * become null texts or zeros, while numbers out of range, unusable addresses and bad file names
 * are noted as a problem. The building steps carry on after a problem, and readLatestPackage,
 * which chains them, hands out its results only when none was noted. The functions share no state;
 * the problem text travels through a pointer, and an empty text means success.
 */
#include "PackageManifest.h"

#include "ReportTexts.h"
#include "platform/ContentAddress.h"
#include "platform/FileNames.h"
#include "platform/http/HttpRequest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <limits>

namespace Zarvek {

namespace PackageManifest {

namespace {

// A JSON number as a non-negative 64-bit integer, truncated toward zero. A
// missing member or one of another type reads as 0; a negative number, or one
// too large for qint64, sets ok to false.
qint64 readCount(const QJsonValue &value, bool *ok)
{
    *ok = true;
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // 2^63 is the first double that no longer fits; converting it is undefined.
    constexpr double kLimit = 9223372036854775808.0;
    // The sign is tested before truncation, so -0.5 fails rather than becoming 0, while 12.9
    // passes and reads as 12.
    if (!std::isfinite(number) || number < 0 || number >= kLimit) {
        *ok = false;
        return 0;
    }
    return static_cast<qint64>(number);
}

// a + b, or false when the sum leaves qint64.
bool addCounts(qint64 a, qint64 b, qint64 *sum)
{
    // Subtracting from the maximum keeps the test itself from overflowing, which is why b must be
    // known to be non-negative first. On failure the sum keeps its old value.
    if (a < 0 || b < 0 || a > std::numeric_limits<qint64>::max() - b)
        return false;
    *sum = a + b;
    return true;
}

// A member that is missing or of another type reads as the null text.
QString text(const QJsonObject &object, const char *member)
{
    const QJsonValue value = object.value(QLatin1String(member));
    return value.isString() ? value.toString() : QString();
}

// Keeps the first problem of a document: the one the report names.
void note(QString *problem, const QString &why)
{
    // A caller that does not want the reason may pass null.
    if (problem && problem->isEmpty())
        *problem = why;
}

// An out-of-range number comes back as 0, the same as a missing one; only the noted problem tells
// them apart.
qint64 count(const QJsonObject &object, const char *member, QString *problem)
{
    bool ok = true;
    const QJsonValue value = object.value(QLatin1String(member));
    const qint64 number = readCount(value, &ok);
    if (!ok)
        note(problem, QStringLiteral("%1 out of range: %2").arg(QLatin1String(member), QString::number(value.toDouble())));
    return number;
}

// Every step of the chain yields an empty value on a mismatch, so text that is not JSON, a root
// that is no object and a missing list all end as an empty array.
QJsonArray packageList(const QByteArray &manifest)
{
    return QJsonDocument::fromJson(manifest).object().value(QStringLiteral("full_package_list")).toArray();
}

} // namespace

// All or nothing: on false the caller's addresses are untouched.
bool readServerConfig(const QByteArray &reply, ServerAddresses *addresses)
{
    const QJsonObject root = QJsonDocument::fromJson(reply).object().value(QStringLiteral("data")).toObject();
    auto address = [&root](const char *parent, const char *member) {
        return text(root.value(QLatin1String(parent)).toObject(), member);
    };
    // The values are positional, so their order must follow the members of ServerAddresses.
    const ServerAddresses read{address("launcher", "launcher_cdn_url"), address("game", "game_cdn_url"),
                               address("channel", "background_url"), address("channel", "user_agreement_url"),
                               address("channel", "privacy_policy_url")};
    // Every member is an address the launcher requests or shows: an empty one,
    // or one that is not http(s), makes the reply invalid as a whole.
    for (const QString &value : {read.launcherCdnUrl, read.gameCdnUrl, read.backgroundUrl, read.userAgreementUrl,
                                 read.privacyPolicyUrl}) {
        // Strict mode rejects a malformed address instead of repairing it.
        if (!Net::isRequestableUrl(QUrl(value, QUrl::StrictMode)))
            return false;
    }
    *addresses = read;
    return true;
}

// Reads on after a problem, so the list can hold zeros in place of bad numbers. A bad number in an
// older package is noted too, and makes readLatestPackage refuse the whole manifest.
QList<GamePackage> readPackages(const QByteArray &manifest, QString *problem)
{
    QList<GamePackage> list;
    for (const QJsonValue &packageValue : packageList(manifest)) {
        const QJsonObject object = packageValue.toObject();
        GamePackage package;
        package.fileListPath = text(object, "file_list_path");
        package.unpackSize = count(object, "unpack_size", problem);
        package.gameVersion = count(object, "game_version", problem);
        package.startupExeMd5 = text(object, "startup_exe_md5");
        for (const QJsonValue &fileValue : object.value(QStringLiteral("sub_package_list")).toArray()) {
            const QJsonObject file = fileValue.toObject();
            SubPackage sub;
            sub.unpackType = text(file, "unpack_type");
            sub.md5 = text(file, "md5");
            sub.fileSize = count(file, "file_size", problem);
            sub.subPackagePath = text(file, "sub_package_path");
            package.subPackageList.append(sub);
        }
        list.append(package);
    }
    return list;
}

// The list must not be empty, because first() needs an element. On equal versions the earlier
// entry wins: of 5, 7, 7 the second is returned.
GamePackage latestPackage(const QList<GamePackage> &list)
{
    GamePackage latest = list.first();
    for (const GamePackage &package : list) {
        if (package.gameVersion > latest.gameVersion)
            latest = package;
    }
    return latest;
}

// A task is queued even when its address or name was noted as a problem, so the queue may be used
// only after the problem text is found empty.
QQueue<DownloadTask> downloadTasks(const GamePackage &package, const QString &gameCdnBase,
                                   const QString &downloadFolder, QString *problem)
{
    QQueue<DownloadTask> tasks;
    QSet<QString> names;
    for (const SubPackage &sub : package.subPackageList) {
        DownloadTask task;
        const QUrl url = Platform::contentAddress(gameCdnBase, sub.subPackagePath);
        if (!Net::isRequestableUrl(url))
            note(problem, QStringLiteral("package address is not http or https: ") + url.toString());
        task.url = url.toString();
        task.size = sub.fileSize;
        task.unpackType = sub.unpackType;
        task.md5 = sub.md5;
        const QString name = Platform::lastPathSegment(sub.subPackagePath);
        if (!Platform::isPlainFileName(name))
            note(problem, QStringLiteral("package file name is not a plain file name: %1").arg(name));
        // One local file per task: names that differ only in case are one file on Windows.
        const QString key = name.toCaseFolded();
        // "Data.zip" and "data.zip" both have the key "data.zip", so the second is noted;
        // otherwise two downloads would write to one file.
        if (names.contains(key))
            note(problem, QStringLiteral("package file name used twice: %1").arg(name));
        names.insert(key);
        task.filePath = QDir(downloadFolder).filePath(name);
        tasks.enqueue(task);
    }
    return tasks;
}

// Returns the problem, or an empty text on success; package and tasks are written only then. The
// empty list is tested first, so an unparsable manifest is reported as an empty list.
QString readLatestPackage(const QByteArray &manifest, const QString &gameCdnBase, const QString &downloadFolder,
                          GamePackage *package, QQueue<DownloadTask> *tasks)
{
    QString problem;
    const QList<GamePackage> list = readPackages(manifest, &problem);
    if (list.isEmpty())
        return QString::fromLatin1(ReportText::kFullPackageListEmpty);
    if (!problem.isEmpty())
        return problem;

    const GamePackage latest = latestPackage(list);
    const QQueue<DownloadTask> built = downloadTasks(latest, gameCdnBase, downloadFolder, &problem);
    // The sum is only a check and is not handed out: the unpacked size and all package files
    // together must fit in qint64, so that later sums of them cannot overflow.
    qint64 total = latest.unpackSize;
    for (const DownloadTask &task : built) {
        if (!addCounts(total, task.size, &total))
            note(&problem, QStringLiteral("package sizes add up beyond the largest file size"));
    }
    if (!problem.isEmpty())
        return problem;
    *package = latest;
    *tasks = built;
    return QString();
}

// Looks at the version numbers alone, so a bad size or path does not fail it. A package without a
// version counts as 0, and on a problem the caller's version stays unchanged.
QString readNewestGameVersion(const QByteArray &manifest, qint64 *version)
{
    const QJsonArray packages = packageList(manifest);
    if (packages.isEmpty())
        return QString::fromLatin1(ReportText::kFullPackageListEmpty);
    qint64 newest = 0;
    for (const QJsonValue &package : packages) {
        QString problem;
        newest = qMax(newest, count(package.toObject(), "game_version", &problem));
        if (!problem.isEmpty())
            return problem;
    }
    *version = newest;
    return QString();
}

// Going through QVariant accepts a number as well as a string: 12 and "12" both give "12". A
// missing member gives an empty text.
QString readLauncherVersion(const QByteArray &versionDocument)
{
    return QJsonDocument::fromJson(versionDocument).object().value(QStringLiteral("packageVersion")).toVariant().toString();
}

// The given problem appears only if the document parses; otherwise the parser's own reason
// replaces it.
QString documentSummary(const QByteArray &document, const QString &problem)
{
    // Enough to recognise what came instead (an error page, a cut document).
    constexpr int kFirstBytes = 200;
    QJsonParseError parse{};
    QJsonDocument::fromJson(document, &parse);
    const QString why = parse.error == QJsonParseError::NoError
                            ? problem
                            : QStringLiteral("not JSON at offset %1: %2").arg(parse.offset).arg(parse.errorString());
    // The cut counts bytes, not characters, so a multi-byte character at the edge may end as a
    // replacement mark.
    QString start = QString::fromUtf8(document.left(kFirstBytes));
    if (document.size() > kFirstBytes)
        start += QStringLiteral("...");
    // Both texts go in with one arg call: chained calls would treat a "%3" inside the first as a
    // place to fill.
    return QStringLiteral("%1 bytes, %2, starts: %3").arg(document.size()).arg(why, start);
}

} // namespace PackageManifest

} // namespace Zarvek
