#include "MultithreadedDownloaderWriter.h"

#include "LauncherLogger.h"
#include "ReportTexts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>

namespace Zarvek {

namespace {

constexpr qint64 kDefaultHighMark = 32 * 1024 * 1024;
constexpr qint64 kDefaultLowMark = 8 * 1024 * 1024;
// Bytes read back are handed to the digest in chunks, two of them at most ahead
// of it, so it never waits for the disk and they stay below the low mark.
constexpr qint64 kMaxReadBackChunk = 1024 * 1024;
constexpr qint64 kMinReadBackChunk = 4 * 1024;

// A short write sets no error ("Unknown error"): writing the rest again makes
// the system say why, a full disk for example.
bool writeAll(QFile &file, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 written = file.write(data.constData() + done, data.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

// One file between open and its close. The worker alone touches the file, the
// read handle and the spans; the hasher alone touches the hash.
struct MultithreadedDownloaderWriter::FileState
{
    QString path;
    QFile file;
    QFile reader; // opened when bytes are read back; closed with the file
    qint64 size = 0;
    QString error;
    QMap<qint64, qint64> written; // merged written spans, start -> end (exclusive)
    qint64 handed = 0;            // bytes [0, handed) went to the digest
    bool stale = false;           // digested bytes were written again with other contents
    QCryptographicHash hash{QCryptographicHash::Md5};

    qint64 contiguousEnd() const
    {
        return !written.isEmpty() && written.constBegin().key() == 0 ? written.constBegin().value() : 0;
    }

    bool openReader()
    {
        if (reader.isOpen())
            return true;
        reader.setFileName(path);
        // Unbuffered: a read-ahead buffer would keep bytes from before they were written.
        if (reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return true;
        error = reader.errorString();
        return false;
    }

    // Exactly length bytes at offset, or empty with error set.
    QByteArray readBack(qint64 offset, qint64 length)
    {
        if (!openReader())
            return QByteArray();
        QByteArray data;
        if (reader.seek(offset))
            data = reader.read(length);
        if (data.size() != length) {
            error = data.isEmpty() && !reader.errorString().isEmpty() && reader.error() != QFileDevice::NoError
                      ? reader.errorString()
                      : QStringLiteral("the file ended early");
            return QByteArray();
        }
        return data;
    }
};

MultithreadedDownloaderWriter::MultithreadedDownloaderWriter(QObject *parent)
    : QThread(parent)
    , m_highMark(kDefaultHighMark)
    , m_lowMark(kDefaultLowMark)
{
    m_hasher = std::thread([this] { hashLoop(); });
    start();
}

MultithreadedDownloaderWriter::~MultithreadedDownloaderWriter()
{
    close();
    {
        QMutexLocker lock(&m_mutex);
        // Nobody reads a digest any more: the queued blocks are still written,
        // but no file is read back and hashed while the owner waits.
        for (Item &item : m_queue) {
            if (item.kind == Item::Finish)
                item.kind = Item::Close;
        }
        m_quit = true;
        m_wake.wakeAll();
    }
    wait();
    {
        QMutexLocker lock(&m_mutex);
        m_hashQuit = true;
        m_hashWake.wakeAll();
    }
    m_hasher.join();
}

void MultithreadedDownloaderWriter::setFileName(const QString &name) { m_fileName = name; }
QString MultithreadedDownloaderWriter::fileName() const { return m_fileName; }
void MultithreadedDownloaderWriter::setSize(qint64 size) { m_size = size; }
qint64 MultithreadedDownloaderWriter::size() const { return m_size; }

bool MultithreadedDownloaderWriter::open()
{
    if (m_open)
        return true;

    const QFileInfo info(m_fileName);
    const QDir folder = info.absoluteDir();
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        LauncherLogger::error(ErrorCode::CreateDirFailed,
                              QString::fromLatin1(ReportText::kFailedToCreateDir) + folder.absolutePath(), QString());
    }

    // A fresh object per file: blocks still queued for the previous file keep
    // theirs, and the worker alone uses this one once it is handed over.
    auto state = std::make_shared<FileState>();
    state->path = m_fileName;
    state->file.setFileName(m_fileName);
    state->size = m_size;
    // Unbuffered: bytes read back go through another handle.
    if (!state->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    if (state->file.size() != m_size && !state->file.resize(m_size)) {
        state->file.close();
        return false;
    }
    m_current = std::move(state);
    m_open = true;
    return true;
}

void MultithreadedDownloaderWriter::write(const QByteArray &data, qint64 offset)
{
    if (!m_open || data.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    Item item;
    item.kind = Item::Write;
    item.file = m_current;
    item.data = data;
    item.offset = offset;
    m_queue.append(std::move(item));
    m_queuedBytes += data.size();
    if (m_queuedBytes >= m_highMark)
        m_throttled.store(true);
    m_wake.wakeOne();
}

void MultithreadedDownloaderWriter::close()
{
    endFile(Item::Close);
}

void MultithreadedDownloaderWriter::finishFile()
{
    endFile(Item::Finish);
}

// Queued behind the file's blocks, so every one of them lands before the end.
void MultithreadedDownloaderWriter::endFile(Item::Kind kind)
{
    if (!m_open)
        return;
    QMutexLocker lock(&m_mutex);
    Item item;
    item.kind = kind;
    item.file = std::move(m_current);
    m_queue.append(std::move(item));
    m_open = false;
    m_wake.wakeOne();
}

qint64 MultithreadedDownloaderWriter::queuedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_queuedBytes;
}

void MultithreadedDownloaderWriter::setQueueMarks(qint64 highMark, qint64 lowMark)
{
    QMutexLocker lock(&m_mutex);
    m_highMark = qMax<qint64>(1, highMark);
    m_lowMark = qBound<qint64>(0, lowMark, m_highMark);
}

bool MultithreadedDownloaderWriter::waitForIdle(unsigned long milliseconds)
{
    QMutexLocker lock(&m_mutex);
    while (!m_queue.isEmpty() || m_busy || m_workerPending || !m_hashQueue.isEmpty() || m_hashing) {
        if (!m_idle.wait(&m_mutex, milliseconds))
            return false;
    }
    return true;
}

void MultithreadedDownloaderWriter::run()
{
    for (;;) {
        Item item;
        if (!nextWork(&item))
            return;
        qint64 kept = 0;
        if (item.file)
            kept = process(item);
        else
            readBackChunk();
        if (m_finishing && !readBackPending())
            completeFinish();
        const bool pending = m_finishing || readBackPending();
        bool emitDrained = false;
        {
            QMutexLocker lock(&m_mutex);
            releaseLocked(item.data.size() - kept, &emitDrained);
            m_busy = false;
            m_workerPending = pending;
            m_idle.wakeAll();
        }
        if (emitDrained)
            emit drained();
    }
}

// Waits for the next block, or for room to read back; false when the worker ends.
bool MultithreadedDownloaderWriter::nextWork(Item *item)
{
    const bool wantReadBack = readBackPending();
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (wantReadBack) {
            const qint64 limit = qBound<qint64>(2 * kMinReadBackChunk, m_lowMark, 2 * kMaxReadBackChunk);
            if (m_hashBytes == 0 || m_hashBytes + limit / 2 <= limit)
                break;
        }
        // A finishing file completes before the next file's blocks.
        if (!m_finishing && !m_queue.isEmpty()) {
            *item = m_queue.takeFirst();
            break;
        }
        if (m_quit && m_queue.isEmpty() && !wantReadBack && !m_finishing)
            return false;
        m_workerPending = wantReadBack || m_finishing;
        m_idle.wakeAll();
        m_wake.wait(&m_mutex);
    }
    m_busy = true;
    return true;
}

qint64 MultithreadedDownloaderWriter::process(Item &item)
{
    // The previous file was closed or finished before any block of this one.
    m_workFile = item.file;
    FileState &file = *item.file;
    switch (item.kind) {
    case Item::Write:
        return writeBlock(file, item);
    case Item::Close:
        closeFile(file);
        m_workFile.reset();
        break;
    case Item::Finish:
        m_finishing = true;
        if (file.stale && file.error.isEmpty()) {
            // Digested bytes changed on disk: digest the whole file again.
            hand(item.file, HashItem::Restart);
            file.handed = 0;
            file.stale = false;
        }
        break;
    }
    return 0;
}

// Writes the block; returns how many of its bytes went on to the digest.
qint64 MultithreadedDownloaderWriter::writeBlock(FileState &file, const Item &item)
{
    if (!file.error.isEmpty())
        return 0;
    const QByteArray &data = item.data;
    const qint64 offset = item.offset;
    const qint64 end = offset + data.size();
    if (offset < file.handed && !file.stale) {
        // Bytes already digested come again (a range fetched anew): the digest
        // holds only while they are the same.
        const qint64 overlap = qMin(end, file.handed) - offset;
        if (!sameAsOnDisk(file, offset, QByteArray::fromRawData(data.constData(), int(overlap))))
            file.stale = true;
        file.error.clear(); // a failed comparison only makes the digest stale
    }
    if (!file.file.seek(offset) || !writeAll(file.file, data)) {
        file.error = file.file.errorString();
        emit writeFailed(file.path, file.error);
        return 0;
    }

    const qint64 contiguousBefore = file.contiguousEnd();
    qint64 spanStart = offset;
    qint64 spanEnd = end;
    auto it = file.written.upperBound(offset);
    if (it != file.written.begin()) {
        auto previous = std::prev(it);
        if (previous.value() >= offset) {
            spanStart = previous.key();
            spanEnd = qMax(spanEnd, previous.value());
            it = file.written.erase(previous);
        }
    }
    while (it != file.written.end() && it.key() <= spanEnd) {
        spanEnd = qMax(spanEnd, it.value());
        it = file.written.erase(it);
    }
    file.written.insert(spanStart, spanEnd);

    // The block continues the digested start and nothing written before it
    // waits to be read back: hash it from memory, while the digest keeps up.
    // When it is behind, the block is read back later instead of held.
    if (file.stale || offset > file.handed || end <= file.handed || contiguousBefore > file.handed)
        return 0;
    const qint64 tailSize = end - file.handed;
    {
        QMutexLocker lock(&m_mutex);
        if (m_hashBytes > 0 && m_hashBytes + tailSize > m_highMark / 2)
            return 0;
    }
    const QByteArray tail = offset == file.handed ? data : data.mid(int(file.handed - offset));
    hand(item.file, HashItem::Data, tail, QString(), tail.size());
    file.handed = end;
    return tail.size();
}

bool MultithreadedDownloaderWriter::sameAsOnDisk(FileState &file, qint64 offset, const QByteArray &data)
{
    return file.readBack(offset, data.size()) == data;
}

// Bytes on disk that the digest can take next: written ones while the file is
// in progress, every byte up to the size once it is finishing.
bool MultithreadedDownloaderWriter::readBackPending() const
{
    if (!m_workFile || !m_workFile->error.isEmpty() || m_workFile->stale)
        return false;
    const qint64 end = m_finishing ? m_workFile->size : m_workFile->contiguousEnd();
    return m_workFile->handed < end;
}

void MultithreadedDownloaderWriter::readBackChunk()
{
    if (!readBackPending())
        return;
    FileState &file = *m_workFile;
    qint64 chunk;
    {
        QMutexLocker lock(&m_mutex);
        chunk = qBound<qint64>(2 * kMinReadBackChunk, m_lowMark, 2 * kMaxReadBackChunk) / 2;
    }
    const qint64 end = m_finishing ? file.size : file.contiguousEnd();
    const qint64 length = qMin(chunk, end - file.handed);
    const QByteArray data = file.readBack(file.handed, length);
    if (data.isEmpty())
        return; // error set: the file ends as failed
    hand(m_workFile, HashItem::Data, data);
    file.handed += length;
}

// Everything of the finishing file went to the digest: check that the named
// file still holds it, close it and let the digest end.
void MultithreadedDownloaderWriter::completeFinish()
{
    FileState &file = *m_workFile;
    QString error = file.error;
    if (error.isEmpty()) {
        const QFileInfo info(file.path);
        if (!info.exists())
            error = QStringLiteral("the file is gone");
        else if (info.size() != file.size)
            error = QStringLiteral("the file holds %1 bytes instead of %2").arg(info.size()).arg(file.size);
    }
    closeFile(file);
    hand(m_workFile, HashItem::End, QByteArray(), error);
    m_workFile.reset();
    m_finishing = false;
}

void MultithreadedDownloaderWriter::closeFile(FileState &file)
{
    file.reader.close();
    file.file.close();
}

// Appends to the digest's queue; counted are the bytes not yet counted as queued.
void MultithreadedDownloaderWriter::hand(const std::shared_ptr<FileState> &file, HashItem::Kind kind,
                                         const QByteArray &data, const QString &error, qint64 counted)
{
    QMutexLocker lock(&m_mutex);
    HashItem item;
    item.kind = kind;
    item.file = file;
    item.data = data;
    item.error = error;
    m_hashQueue.append(std::move(item));
    m_hashBytes += data.size();
    m_queuedBytes += data.size() - counted;
    if (m_queuedBytes >= m_highMark)
        m_throttled.store(true);
    m_hashWake.wakeOne();
}

void MultithreadedDownloaderWriter::releaseLocked(qint64 bytes, bool *emitDrained)
{
    m_queuedBytes -= bytes;
    if (m_throttled.load() && m_queuedBytes <= m_lowMark) {
        m_throttled.store(false);
        *emitDrained = true;
    }
}

void MultithreadedDownloaderWriter::hashLoop()
{
    for (;;) {
        HashItem item;
        {
            QMutexLocker lock(&m_mutex);
            while (m_hashQueue.isEmpty() && !m_hashQuit)
                m_hashWake.wait(&m_mutex);
            if (m_hashQueue.isEmpty())
                return;
            item = m_hashQueue.takeFirst();
            m_hashing = true;
        }
        FileState &file = *item.file;
        switch (item.kind) {
        case HashItem::Data:
            file.hash.addData(item.data);
            break;
        case HashItem::Restart:
            file.hash.reset();
            break;
        case HashItem::End:
            emit fileFinished(file.path, item.error.isEmpty() ? file.hash.result().toHex() : QByteArray(), item.error);
            break;
        }
        const qint64 bytes = item.data.size();
        item = HashItem(); // the block's memory goes before it stops counting
        bool emitDrained = false;
        {
            QMutexLocker lock(&m_mutex);
            m_hashBytes -= bytes;
            releaseLocked(bytes, &emitDrained);
            m_hashing = false;
            m_wake.wakeOne();
            m_idle.wakeAll();
        }
        if (emitDrained)
            emit drained();
    }
}

} // namespace Zarvek
