#pragma once

#include <QList>
#include <QtGlobal>

namespace Zarvek {

// How a file is asked for: in one request or split into ranges, how large each
// connection's next piece is, and how many of the queue's next files are asked
// for while one arrives. A large file is fetched in pieces handed in order to
// the connections as they finish, so its start is complete early and the
// digest keeps up with the transfer; a distant server makes the pieces grow.
// Where each connection is slow (a long round trip, a server's rate limit per
// connection), files of a few MiB are split over every connection too: a range
// pays for its request when its transfer takes many times the request's wait
// for its first byte, measured on the ranges of the files split so far.
class PiecePlanner
{
public:
    // Parallel connections are capped at what Qt opens per host.
    static constexpr int kMaxConnections = 6;
    static constexpr qint64 kDefaultPieceSize = 8 * 1024 * 1024;
    // A range this large pays for its own request on any connection; where
    // connections are slow, smaller ones do too.
    static constexpr qint64 kDefaultMinimumRangeSize = 4 * 1024 * 1024;
    // No range is smaller however slow the connections: below it our own work
    // per request, not the network, sets the pace.
    static constexpr qint64 kLeastRangeSize = 64 * 1024;
    // A piece takes at least this many times its request's wait for the first byte.
    static constexpr int kDefaultPieceTimePerWait = 20;
    // Speed of one connection assumed before any was measured: a gigabit link.
    // Pieces too large for the real speed only leave more of the file for the
    // digest to read back; too small, they pay the server's wait again and again.
    static constexpr double kAssumedBytesPerMs = 125000.0;
    // Files asked for ahead hold no more than this many bytes together, beyond
    // the first: what the writer may hold queued for the disk. Files too small
    // to be split over every connection go ahead within it, so no connection
    // idles between them where each connection is slow.
    static constexpr qint64 kBytesAhead = 8 * 1024 * 1024;

    // The connections of a download on a machine of this many cores: one core
    // stays for the window and the digest, and no more than Qt opens per host.
    static int connectionsFor(int cores);
    // The same for this machine.
    static int defaultConnections();

    // First and last byte; last below 0 asks without a Range header.
    struct Range
    {
        qint64 first = 0;
        qint64 last = -1;
        bool operator==(const Range &other) const { return first == other.first && last == other.last; }
    };
    // What a connection's last request took.
    struct Finished
    {
        qint64 bytesWritten = 0; // of its piece
        qint64 waitMs = -1;      // from sending to the answer's headers; -1 unknown
        qint64 transferMs = -1;
        qint64 requestBytes = 0;
    };

    void setThreadCount(int count) { m_threadCount = qMax(1, count); }
    int threadCount() const { return m_threadCount; }
    void setPieceSize(qint64 bytes) { m_pieceSize = qMax<qint64>(1, bytes); }
    void setMinimumRangeSize(qint64 bytes) { m_minimumRangeSize = qMax<qint64>(1, bytes); }
    // At the minimum range size, the split follows no measure: files below
    // twice that size are asked for whole, however slow the connections.
    void setLeastRangeSize(qint64 bytes) { m_leastRangeSize = qMax<qint64>(1, bytes); }
    void setPieceTimePerWait(int times) { m_pieceTimePerWait = qMax(0, times); }
    // The probe's wait for its answer, which stands for the pieces' before any came.
    void setProbeWait(qint64 milliseconds) { m_probeWaitMs = milliseconds; }

    int connections() const { return qMin(m_threadCount, kMaxConnections); }
    // The least size of a range that pays for its own request on these
    // connections; before any was measured, the least that may (so the first
    // file of a few MiB is split, and its ranges tell the connections' speed).
    qint64 payingRangeSize() const;
    // The file is no larger than a piece, and its ranges would neither fill
    // every connection nor be large enough to pay on any connection.
    bool isFetchedInOneRequest(qint64 size) const;

    // The first request of each connection for a file of this size; none for
    // an empty file. The rest of a large file is handed out by nextPiece.
    QList<Range> startFile(qint64 size, bool rangesServed);
    // The next piece for a connection that finished its last; false when the
    // file has none left. The last request tells the connection's speed and
    // wait, when the file is split.
    bool nextPiece(const Finished &last, int connectionsOfFile, Range *piece);
    // The file is fetched again from its first byte over one request.
    void oneConnection();
    // Bytes of pieces completed by connections that went on to the next.
    qint64 piecesDone() const { return m_piecesDone; }

    // How many of the queue's next files (their sizes, in order) are asked
    // for while the current file arrives in one request: on the connections it
    // leaves idle, one at least, more while they hold few bytes together.
    int filesAhead(qint64 currentSize, const QList<qint64> &nextSizes) const;

private:
    qint64 firstPieceSize() const;
    qint64 nextPieceSize(const Finished &last, int connectionsOfFile);
    void measureRange(const Finished &last);

    int m_threadCount = 1;
    qint64 m_pieceSize = kDefaultPieceSize;
    qint64 m_minimumRangeSize = kDefaultMinimumRangeSize;
    qint64 m_leastRangeSize = kLeastRangeSize;
    int m_pieceTimePerWait = kDefaultPieceTimePerWait;
    qint64 m_probeWaitMs = 0;
    qint64 m_fileSize = 0;
    qint64 m_nextPieceStart = 0; // first byte no connection has asked for yet
    qint64 m_piecesDone = 0;
    qint64 m_leastWaitMs = -1;   // of the file's pieces so far
    double m_bytesPerMs = 0;     // of one connection, measured on the last piece
    // Each request of a split file was sent for its own range, so it tells how
    // fast a connection is; a file in one request may have been sent ahead and
    // waited, read or not, and tells nothing.
    bool m_fileSplit = false;
    bool m_fileMeasured = false;
    // The least of the last measured file's ranges; -1 before any.
    qint64 m_payingRangeSize = -1;
};

} // namespace Zarvek
