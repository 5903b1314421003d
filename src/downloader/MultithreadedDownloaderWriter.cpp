#include "MultithreadedDownloaderWriter.h"

#include "LauncherLogger.h"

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
constexpr qint64 kReadBackChunk = 1024 * 1024;

} // namespace

// One file between open and its close: only the worker touches it once queued.
struct MultithreadedDownloaderWriter::FileState
{
    QFile file;
    qint64 size = 0;
    QString error;
    QCryptographicHash hash{QCryptographicHash::Md5};
    qint64 hashedUpTo = 0;          // the digest covers [0, hashedUpTo)
    QMap<qint64, qint64> written;   // merged written spans, start -> end (exclusive)
};

MultithreadedDownloaderWriter::MultithreadedDownloaderWriter(QObject *parent)
    : QThread(parent)
    , m_highMark(kDefaultHighMark)
    , m_lowMark(kDefaultLowMark)
{
    start();
}

MultithreadedDownloaderWriter::~MultithreadedDownloaderWriter()
{
    close();
    {
        QMutexLocker lock(&m_mutex);
        m_quit = true;
        m_wake.wakeAll();
    }
    wait();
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
                              QStringLiteral("Failed to create dir : ") + folder.absolutePath(), QString());
    }

    // A fresh object per file: blocks still queued for the previous file keep
    // theirs, and the worker alone uses this one once it is handed over.
    auto state = std::make_shared<FileState>();
    state->file.setFileName(m_fileName);
    state->size = m_size;
    // Read and write: the worker reads back spans it could not digest as they came.
    if (!state->file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    if (!state->file.resize(m_size)) {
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
    if (!m_open)
        return;
    QMutexLocker lock(&m_mutex);
    Item item;
    item.kind = Item::Close;
    item.file = std::move(m_current);
    m_queue.append(std::move(item));
    m_open = false;
    m_wake.wakeOne();
}

void MultithreadedDownloaderWriter::finishFile()
{
    if (!m_open)
        return;
    QMutexLocker lock(&m_mutex);
    Item item;
    item.kind = Item::Finish;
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
    while (!m_queue.isEmpty() || m_busy) {
        if (!m_idle.wait(&m_mutex, milliseconds))
            return false;
    }
    return true;
}

void MultithreadedDownloaderWriter::run()
{
    for (;;) {
        Item item;
        {
            QMutexLocker lock(&m_mutex);
            while (m_queue.isEmpty() && !m_quit)
                m_wake.wait(&m_mutex);
            if (m_queue.isEmpty())
                return;
            item = m_queue.takeFirst();
            m_busy = true;
        }
        process(item);
        bool emitDrained = false;
        {
            QMutexLocker lock(&m_mutex);
            m_queuedBytes -= item.data.size();
            m_busy = false;
            if (m_throttled.load() && m_queuedBytes <= m_lowMark) {
                m_throttled.store(false);
                emitDrained = true;
            }
            if (m_queue.isEmpty())
                m_idle.wakeAll();
        }
        if (emitDrained)
            emit drained();
    }
}

void MultithreadedDownloaderWriter::process(Item &item)
{
    FileState &file = *item.file;
    switch (item.kind) {
    case Item::Write:
        writeBlock(file, item.data, item.offset);
        break;
    case Item::Close:
        file.file.close();
        break;
    case Item::Finish:
        finish(file);
        break;
    }
}

void MultithreadedDownloaderWriter::writeBlock(FileState &file, const QByteArray &data, qint64 offset)
{
    if (!file.error.isEmpty())
        return;
    if (!file.file.seek(offset) || file.file.write(data) != data.size()) {
        file.error = file.file.errorString();
        emit writeFailed(file.file.fileName(), file.error);
        return;
    }

    const qint64 end = offset + data.size();
    // Merge the span into the written map.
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

    if (offset < file.hashedUpTo) {
        // Bytes the digest already covers were written again: start it over at the end.
        file.hash.reset();
        file.hashedUpTo = 0;
        return;
    }
    if (offset == file.hashedUpTo) {
        file.hash.addData(data);
        file.hashedUpTo = end;
    }
    // Catch up over spans other connections wrote ahead of the digest.
    const auto span = file.written.upperBound(file.hashedUpTo);
    if (span == file.written.begin())
        return;
    const qint64 reach = std::prev(span).value();
    if (reach > file.hashedUpTo && file.hashedUpTo > 0) {
        if (!file.file.seek(file.hashedUpTo))
            return;
        while (file.hashedUpTo < reach) {
            const QByteArray chunk = file.file.read(qMin(kReadBackChunk, reach - file.hashedUpTo));
            if (chunk.isEmpty())
                return;
            file.hash.addData(chunk);
            file.hashedUpTo += chunk.size();
        }
    }
}

void MultithreadedDownloaderWriter::finish(FileState &file)
{
    QString error = file.error;
    QByteArray digest;
    if (error.isEmpty() && !file.file.flush())
        error = file.file.errorString();
    if (error.isEmpty()) {
        if (file.hashedUpTo > file.size) {
            file.hash.reset();
            file.hashedUpTo = 0;
        }
        if (file.file.seek(file.hashedUpTo)) {
            while (file.hashedUpTo < file.size) {
                const QByteArray chunk = file.file.read(qMin(kReadBackChunk, file.size - file.hashedUpTo));
                if (chunk.isEmpty())
                    break;
                file.hash.addData(chunk);
                file.hashedUpTo += chunk.size();
            }
        }
        if (file.hashedUpTo == file.size)
            digest = file.hash.result().toHex();
        else
            error = file.file.errorString();
    }
    file.file.close();
    emit fileFinished(file.file.fileName(), digest, error);
}

} // namespace Zarvek
