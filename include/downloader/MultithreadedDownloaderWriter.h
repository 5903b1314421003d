#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

namespace Zarvek {

// Writes the received blocks of the file in progress at their offsets on one
// worker thread that lives as long as the writer, so the GUI thread never waits
// for the disk. Blocks go to the file that was open when they were queued; a
// close or a finish is queued behind them, so no block is lost or reaches the
// next file. A second worker digests the file as its contiguous bytes land, so
// the digest is ready soon after the last block.
//
// The queued bytes are bounded by the owner: above the high mark the writer
// reports itself throttled until the worker has brought the queue down to the
// low mark, then emits drained.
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
    // emits fileFinished with the digest (hex), or an empty digest and the
    // first write failure.
    void finishFile();

    qint64 queuedBytes() const;
    bool isThrottled() const { return m_throttled.load(); }
    void setQueueMarks(qint64 highMark, qint64 lowMark);
    // Waits (blocking) until every queued block is written; for shut-down and tests.
    bool waitForIdle(unsigned long milliseconds = ULONG_MAX);

signals:
    void drained();
    void writeFailed(const QString &path, const QString &error);
    void fileFinished(const QString &path, const QByteArray &md5Hex, const QString &error);

protected:
    void run() override;

private:
    struct FileState;
    class Digester;
    struct Item
    {
        enum Kind { Write, Close, Finish } kind = Write;
        std::shared_ptr<FileState> file;
        QByteArray data;
        qint64 offset = 0;
    };

    void endFile(Item::Kind kind);
    void process(Item &item);
    void writeBlock(FileState &file, const QByteArray &data, qint64 offset);
    void finish(FileState &file);

    qint64 m_size = 0;
    QString m_fileName;
    bool m_open = false;
    std::shared_ptr<FileState> m_current; // the open file, GUI side

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_idle;
    QList<Item> m_queue;
    bool m_busy = false;
    bool m_quit = false;
    qint64 m_queuedBytes = 0;
    qint64 m_highMark;
    qint64 m_lowMark;
    std::atomic<bool> m_throttled{false};
    std::unique_ptr<Digester> m_digester;
    const FileState *m_digestFile = nullptr; // worker thread only
};

} // namespace Zarvek
