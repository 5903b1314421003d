/*
 * Makes repeatable test data and reads files back for comparison. ByteStream turns a seed into
 * bytes, which randomBytes() returns in memory and writeRandomFile() streams to disk while hashing
 * them. filesBelow() maps a folder tree to contents or digests through the reader it is given, so
 * two trees can be compared as maps. Failures come back as empty results or false.
 */
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace TestFiles {

namespace {

constexpr qint64 kChunk = 1024 * 1024;

// xorshift64*: fast and repeatable, nothing more is asked of it.
class ByteStream
{
public:
    explicit ByteStream(quint32 seed)
        : m_state(0x9E3779B97F4A7C15ull ^ (quint64(seed) << 1 | 1))
    {
    }

    void fill(char *out, qint64 size)
    {
        for (qint64 i = 0; i < size; ++i) {
            // Unused bytes of a word carry over to the next call, so filling in chunks yields the
            // same sequence as one large fill.
            if (m_left == 0) {
                m_state ^= m_state >> 12;
                m_state ^= m_state << 25;
                m_state ^= m_state >> 27;
                m_word = m_state * 0x2545F4914F6CDD1Dull;
                m_left = 8;
            }
            // Taking the low byte first by shifting makes the bytes independent of the machine's
            // byte order.
            out[i] = char(m_word & 0xFF);
            m_word >>= 8;
            --m_left;
        }
    }

private:
    quint64 m_state;
    quint64 m_word = 0;
    int m_left = 0;
};

} // namespace

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    ByteStream(seed).fill(bytes.data(), size);
    return bytes;
}

QByteArray writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QByteArray();
    ByteStream stream(seed);
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray chunk(int(kChunk), Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        // 2.5 MiB is written as 1, 1 and 0.5 MiB. Size 0 skips the loop and leaves an empty file,
        // whose digest is still returned.
        const qint64 part = qMin(kChunk, size - written);
        stream.fill(chunk.data(), part);
        if (file.write(chunk.constData(), part) != part)
            return QByteArray();
        md5.addData(chunk.constData(), int(part));
        written += part;
    }
    return md5.result().toHex();
}

QByteArray md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&file))
        return QByteArray();
    return md5.result().toHex();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QMap<QString, QByteArray> filesBelow(const QString &folder, const FileReader &read, const QStringList &skip)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // Matches whole relative paths, so naming a folder in skip does not leave out the files
        // inside it.
        if (!skip.contains(relative))
            files.insert(relative, read(path));
    }
    return files;
}

QList<qint64> runningProcessIds()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Entries such as "self" or "meminfo" do not convert to a number and are passed over.
        if (number)
            pids << pid;
    }
    return pids;
}

} // namespace TestFiles
