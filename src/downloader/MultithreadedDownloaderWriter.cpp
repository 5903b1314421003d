#include "MultithreadedDownloaderWriter.h"

#include "LauncherLogger.h"
#include "ReportTexts.h"

#include "platform/Md5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace Zarvek {

namespace {

constexpr qint64 kDefaultHighMark = 32 * 1024 * 1024;
constexpr qint64 kDefaultLowMark = 8 * 1024 * 1024;
// Received blocks and the chunks read back for the digest are at most this
// large; the pool keeps at most kMaxFreeBlocks of them for later.
constexpr int kBlockSize = 256 * 1024;
constexpr int kMaxFreeBlocks = 32;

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

// Memory a block holds, which may be more than its bytes.
qint64 chargeOf(const QByteArray &data)
{
    return qMax<qint64>(data.size(), data.capacity());
}

// Opens reader on path for reading back, unbuffered: a read-ahead buffer would
// keep bytes from before they were written.
bool openForReading(QFile &reader, const QString &path, QString *error)
{
    if (reader.isOpen())
        return true;
    reader.setFileName(path);
    if (reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    *error = reader.errorString();
    return false;
}

// Exactly length bytes at offset into into, or false with error set.
bool readExactly(QFile &reader, const QString &path, qint64 offset, char *into, qint64 length, QString *error)
{
    if (!openForReading(reader, path, error))
        return false;
    qint64 done = 0;
    if (reader.seek(offset)) {
        while (done < length) {
            const qint64 read = reader.read(into + done, length - done);
            if (read <= 0)
                break;
            done += read;
        }
    }
    if (done == length)
        return true;
    *error = done == 0 && reader.error() != QFileDevice::NoError && !reader.errorString().isEmpty()
                 ? reader.errorString()
                 : QStringLiteral("the file ended early");
    return false;
}

} // namespace

// One file between open and its close. The worker alone touches the file, its
// compare handle, the spans, handed, stale and error; the hasher alone the hash,
// its read handle and its error.
struct MultithreadedDownloaderWriter::FileState
{
    QString path;
    qint64 size = 0;
    int lane = 0;
    std::atomic<bool> dropped{false}; // closed without a digest: the hasher skips it
    // Removed once nobody holds it any more, every handle closed (a file
    // still open for reading cannot be removed everywhere).
    std::atomic<bool> discarded{false};

    QFile file;
    QFile reader; // compares bytes written again with the disk
    QString error;
    WrittenSpans written;
    qint64 handed = 0;            // bytes [0, handed) went to the digest
    bool stale = false;           // digested bytes were written again with other contents

    Platform::Md5 hash;
    QFile hashReader;
    QString hashError;

    ~FileState()
    {
        if (!discarded.load())
            return;
        file.close();
        reader.close();
        hashReader.close();
        QFile::remove(path);
    }
};

MultithreadedDownloaderWriter::MultithreadedDownloaderWriter(QObject *parent)
    : QThread(parent)
    , m_pool(kBlockSize, kMaxFreeBlocks)
    , m_highMark(kDefaultHighMark)
    , m_lowMark(kDefaultLowMark)
{
    for (Lane &lane : m_lanes)
        lane.thread = std::thread([this, &lane] { hashLoop(lane); });
    start();
}

MultithreadedDownloaderWriter::~MultithreadedDownloaderWriter()
{
    close();
    // Nobody reads a digest any more: the queued blocks are still written, but
    // no file is read back and hashed while the owner waits.
    m_discardDigests.store(true);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_quit = true;
        m_wake.notify_all();
    }
    wait();
    {
        // Taken after the worker ended, so the thread checker sees its last
        // use of the queue before the members go.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hashQuit = true;
        for (Lane &lane : m_lanes)
            lane.wake.notify_all();
    }
    for (Lane &lane : m_lanes)
        lane.thread.join();
}

void MultithreadedDownloaderWriter::setFileName(const QString &name) { m_fileName = name; }
QString MultithreadedDownloaderWriter::fileName() const { return m_fileName; }
void MultithreadedDownloaderWriter::setSize(qint64 size) { m_size = size; }
qint64 MultithreadedDownloaderWriter::size() const { return m_size; }

