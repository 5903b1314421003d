#include "MultithreadedDownloaderWriter.h"

#include "LauncherLogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Zarvek {

namespace {

constexpr qint64 kDefaultHighMark = 32 * 1024 * 1024;
constexpr qint64 kDefaultLowMark = 8 * 1024 * 1024;
constexpr qint64 kReadBackChunk = 4 * 1024 * 1024;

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

// One file between open and its close: only the worker touches it once queued.
struct MultithreadedDownloaderWriter::FileState
{
    QFile file;
    qint64 size = 0;
    QString error;
    QMap<qint64, qint64> written; // merged written spans, start -> end (exclusive)
};

// Digests the file in progress on its own thread, reading back the contiguous
// prefix that the writer has already written, so hashing overlaps the transfer
// instead of following it.
class MultithreadedDownloaderWriter::Digester
{
public:
    Digester() : m_thread([this] { run(); }) {}

    ~Digester()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // A new file: nothing of it is digested yet.
    void begin(const FileState *file, const QString &path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_file = file;
        m_path = path;
        m_frontier = 0;
        m_finalSize = -1;
        m_done = false;
        ++m_generation;
        m_wake.notify_all();
    }

    // The file's bytes are written from its start up to frontier.
    void advance(const FileState *file, qint64 frontier)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (file != m_file || frontier <= m_frontier)
            return;
        m_frontier = frontier;
        m_wake.notify_all();
    }

    // Bytes already digested were written again: start over.
    void restart(const FileState *file, qint64 frontier)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (file != m_file)
            return;
        m_frontier = frontier;
        ++m_generation;
        m_wake.notify_all();
    }

    void drop(const FileState *file)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (file != m_file)
            return;
        m_file = nullptr;
        ++m_generation;
        m_wake.notify_all();
    }

    // Digests up to size (gaps read as they are on disk) and waits for the result.
    QByteArray finish(const FileState *file, qint64 size, QString *error)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (file != m_file) {
            *error = QStringLiteral("the file was not being digested");
            return QByteArray();
        }
        m_frontier = size;
        m_finalSize = size;
        m_wake.notify_all();
        m_finished.wait(lock, [this] { return m_done; });
        m_file = nullptr;
        *error = m_error;
        return m_error.isEmpty() ? m_digest : QByteArray();
    }

private:
    void run()
    {
        QCryptographicHash hash(QCryptographicHash::Md5);
        QFile reader;
        quint64 generation = 0;
        qint64 hashed = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] {
                return m_quit || (m_file && !m_done
                                  && (generation != m_generation || hashed < m_frontier
                                      || (m_finalSize >= 0 && hashed >= m_finalSize)));
            });
            if (m_quit)
                return;
            if (generation != m_generation) {
                generation = m_generation;
                hashed = 0;
                hash.reset();
                reader.close();
                reader.setFileName(m_path);
                m_error.clear();
                // Unbuffered: a read-ahead buffer would keep bytes from before they were written.
                if (!reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    m_error = reader.errorString();
            }
            if (hashed < m_frontier && m_error.isEmpty()) {
                const qint64 length = qMin(kReadBackChunk, m_frontier - hashed);
                // Read and hash without the lock: the writer reports progress meanwhile.
                lock.unlock();
                QByteArray chunk;
                if (reader.seek(hashed))
                    chunk = reader.read(length);
                if (!chunk.isEmpty())
                    hash.addData(chunk);
                lock.lock();
                if (generation != m_generation)
                    continue;
                if (chunk.isEmpty()) {
                    m_error = reader.errorString().isEmpty() ? QStringLiteral("the file ended early")
                                                             : reader.errorString();
                } else {
                    hashed += chunk.size();
                }
            }
            if (m_finalSize >= 0 && (hashed >= m_finalSize || !m_error.isEmpty())) {
                m_digest = hash.result().toHex();
                reader.close();
                m_done = true;
                m_finished.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    const FileState *m_file = nullptr;
    QString m_path;
    qint64 m_frontier = 0;
    qint64 m_finalSize = -1;
    quint64 m_generation = 0;
    bool m_done = false;
    bool m_quit = false;
    QString m_error;
    QByteArray m_digest;
    std::thread m_thread; // last: starts once everything above is ready
};

MultithreadedDownloaderWriter::MultithreadedDownloaderWriter(QObject *parent)
    : QThread(parent)
    , m_highMark(kDefaultHighMark)
    , m_lowMark(kDefaultLowMark)
    , m_digester(std::make_unique<Digester>())
{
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
    // Unbuffered: the digest reads the bytes back through another handle.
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
    if (m_digestFile != &file) {
        m_digester->begin(&file, file.file.fileName());
        m_digestFile = &file;
    }
    switch (item.kind) {
    case Item::Write:
        writeBlock(file, item.data, item.offset);
        break;
    case Item::Close:
        m_digester->drop(&file);
        file.file.close();
        m_digestFile = nullptr;
        break;
    case Item::Finish:
        finish(file);
        m_digestFile = nullptr;
        break;
    }
}

void MultithreadedDownloaderWriter::writeBlock(FileState &file, const QByteArray &data, qint64 offset)
{
    if (!file.error.isEmpty())
        return;
    if (!file.file.seek(offset) || !writeAll(file.file, data)) {
        file.error = file.file.errorString();
        emit writeFailed(file.file.fileName(), file.error);
        return;
    }

    const qint64 end = offset + data.size();
    const qint64 oldFrontier = !file.written.isEmpty() && file.written.constBegin().key() == 0
                                 ? file.written.constBegin().value()
                                 : 0;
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

    const auto first = file.written.constBegin();
    const qint64 frontier = first.key() == 0 ? first.value() : 0;
    if (offset < oldFrontier)
        m_digester->restart(&file, frontier); // bytes it may have digested changed
    else
        m_digester->advance(&file, frontier);
}

void MultithreadedDownloaderWriter::finish(FileState &file)
{
    QString error = file.error;
    QByteArray digest;
    if (error.isEmpty()) {
        QString digestError;
        digest = m_digester->finish(&file, file.size, &digestError);
        error = digestError;
    } else {
        m_digester->drop(&file);
    }
    file.file.close();
    emit fileFinished(file.file.fileName(), error.isEmpty() ? digest : QByteArray(), error);
}

} // namespace Zarvek
