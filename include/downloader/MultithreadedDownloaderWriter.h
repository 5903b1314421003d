#pragma once

#include "BlockPool.h"
#include "WrittenSpans.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <climits>
#include <memory>
#include <mutex>
#include <thread>

namespace Zarvek {

// Writes the received blocks of the file in progress at their offsets on one
// worker thread that lives as long as the writer, so the GUI thread never waits
// for the disk. Blocks go to the file that was open when they were queued; a
// close or a finish is queued behind them, so no block is lost or reaches the
// next file.
//
// Digest threads hash each file while it arrives: blocks that continue the
// file's digested start are hashed from memory while the digest keeps up (at
// most half the high mark is held for it); bytes that arrived ahead of that
// start, or while the digest was behind, are read back from the disk by the
// digest's own thread, so a digest that is behind waits for nobody. Files take
// turns on two digest threads, so a queue of small files is digested two at a
// time; results come in the order the files were finished.
//
// The bytes held (queued for the disk or waiting to be hashed) are bounded by
// the owner: above the high mark the writer reports itself throttled until they
// are down to the low mark, then emits drained. A block counts with the memory
// it holds, and blocks taken from the writer's pool go back to it when done.
class MultithreadedDownloaderWriter : public QThread
{
    Q_OBJECT
public:
    explicit MultithreadedDownloaderWriter(QObject *parent = nullptr);
    // Writes what is queued, then ends the worker.
    ~MultithreadedDownloaderWriter() override;

    // Name and size of the next file to open.
    void setFileName(const QString &name);
    QString fileName() const;
    void setSize(qint64 size);
    qint64 size() const;

    // Whether open grows the next file to its size at once (the default). A
    // size in doubt is not reserved on the disk: the file then grows only with
    // what is written.
    void setGrowOnOpen(bool grow) { m_growOnOpen = grow; }

    // Creates the folder, truncates and pre-sizes the file; true at once when a
    // file is already open (a resume keeps what was written).
    bool open();
    bool isOpen() const { return m_open; }
    // Why the last open failed, as the system says it; empty after a success.
    QString openError() const { return m_openError; }
    // Queues a block of the open file; ignored when no file is open.
    void write(const QByteArray &data, qint64 offset);
    // The same, keeping no reference behind: a block of the pool can be used
    // again as soon as the writer and the digest are done with it.
    void write(QByteArray &&data, qint64 offset);
    // Closes the open file once its queued blocks are written.
    void close();
    // The same, then removes the file: nothing in it is worth keeping.
    void discard();
    // Writes the queued blocks, completes the digest and closes the file; then
    // emits fileFinished with the digest (hex), or an empty digest and why the
    // file could not be written or read back.
    void finishFile();
    // The digests of the files finished so far are not wanted: they are not
    // said, so a later file at the same path is never taken for one of them.
    void forgetFinishedFiles();

    // A block to fill with size received bytes (at most blockSize) and write.
    QByteArray takeBlock(int size) { return m_pool.take(size); }
    int blockSize() const { return m_pool.blockSize(); }
    // Lets go of the blocks kept for later; for when no download runs.
    void releaseBlocks() { m_pool.clear(); }

    qint64 queuedBytes() const;
    bool isThrottled() const { return m_throttled.load(); }
    void setQueueMarks(qint64 highMark, qint64 lowMark);
    // Waits (blocking) until every queued block is written and every byte that
    // can be digested is; for shut-down and tests.
    bool waitForIdle(unsigned long milliseconds = ULONG_MAX);

signals:
    // Emitted on the thread the writer lives on.
    void drained();
    void writeFailed(const QString &path, const QString &error);
    void fileFinished(const QString &path, const QByteArray &md5Hex, const QString &error);

protected:
    void run() override;

private slots:
    void deliver();

private:
    struct FileState;
    struct Item
    {
        enum Kind { Write, Close, Discard, Finish } kind = Write;
        std::shared_ptr<FileState> file;
        QByteArray data;
        qint64 offset = 0;
        qint64 charge = 0; // memory counted as queued
    };
    struct HashItem
    {
        enum Kind { Data, ReadBack, Restart, End } kind = Data;
        std::shared_ptr<FileState> file;
        QByteArray data;    // Data: its bytes from begin on
        qint64 begin = 0;
        qint64 charge = 0;  // Data: memory counted as queued
        qint64 offset = 0;  // ReadBack: the span of the file to read
        qint64 length = 0;
        QString error;      // End: why there is no digest
        quint64 sequence = 0; // End: the file's place among the finished files
    };
    // A digest thread and what waits for it.
    struct Lane
    {
        QList<HashItem> queue;
        std::condition_variable wake;
        bool hashing = false;
        qint64 backlog = 0; // bytes handed to this lane and not yet hashed
        std::thread thread;
    };
    struct Result
    {
        QString path;
        QByteArray md5Hex;
        QString error;
        quint64 sequence = 0; // the file's place among the finished files
    };

    void endFile(Item::Kind kind);
    void hashLoop(Lane &lane);
    void hashItem(Lane &lane, HashItem &item);
    void report(quint64 sequence, Result result);
    void readBackAndHash(Lane &lane, FileState &file, qint64 offset, qint64 length);
    bool nextWork(Item *item);
    qint64 process(Item &item);
    qint64 writeBlock(FileState &file, Item &item);
    bool sameAsOnDisk(FileState &file, qint64 offset, const QByteArray &data);
    void finish(const std::shared_ptr<FileState> &file);
    void closeFile(FileState &file);
    void hand(HashItem &&item);
    bool releaseLocked(qint64 bytes);
    bool deliveryNeededLocked();
    void postDelivery();

    qint64 m_size = 0;
    bool m_growOnOpen = true;
    QString m_fileName;
    bool m_open = false;
    QString m_openError;
    std::shared_ptr<FileState> m_current; // the open file, GUI side
    quint64 m_finishesQueued = 0;         // GUI side: files handed over to finish
    quint64 m_forgottenFinishes = 0;      // GUI side: those whose digests are not wanted
    BlockPool m_pool;

    // Standard primitives rather than Qt's: the thread checker sees them.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // the worker: a block
    std::condition_variable m_idle;
    QList<Item> m_queue;
    bool m_busy = false;
    bool m_quit = false;
    bool m_hashQuit = false;
    std::atomic<bool> m_discardDigests{false};
    qint64 m_queuedBytes = 0; // memory queued for the disk or held for the digest
    int m_nextLane = 0;       // GUI side: the lane of the next file opened
    quint64 m_finished = 0;   // worker: files finished so far
    QMap<quint64, Result> m_results; // digests ready, waiting for those finished before them
    quint64 m_nextResult = 1;
    // What the writer's threads have to say, for deliver on the writer's own thread.
    struct Outbox
    {
        QList<Result> failures; // path and error
        QList<Result> results;  // in the order the files were finished
        bool drained = false;
    };
    Outbox m_outbox;
    bool m_deliveryPosted = false;
    qint64 m_highMark;
    qint64 m_lowMark;
    std::atomic<bool> m_throttled{false};

    static constexpr int kLanes = 2;
    Lane m_lanes[kLanes]; // last: their threads start once everything above is ready
};

} // namespace Zarvek