bool MultithreadedDownloaderWriter::open()
{
    if (m_open)
        return true;

    m_openError.clear();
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
    state->lane = m_nextLane;
    m_nextLane = (m_nextLane + 1) % kLanes;
    // Unbuffered: bytes read back go through another handle.
    if (!state->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_openError = state->file.errorString();
        return false;
    }
    if (m_growOnOpen && state->file.size() != m_size && !state->file.resize(m_size)) {
        m_openError = state->file.errorString();
        state->file.close();
        return false;
    }
    m_current = std::move(state);
    m_open = true;
    return true;
}

void MultithreadedDownloaderWriter::write(const QByteArray &data, qint64 offset)
{
    write(QByteArray(data), offset);
}

void MultithreadedDownloaderWriter::write(QByteArray &&data, qint64 offset)
{
    if (!m_open || data.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    Item item;
    item.kind = Item::Write;
    item.file = m_current;
    item.data = std::move(data);
    item.offset = offset;
    item.charge = chargeOf(item.data);
    m_queuedBytes += item.charge;
    m_queue.append(std::move(item));
    if (m_queuedBytes >= m_highMark)
        m_throttled.store(true);
    m_wake.notify_one();
}

void MultithreadedDownloaderWriter::close()
{
    endFile(Item::Close);
}

void MultithreadedDownloaderWriter::discard()
{
    endFile(Item::Discard);
}

void MultithreadedDownloaderWriter::finishFile()
{
    if (m_open)
        ++m_finishesQueued;
    endFile(Item::Finish);
}

void MultithreadedDownloaderWriter::forgetFinishedFiles()
{
    m_forgottenFinishes = m_finishesQueued;
}

// Queued behind the file's blocks, so every one of them lands before the end.
void MultithreadedDownloaderWriter::endFile(Item::Kind kind)
{
    if (!m_open)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    Item item;
    item.kind = kind;
    item.file = std::move(m_current);
    m_queue.append(std::move(item));
    m_open = false;
    m_wake.notify_one();
}

qint64 MultithreadedDownloaderWriter::queuedBytes() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_queuedBytes;
}

void MultithreadedDownloaderWriter::setQueueMarks(qint64 highMark, qint64 lowMark)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_highMark = qMax<qint64>(1, highMark);
    m_lowMark = qBound<qint64>(0, lowMark, m_highMark);
}

bool MultithreadedDownloaderWriter::waitForIdle(unsigned long milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto lanesIdle = [this] {
        for (const Lane &lane : m_lanes) {
            if (!lane.queue.isEmpty() || lane.hashing)
                return false;
        }
        return true;
    };
    const auto idle = [&] { return m_queue.isEmpty() && !m_busy && lanesIdle(); };
    if (milliseconds == ULONG_MAX) {
        m_idle.wait(lock, idle);
        return true;
    }
    return m_idle.wait_for(lock, std::chrono::milliseconds(milliseconds), idle);
}

void MultithreadedDownloaderWriter::run()
{
    for (;;) {
        Item item;
        if (!nextWork(&item))
            return;
        const qint64 released = item.charge - process(item);
        m_pool.give(item.data);
        item = Item(); // a closed file's last hold on it goes before the worker is idle
        bool post = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            post = releaseLocked(released);
            m_busy = false;
            m_idle.notify_all();
        }
        if (post)
            postDelivery();
    }
}

// Waits for the next item; false when the worker ends.
bool MultithreadedDownloaderWriter::nextWork(Item *item)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_queue.isEmpty()) {
        if (m_quit)
            return false;
        m_idle.notify_all();
        m_wake.wait(lock);
    }
    *item = m_queue.takeFirst();
    m_busy = true;
    return true;
}

// Returns the memory whose count moved on to the digest with the block.
qint64 MultithreadedDownloaderWriter::process(Item &item)
{
    switch (item.kind) {
    case Item::Write:
        return writeBlock(*item.file, item);
    case Item::Close:
    case Item::Discard:
        // The digest skips what it still holds of the file; its read handle
        // closes with the file's last queued item.
        item.file->dropped.store(true);
        item.file->discarded.store(item.kind == Item::Discard);
        closeFile(*item.file);
        break;
    case Item::Finish:
        finish(item.file);
        break;
    }
    return 0;
}

