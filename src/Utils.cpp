#include "Utils.h"

#include "platform/Paths.h"

#include "LauncherConstants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>
#include <QStringList>
#include <QUrlQuery>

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
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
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
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        qDebug() << QStringLiteral("无法打开文件：") + file;
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(16384, Qt::Uninitialized);
    while (!input.atEnd()) {
        const qint64 read = input.read(block.data(), block.size());
        if (read <= 0)
            return false;
        hash.addData(block.constData(), static_cast<int>(read));
    }
    return hash.result().toHex().toLower() == md5.toUtf8().toLower();
}

bool IsSameOrInside(const QString &path, const QString &root)
{
    return Platform::isSameOrInside(path, root);
}

bool MoveDirectory(const QString &src, const QString &dst)
{
    if (!QFileInfo(src).isDir())
        return false;
    if (IsSameOrInside(dst, src)) {
        qDebug() << "refusing to move a folder into itself, srcPath : " + src + " ,destPath : " + dst;
        return false;
    }
    QDir().mkpath(dst);
    qDebug() << "srcPath : " + src + " ,destPath : " + dst;

    const QString sep = QDir::separator();
    const QDir source(src);
    for (const QString &name : source.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort)) {
        const QString from = src + sep + name;
        if (!QFile::copy(from, dst + sep + name))
            return false;
        QFile::remove(from);
    }
    for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort)) {
        if (!MoveDirectory(src + sep + name, dst + sep + name))
            return false;
    }
    return QDir().rmdir(src);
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

void SetAutoStart(const QString &exePath, const bool &on)
{
    QSettings run(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    run.setValue(QFileInfo(exePath).baseName(), on ? QDir::toNativeSeparators(exePath) : QString());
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
    query.addQueryItem(QStringLiteral("g"), gameId);
    query.addQueryItem(QStringLiteral("data"), data);
    query.addQueryItem(QStringLiteral("sign"), QString::fromLatin1(sign));
    query.addQueryItem(QStringLiteral("time"), time);
    QUrl url(base);
    url.setQuery(query);
    return url;
}

} // namespace Utils
