#pragma once

#include "DownloadTask.h"

#include <QByteArray>
#include <QQueue>
#include <QString>

#include <atomic>
#include <functional>

namespace Zarvek {

// A file's MD5 digest as hexadecimal digits; empty when the file cannot be read
// or stop turned true meanwhile.
using FileDigest = std::function<QByteArray(const QString &path, const std::atomic<bool> &stop)>;

// Which files on the disk are the ones the installer expects. Reading whole
// files takes long for a large game, so these run on a worker thread: they
// touch nothing but the files they are given, and end early once stop is true
// (their result is then of no use).
namespace FileChecks {

// The digest the launcher reads files with.
QByteArray systemDigest(const QString &path, const std::atomic<bool> &stop);

// The tasks whose package file still has to be fetched, in queue order: a file
// that is missing, of another size than its task's, or whose digest is not the
// task's. Only a file of its task's size is read for its digest. A file of
// another size is removed: the download would write it again from its first
// byte anyway, and until then it would hold room the space check cannot count
// on (a size grown by a wrong package list can be gigabytes).
QQueue<DownloadTask> packagesToFetch(const QQueue<DownloadTask> &tasks, const FileDigest &digest,
                                     const std::atomic<bool> &stop);

// The game's program in folder: the first file in the folder's listing order
// (unsorted, no sub-folders, hidden files left out) that is a program of this
// system and whose digest is expectedMd5, case ignored. Empty when none is, or
// when expectedMd5 is empty.
QString findGameProgram(const QString &folder, const QString &expectedMd5, const FileDigest &digest,
                        const std::atomic<bool> &stop);

} // namespace FileChecks

} // namespace Zarvek
