/*
 * Hashes a file block by block and compares hexadecimal digests; an empty digest stands for every
 * failure, and the comparison turns it into a mismatch.
 */
#include "platform/FileDigest.h"

#include "platform/Md5.h"

#include <QFile>

namespace Platform {

QByteArray fileMd5Hex(const QString &path, const std::atomic<bool> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    Md5 hash;
    QByteArray block(16384, Qt::Uninitialized);
    while (!file.atEnd()) {
        // Checked before each block of 16384 bytes, so a stop waits for one read at most.
        if (stop && stop->load())
            return QByteArray();
        const qint64 read = file.read(block.data(), block.size());
        // The end was not reached yet, so zero bytes also means failure; a partial digest must not
        // get out.
        if (read <= 0)
            return QByteArray();
        hash.addData(block.constData(), read);
    }
    return hash.result().toHex();
}

bool isSameMd5(const QByteArray &digestHex, const QString &expectedHex)
{
    return !digestHex.isEmpty() && digestHex.toLower() == expectedHex.toUtf8().toLower();
}

bool fileMatchesMd5(const QString &path, const QString &expectedHex)
{
    return isSameMd5(fileMd5Hex(path), expectedHex);
}

} // namespace Platform
