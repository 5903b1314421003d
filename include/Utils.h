#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

// The launcher's free functions for files, folders, disk space, digests, byte
// counts and signed request addresses. None keeps state; all are thread-safe.
namespace Utils {

qint64 GetDirectorySize(const QString &path);
QByteArray GetMd5Hex(const QByteArray &data);
QString GetDirectoryPath(const QString &filePath);
bool IsDiskSpaceEnough(qint64 need, const QString &path);
bool IsMd5Match(const QString file, const QString &md5);
// Moves the folder src, with everything below it, to dst, all or nothing: by a
// rename on one volume, otherwise by MoveDirectoryByCopy. Refuses a dst that
// exists (an empty folder excepted) or that is src itself or lies inside it.
bool MoveDirectory(const QString &src, const QString &dst);
// The move across volumes: copies src into a staging folder beside dst, renames
// that to dst once complete, then removes src. Any failure before the rename
// removes the staging folder and leaves src as it was. dst must not exist.
bool MoveDirectoryByCopy(const QString &src, const QString &dst);
QString FormatSize(qint64 bytes, int precision);

// A copy of base with the query items "g", "data", "sign" and "time" that the
// publisher's services check, written by Net::addQueryItem ("+" stays as it
// is). The second form signs for a given clock reading.
QUrl GetSignedUrl(const QUrl &base, const QMap<QString, QString> &params);
QUrl GetSignedUrl(const QUrl &base, const QMap<QString, QString> &params, quint32 unixTime);

// ---- Kept for the named interface: no caller in this system.
void SetAutoStart(const QString &exePath, const bool &on);

} // namespace Utils

namespace Zarvek {

// The shared secret of the request signatures, from the build's secrets; its
// value is compiled into the foundation alone.
extern const QByteArray kRequestSignSalt;

} // namespace Zarvek
