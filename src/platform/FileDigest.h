#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

namespace Platform {

// The MD5 digest of a whole file as 32 lower-case hexadecimal digits, read in
// blocks; empty when the file cannot be opened or read to its end. Both
// programs check a file on the disk with it. When stop is given and becomes
// true, the reading ends early with an empty digest: a check of a large file
// that nobody waits for any more need not read it to its end.
QByteArray fileMd5Hex(const QString &path, const std::atomic<bool> *stop = nullptr);

// Whether digestHex, as fileMd5Hex gives it, is the expected hexadecimal
// digest, case ignored. Only an exact digest matches (surrounding blanks do
// not), and an empty digest never does.
bool isSameMd5(const QByteArray &digestHex, const QString &expectedHex);

// fileMd5Hex and isSameMd5 in one: false too for a file that cannot be read.
bool fileMatchesMd5(const QString &path, const QString &expectedHex);

} // namespace Platform
