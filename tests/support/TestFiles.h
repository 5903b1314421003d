#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace TestFiles
