#include "Utils.h"

#include "platform/FileDigest.h"
#include "platform/Md5.h"
#include "platform/Paths.h"
#include "platform/http/QueryText.h"

#include "BuildSecrets.h"
#include "LauncherConstants.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrlQuery>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Zarvek {

const QByteArray kRequestSignSalt = QByteArray(BuildSecrets::kRequestSignSalt);

} // namespace Zarvek

namespace Utils {

qint64 GetDirectorySize(const QString &path)
{
    qint64 total = 0;
    QDirIterator it(QDir(path), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile())
            total += info.size();
    }
    return total;
}

QByteArray GetMd5Hex(const QByteArray &data)
{
    return Platform::md5Hex(data);
}

QString GetDirectoryPath(const QString &filePath)
{
    if (filePath.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(filePath).absolutePath());
}

bool IsDiskSpaceEnough(qint64 need, const QString &path)
{
    const qint64 available = QStorageInfo(path).bytesAvailable();
    qDebug() << "needSize: " + FormatSize(need, 2) + " ,available: " + FormatSize(available, 2);
    return available >= need;
}

bool IsMd5Match(const QString file, const QString &md5)
{
    const QByteArray digest = Platform::fileMd5Hex(file);
    if (digest.isEmpty()) {
        qDebug() << QStringLiteral("无法打开文件：") + file;
        return false;
    }
    return Platform::isSameMd5(digest, md5);
}

namespace {

constexpr QDir::Filters kEverything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// A link is copied as it reads, so that a relative one still points into the
// moved folder.
bool copyLink(const QString &from, const QFileInfo &info, const QString &to)
{
#ifdef Q_OS_UNIX
    Q_UNUSED(info)
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(from).constData(), target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return false;
    target.truncate(int(length));
    return ::symlink(target.constData(), QFile::encodeName(to).constData()) == 0;
#else
    Q_UNUSED(from)
    return QFile::link(info.symLinkTarget(), to);
#endif
}

// Copies everything below src into the existing folder dst: files with their
// permissions, folders, links as links. False at the first entry that cannot be
// copied (a socket, a device, a full disk).
bool copyTree(const QString &src, const QString &dst)
{
    const QDir source(src);
    const QDir target(dst);
    QDirIterator it(src, kEverything, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QFileInfo info = it.fileInfo();
        const QString to = target.filePath(source.relativeFilePath(from));
        bool copied = false;
        if (Platform::isLink(info))
            copied = copyLink(from, info, to);
        else if (info.isDir())
            copied = QDir().mkdir(to) && QFile::setPermissions(to, info.permissions());
        else if (info.isFile())
            copied = QFile::copy(from, to);
        if (!copied) {
            qDebug() << "cannot copy " + from + " to " + to;
            return false;
        }
    }
    return true;
}

} // namespace

bool MoveDirectoryByCopy(const QString &src, const QString &dst)
{
    const QFileInfo target(dst);
    if (!QFileInfo(src).isDir() || target.exists() || target.isSymLink())
        return false;
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    // Beside the destination, so that it lands there by a rename; removed with
    // whatever it holds when the copy or the rename fails.
    QTemporaryDir staging(QDir(parent).filePath(QLatin1Char('.') + target.fileName() + QStringLiteral("-moving-XXXXXX")));
    if (!staging.isValid() || !QFile::setPermissions(staging.path(), QFileInfo(src).permissions())
        || !copyTree(src, staging.path()) || !QDir().rename(staging.path(), dst)) {
        qDebug() << "move by copy failed, srcPath : " + src + " ,destPath : " + dst;
        return false;
    }
    staging.setAutoRemove(false);
    // The whole copy is in place: whatever of the source cannot be removed is
    // only left over, and the move stands.
    if (!QDir(src).removeRecursively())
        qDebug() << "moved, but the source is not all removed : " + src;
    return true;
}

bool MoveDirectory(const QString &src, const QString &dst)
{
    if (!QFileInfo(src).isDir())
        return false;
    if (Platform::isSameOrInside(dst, src)) {
        qDebug() << "refusing to move a folder into itself, srcPath : " + src + " ,destPath : " + dst;
        return false;
    }
    // Nothing is merged into what the destination holds: only an empty folder
    // gives way.
    const QFileInfo target(dst);
    const bool emptyFolder = target.isDir() && !Platform::isLink(target) && QDir(dst).isEmpty(kEverything);
    if ((target.exists() || target.isSymLink()) && !(emptyFolder && QDir().rmdir(dst))) {
        qDebug() << "refusing to move into an existing destination, srcPath : " + src + " ,destPath : " + dst;
        return false;
    }
    QDir().mkpath(target.absolutePath());
    qDebug() << "srcPath : " + src + " ,destPath : " + dst;

    // On one volume the whole folder moves at once; across volumes it is copied
    // first and takes the destination's name only when complete.
    const bool moved = QDir().rename(src, dst) || MoveDirectoryByCopy(src, dst);
    if (!moved && emptyFolder)
        QDir().mkdir(dst);
    return moved;
}

QString FormatSize(qint64 bytes, int precision)
{
    const qint64 kb = bytes / 1024;
    if (kb < 1)
        return bytes > 0 ? QString::number(bytes) + QStringLiteral(" B") : QStringLiteral("0 B");
    if (kb <= 1024)
        return QString::number(kb) + QStringLiteral(" KB");
    const double mb = static_cast<double>(kb) / 1024;
    if (mb - 1024 > 0.000001)
        return QString::number(mb / 1024, 'f', precision) + QStringLiteral(" GB");
    return QString::number(mb, 'f', precision) + QStringLiteral(" MB");
}

QUrl GetSignedUrl(const QUrl &base, const QMap<QString, QString> &params)
{
    return GetSignedUrl(base, params, QDateTime::currentDateTimeUtc().toTime_t());
}

QUrl GetSignedUrl(const QUrl &base, const QMap<QString, QString> &params, quint32 unixTime)
{
    QString gameId = params.value(Zarvek::kGameId);
    if (gameId.isEmpty())
        gameId = QStringLiteral("12");

    QStringList pairs;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        pairs << it.key() + QLatin1Char('=') + it.value();
    const QString data = pairs.join(QLatin1Char('&'));
    const QString time = QString::number(unixTime);
    const QByteArray sign = GetMd5Hex(data.toUtf8() + time.toLatin1() + Zarvek::kRequestSignSalt);

    QUrlQuery query;
    Net::addQueryItem(query, QStringLiteral("g"), gameId);
    Net::addQueryItem(query, QStringLiteral("data"), data);
    Net::addQueryItem(query, QStringLiteral("sign"), QString::fromLatin1(sign));
    Net::addQueryItem(query, QStringLiteral("time"), time);
    QUrl url(base);
    url.setQuery(query);
    return url;
}

// ---- Kept for the named interface: no caller in this system

void SetAutoStart(const QString &exePath, const bool &on)
{
    QSettings run(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    run.setValue(QFileInfo(exePath).baseName(), on ? QDir::toNativeSeparators(exePath) : QString());
}

} // namespace Utils
