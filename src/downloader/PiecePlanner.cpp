#include "PiecePlanner.h"

#include <QThread>

namespace Zarvek {

int PiecePlanner::connectionsFor(int cores)
{
    return qBound(1, cores - 1, kMaxConnections);
}

int PiecePlanner::defaultConnections()
{
    return connectionsFor(QThread::idealThreadCount());
}

qint64 PiecePlanner::payingRangeSize() const
{
    const qint64 least = qMin(m_leastRangeSize, m_minimumRangeSize);
    if (m_payingRangeSize < 0)
        return least;
    return qBound(least, m_payingRangeSize, m_minimumRangeSize);
}

// A file that is split gets every connection, or ranges that pay on any: a
// split over a few connections would leave the others idle, where one request
// leaves them to the next files.
bool PiecePlanner::isFetchedInOneRequest(qint64 size) const
{
    if (size > m_pieceSize)
        return false;
    if (connections() == 1)
        return true;
    return size < 2 * m_minimumRangeSize && size < connections() * payingRangeSize();
}

QList<PiecePlanner::Range> PiecePlanner::startFile(qint64 size, bool rangesServed)
{
    m_fileSize = size;
    m_piecesDone = 0;
    m_leastWaitMs = -1;
    m_nextPieceStart = size;
    m_fileSplit = false;
    m_fileMeasured = false;
    QList<Range> ranges;
    if (size <= 0)
        return ranges; // nothing to ask for: the file is complete as it is
    if (!rangesServed) {
        ranges.append(Range{0, -1});
        return ranges;
    }
    // No range too small to pay for its request.
    const qint64 count =
        isFetchedInOneRequest(size) ? 1 : qBound<qint64>(1, size / payingRangeSize(), connections());
    const qint64 chunk = size / count;
    const qint64 piece = firstPieceSize();
    if (chunk <= piece) {
        for (qint64 i = 0; i < count; ++i) {
            const qint64 first = chunk * i;
            ranges.append(Range{first, i == count - 1 ? size - 1 : first + chunk - 1});
        }
        m_fileSplit = count > 1;
        return ranges;
    }
    for (qint64 i = 0; i < count; ++i)
        ranges.append(Range{piece * i, piece * (i + 1) - 1});
    m_nextPieceStart = piece * count;
    m_fileSplit = true;
    return ranges;
}

bool PiecePlanner::nextPiece(const Finished &last, int connectionsOfFile, Range *piece)
{
    measureRange(last);
    if (m_nextPieceStart >= m_fileSize)
        return false;
    m_piecesDone += last.bytesWritten;
    const qint64 first = m_nextPieceStart;
    const qint64 end = qMin(first + nextPieceSize(last, connectionsOfFile), m_fileSize) - 1;
    m_nextPieceStart = end + 1;
    *piece = Range{first, end};
    return true;
}

void PiecePlanner::oneConnection()
{
    m_piecesDone = 0;
    m_nextPieceStart = m_fileSize;
    m_fileSplit = false;
}

// The size of a range whose transfer at this connection's speed takes as many
// times its wait as a piece's. The least of the file's ranges holds: a range
// whose answer waited for a busy event loop does not make every range look
// too small to pay, and a file split without need measures again.
void PiecePlanner::measureRange(const Finished &last)
{
    if (!m_fileSplit || last.waitMs < 0 || last.transferMs < 0 || last.requestBytes <= 0)
        return;
    // Below the clock's millisecond a wait counts as one, and so does a transfer.
    const double bytesPerMs = double(last.requestBytes) / double(qMax<qint64>(1, last.transferMs));
    const qint64 paying = qint64(m_pieceTimePerWait * double(qMax<qint64>(1, last.waitMs)) * bytesPerMs);
    m_payingRangeSize = m_fileMeasured ? qMin(m_payingRangeSize, paying) : paying;
    m_fileMeasured = true;
}

// Pieces grow until a request's wait for its first byte is a small share of a
// piece's time, as measured on the connection's last piece. The least wait of
// the file's pieces stands for the server's distance: on a busy machine single
// answers wait for the event loop, and pieces grown for that would leave the
// digest waiting for the one connection that fetches the file's next bytes.
// What is left is spread over the connections, so none of them ends long after
// the others.
qint64 PiecePlanner::nextPieceSize(const Finished &last, int connectionsOfFile)
{
    qint64 piece = m_pieceSize;
    if (last.waitMs >= 0)
        m_leastWaitMs = m_leastWaitMs < 0 ? last.waitMs : qMin(m_leastWaitMs, last.waitMs);
    const qint64 wait = m_leastWaitMs;
    if (wait > 0 && last.requestBytes > 0) {
        m_bytesPerMs = double(last.requestBytes) / double(qMax<qint64>(1, last.transferMs));
        piece = qMax(piece, qint64(m_pieceTimePerWait * double(wait) * m_bytesPerMs));
    }
    const qint64 connections = qMax(1, connectionsOfFile);
    const qint64 share = (m_fileSize - m_nextPieceStart + connections - 1) / connections;
    return qMin(piece, qMax(m_pieceSize, share));
}

// Before any piece of the file came, the probe's wait stands for the pieces'
// and the last measured speed (or a modest one) for theirs.
qint64 PiecePlanner::firstPieceSize() const
{
    const double bytesPerMs = m_bytesPerMs > 0 ? m_bytesPerMs : kAssumedBytesPerMs;
    return qMax(m_pieceSize, qint64(m_pieceTimePerWait * double(m_probeWaitMs) * bytesPerMs));
}

// Each answer sent ahead holds at most its file until it starts, so no round
// trip and no server's wait sits between two files, and no connection idles
// while the file before finishes. The bytes held ahead are bounded, so files
// of several MiB go ahead fewer at a time.
int PiecePlanner::filesAhead(qint64 currentSize, const QList<qint64> &nextSizes) const
{
    if (currentSize < 0 || !isFetchedInOneRequest(currentSize))
        return 0;
    const int ahead = qMin(connections() - 1, nextSizes.size());
    qint64 bytes = 0;
    for (int i = 0; i < ahead; ++i) {
        const qint64 size = nextSizes.at(i);
        if (size <= 0 || !isFetchedInOneRequest(size))
            return i;
        bytes += size;
        if (i > 0 && bytes > kBytesAhead)
            return i;
    }
    return ahead;
}

} // namespace Zarvek