// Writes the block, then hands the digest what now continues its start: the
// block itself while the digest keeps up, else the span to read back.
qint64 MultithreadedDownloaderWriter::writeBlock(FileState &file, Item &item)
{
    if (!file.error.isEmpty())
        return 0;
    const QByteArray &data = item.data;
    const qint64 offset = item.offset;
    const qint64 end = offset + data.size();
    if (offset < file.handed && !file.stale) {
        // Bytes already handed to the digest come again (a range fetched
        // anew): the digest holds only while they are the same.
        const qint64 overlap = qMin(end, file.handed) - offset;
        if (!sameAsOnDisk(file, offset, QByteArray::fromRawData(data.constData(), int(overlap))))
            file.stale = true;
    }
    if (!file.file.seek(offset) || !writeAll(file.file, data)) {
        file.error = file.file.errorString();
        bool post = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_outbox.failures.append(Result{file.path, QByteArray(), file.error, 0});
            post = deliveryNeededLocked();
        }
        if (post)
            postDelivery();
        return 0;
    }

    file.written.add(offset, end);

    // Everything up to handed went to the digest already, so what continues it
    // is this block or nothing; a block ahead of a gap waits on the disk.
    const qint64 contiguous = file.written.contiguousEnd();
    if (file.stale || contiguous <= file.handed)
        return 0;
    qint64 moved = 0;
    if (offset <= file.handed && end > file.handed) {
        bool keepsUp;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const qint64 backlog = m_lanes[file.lane].backlog;
            keepsUp = backlog == 0 || backlog + (end - file.handed) <= m_highMark / 2;
        }
        if (keepsUp) {
            HashItem hash;
            hash.kind = HashItem::Data;
            hash.file = item.file;
            hash.data = data;
            hash.begin = file.handed - offset;
            hash.charge = item.charge;
            hand(std::move(hash));
            moved = item.charge;
            file.handed = end;
        }
    }
    if (contiguous > file.handed) {
        HashItem span;
        span.kind = HashItem::ReadBack;
        span.file = item.file;
        span.offset = file.handed;
        span.length = contiguous - file.handed;
        hand(std::move(span));
        file.handed = contiguous;
    }
    return moved;
}

bool MultithreadedDownloaderWriter::sameAsOnDisk(FileState &file, qint64 offset, const QByteArray &data)
{
    QByteArray onDisk(data.size(), Qt::Uninitialized);
    QString ignored; // a failed comparison only makes the digest stale
    return readExactly(file.reader, file.path, offset, onDisk.data(), onDisk.size(), &ignored) && onDisk == data;
}

// Every block of the file is written: the digest gets what it has not had,
// all of it again when digested bytes changed, and then the file's end.
void MultithreadedDownloaderWriter::finish(const std::shared_ptr<FileState> &file)
{
    if (file->error.isEmpty()) {
        if (file->stale) {
            HashItem restart;
            restart.kind = HashItem::Restart;
            restart.file = file;
            hand(std::move(restart));
            file->handed = 0;
            file->stale = false;
        }
        if (file->handed < file->size) {
            HashItem span;
            span.kind = HashItem::ReadBack;
            span.file = file;
            span.offset = file->handed;
            span.length = file->size - file->handed;
            hand(std::move(span));
            file->handed = file->size;
        }
    }
    closeFile(*file);
    HashItem end;
    end.kind = HashItem::End;
    end.file = file;
    end.error = file->error;
    end.sequence = ++m_finished;
    hand(std::move(end));
}

void MultithreadedDownloaderWriter::closeFile(FileState &file)
{
    file.reader.close();
    file.file.close();
}

// Appends to the queue of the file's digest thread; a span to read back that
// continues the last one queued joins it.
void MultithreadedDownloaderWriter::hand(HashItem &&item)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Lane &lane = m_lanes[item.file->lane];
    if (item.kind == HashItem::Data)
        lane.backlog += item.data.size() - item.begin;
    if (item.kind == HashItem::ReadBack) {
        lane.backlog += item.length;
        if (!lane.queue.isEmpty()) {
            HashItem &last = lane.queue.last();
            if (last.kind == HashItem::ReadBack && last.file == item.file && last.offset + last.length == item.offset) {
                last.length += item.length;
                lane.wake.notify_one();
                return;
            }
        }
    }
    lane.queue.append(std::move(item));
    lane.wake.notify_one();
}

// True when a delivery has to be posted for the drained signal.
bool MultithreadedDownloaderWriter::releaseLocked(qint64 bytes)
{
    m_queuedBytes -= bytes;
    if (m_throttled.load() && m_queuedBytes <= m_lowMark) {
        m_throttled.store(false);
        m_outbox.drained = true;
        return deliveryNeededLocked();
    }
    return false;
}

bool MultithreadedDownloaderWriter::deliveryNeededLocked()
{
    if (m_deliveryPosted)
        return false;
    m_deliveryPosted = true;
    return true;
}

