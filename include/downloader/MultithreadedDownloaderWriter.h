#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <thread>

namespace Zarvek {

// Writes the received blocks of the file in progress at their offsets on one
// worker thread that lives as long as the writer, so the GUI thread never waits
// for the disk. Blocks go to the file that was open when they were queued; a
// close or a finish is queued behind them, so no block is lost or reaches the
// next file.
//
// A second thread digests the file while it arrives: blocks that continue the
// file's digested start are hashed from memory while the digest keeps up (at
// most half the high mark is held for it); bytes that arrived ahead of that
// start, or while the digest was behind, are read back by the worker.
//
// The bytes held (queued for the disk or waiting to be hashed) are bounded by
// the owner: above the high mark the writer reports itself throttled until they
// are down to the low mark, then emits drained.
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

    // Creates the folder, truncates and pre-sizes the file; true at once when a
    // file is already open (a resume keeps what was written).
    bool open();
    bool isOpen() const { return m_open; }
    // Queues a block of the open file; ignored when no file is open.
    void write(const QByteArray &data, qint64 offset);
    // Closes the open file once its queued blocks are written.
    void close();
    // Writes the queued blocks, completes the digest and closes the file; then
    // emits fileFinished with the digest (hex), or an empty digest and why the
    // file could not be written or read back.
    void finishFile();

    qint64 queuedBytes() const;
    bool isThrottled() const { return m_throttled.load(); }
    void setQueueMarks(qint64 highMark, qint64 lowMark);
    // Waits (blocking) until every queued block is written and every byte that
    // can be digested is; for shut-down and tests.
    bool waitForIdle(unsigned long milliseconds = ULONG_MAX);

signals:
    void drained();
    void writeFailed(const QString &path, const QString &error);
    void fileFinished(const QString &path, const QByteArray &md5Hex, const QString &error);

protected:
    void run() override;

private:
    struct FileState;
    struct Item
    {
        enum Kind { Write, Close, Finish } kind = Write;
        std::shared_ptr<FileState> file;
        QByteArray data;
        qint64 offset = 0;
    };
    struct HashItem
    {
        enum Kind { Data, Restart, End } kind = Data;
        std::shared_ptr<FileState> file;
        QByteArray data;
        QString error; // End: why there is no digest
    };

    void endFile(Item::Kind kind);
    void hashLoop();
    bool nextWork(Item *item);
    qint64 process(Item &item);
    qint64 writeBlock(FileState &file, const Item &item);
    bool sameAsOnDisk(FileState &file, qint64 offset, const QByteArray &data);
    bool readBackPending() const;
    void readBackChunk();
    void completeFinish();
    void closeFile(FileState &file);
    void hand(const std::shared_ptr<FileState> &file, HashItem::Kind kind, const QByteArray &data = QByteArray(),
              const QString &error = QString(), qint64 counted = 0);
    void releaseLocked(qint64 bytes, bool *emitDrained);

    qint64 m_size = 0;
    QString m_fileName;
    bool m_open = false;
    std::shared_ptr<FileState> m_current; // the open file, GUI side

    mutable QMutex m_mutex;
    QWaitCondition m_wake;     // the worker: a block, or room to read back
    QWaitCondition m_hashWake; // the hasher: something to hash
    QWaitCondition m_idle;
    QList<Item> m_queue;
    QList<HashItem> m_hashQueue;
    bool m_busy = false;
    bool m_hashing = false;
    bool m_workerPending = false; // the worker has bytes to read back or a file to finish
    bool m_quit = false;
    bool m_hashQuit = false;
    qint64 m_queuedBytes = 0; // queued for the disk or held for the digest
    qint64 m_hashBytes = 0;   // held for the digest
    qint64 m_highMark;
    qint64 m_lowMark;
    std::atomic<bool> m_throttled{false};

    // Worker thread only.
    std::shared_ptr<FileState> m_workFile; // the file whose blocks the worker writes
    bool m_finishing = false;              // m_workFile's finish waits for its read-back

    std::thread m_hasher; // last: starts once everything above is ready
};

} // namespace Zarvek
