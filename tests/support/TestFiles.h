#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace TestFiles {

// size pseudo-random bytes, the same for the same seed.
QByteArray randomBytes(qint64 size, quint32 seed = 1);

// Writes the bytes randomBytes(size, seed) would give to path, in chunks (fit
// for files of hundreds of megabytes), and returns their MD5 digest in
// lower-case hexadecimal; empty when the file cannot be written.
QByteArray writeRandomFile(const QString &path, qint64 size, quint32 seed = 1);

// The MD5 digest of a file in lower-case hexadecimal; empty when it cannot be read.
QByteArray md5OfFile(const QString &path);

// A whole file; empty when it cannot be read.
QByteArray readFile(const QString &path);

// Writes the bytes as the whole file, making its folder first; false when it cannot.
bool writeFile(const QString &path, const QByteArray &bytes);

// The files below folder, hidden ones included, by their paths relative to it,
// each as read gives it (its content, or its digest for a large game); the
// relative paths in skip are left out.
using FileReader = std::function<QByteArray(const QString &path)>;
QMap<QString, QByteArray> filesBelow(const QString &folder, const FileReader &read = &readFile,
                                     const QStringList &skip = {});

// The processes running now, as /proc lists them (none where there is no /proc).
QList<qint64> runningProcessIds();

} // namespace TestFiles