// The writer's signals are emitted on the thread it lives on, from what its
// threads left in the outbox: receivers connected directly (a test's spy) are
// never called from the writer's threads, and the outbox is handed over under
// the writer's own lock, which the thread checker sees.
void MultithreadedDownloaderWriter::postDelivery()
{
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void MultithreadedDownloaderWriter::deliver()
{
    Outbox out;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::swap(out, m_outbox);
        m_deliveryPosted = false;
    }
    for (const Result &failure : qAsConst(out.failures))
        emit writeFailed(failure.path, failure.error);
    if (!m_discardDigests.load()) {
        for (const Result &result : qAsConst(out.results)) {
            if (result.sequence > m_forgottenFinishes)
                emit fileFinished(result.path, result.md5Hex, result.error);
        }
    }
    if (out.drained)
        emit drained();
}

void MultithreadedDownloaderWriter::hashLoop(Lane &lane)
{
    for (;;) {
        HashItem item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (lane.queue.isEmpty() && !m_hashQuit)
                lane.wake.wait(lock);
            if (lane.queue.isEmpty())
                return;
            item = lane.queue.takeFirst();
            lane.hashing = true;
        }
        hashItem(lane, item);
        const qint64 charge = item.charge;
        const qint64 hashed = item.kind == HashItem::Data ? item.data.size() - item.begin : 0;
        m_pool.give(item.data); // the block's memory goes before it stops counting
        item = HashItem();
        bool post = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            lane.backlog -= hashed;
            post = releaseLocked(charge);
            lane.hashing = false;
            m_idle.notify_all();
        }
        if (post)
            postDelivery();
    }
}

void MultithreadedDownloaderWriter::hashItem(Lane &lane, HashItem &item)
{
    FileState &file = *item.file;
    const bool skip = file.dropped.load() || m_discardDigests.load() || !file.hashError.isEmpty();
    switch (item.kind) {
    case HashItem::Data:
        if (!skip)
            file.hash.addData(item.data.constData() + item.begin, item.data.size() - item.begin);
        break;
    case HashItem::ReadBack:
        if (!skip) {
            readBackAndHash(lane, file, item.offset, item.length);
        } else {
            std::unique_lock<std::mutex> lock(m_mutex);
            lane.backlog -= item.length;
        }
        break;
    case HashItem::Restart:
        file.hash.reset();
        break;
    case HashItem::End: {
        QString error = item.error.isEmpty() ? file.hashError : item.error;
        if (error.isEmpty()) {
            // The named file must still hold what was digested.
            const QFileInfo info(file.path);
            if (!info.exists())
                error = QStringLiteral("the file is gone");
            else if (info.size() != file.size)
                error = QStringLiteral("the file holds %1 bytes instead of %2").arg(info.size()).arg(file.size);
        }
        file.hashReader.close();
        report(item.sequence,
               Result{file.path, error.isEmpty() ? file.hash.result().toHex() : QByteArray(), error, item.sequence});
        break;
    }
    }
}

// Hands over the results that are ready in the order their files were finished.
void MultithreadedDownloaderWriter::report(quint64 sequence, Result result)
{
    bool post = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_results.insert(sequence, std::move(result));
        for (auto it = m_results.find(m_nextResult); it != m_results.end(); it = m_results.find(m_nextResult)) {
            m_outbox.results.append(it.value());
            m_results.erase(it);
            ++m_nextResult;
            post = deliveryNeededLocked() || post;
        }
    }
    if (post)
        postDelivery();
}

// Reads the span back a block at a time into one buffer of the pool.
void MultithreadedDownloaderWriter::readBackAndHash(Lane &lane, FileState &file, qint64 offset, qint64 length)
{
    QByteArray buffer = m_pool.take(int(qMin<qint64>(length, kBlockSize)));
    const qint64 end = offset + length;
    while (offset < end) {
        const qint64 chunk = qMin<qint64>(end - offset, kBlockSize);
        if (file.hashError.isEmpty() && !file.dropped.load() && !m_discardDigests.load()) {
            if (readExactly(file.hashReader, file.path, offset, buffer.data(), chunk, &file.hashError))
                file.hash.addData(buffer.constData(), chunk);
        }
        offset += chunk;
        std::unique_lock<std::mutex> lock(m_mutex);
        lane.backlog -= chunk;
    }
    m_pool.give(buffer);
}

} // namespace Zarvek
