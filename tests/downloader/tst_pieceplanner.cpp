#include "PiecePlanner.h"

#include <QtTest>

using namespace Zarvek;
using Range = PiecePlanner::Range;
using Finished = PiecePlanner::Finished;

Q_DECLARE_METATYPE(PiecePlanner::Range)
Q_DECLARE_METATYPE(PiecePlanner::Finished)

namespace {

constexpr qint64 MiB = 1024 * 1024;

QString show(const QList<Range> &ranges)
{
    QStringList texts;
    for (const Range &range : ranges)
        texts.append(QStringLiteral("%1-%2").arg(range.first).arg(range.last));
    return texts.join(QStringLiteral(", "));
}

} // namespace

// How a file is asked for, from its size, the connections and the server's
// distance.
class TestPiecePlanner : public QObject
{
    Q_OBJECT

private slots:
    void startFile_data();
    void startFile();
    void nextPiece_data();
    void nextPiece();
    void isFetchedInOneRequest_data();
    void isFetchedInOneRequest();
    void filesAhead_data();
    void filesAhead();
};

void TestPiecePlanner::startFile_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<qint64>("minimumRange");
    QTest::addColumn<qint64>("piece");
    QTest::addColumn<qint64>("probeWaitMs");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("rangesServed");
    QTest::addColumn<QList<Range>>("ranges");

    QTest::newRow("1000 bytes over three connections, the last range to the last byte")
        << 3 << qint64(1) << 8 * MiB << qint64(0) << qint64(1000) << true
        << QList<Range>{{0, 332}, {333, 665}, {666, 999}};
    QTest::newRow("no ranges served: one request without a Range header")
        << 3 << qint64(1) << 8 * MiB << qint64(0) << qint64(1000) << false << QList<Range>{{0, -1}};
    QTest::newRow("an empty file: nothing to ask for") << 3 << qint64(1) << 8 * MiB << qint64(0) << qint64(0) << true
                                                       << QList<Range>{};
    QTest::newRow("below two minimum ranges: one range") << 6 << 4 * MiB << 8 * MiB << qint64(0) << 5 * MiB << true
                                                         << QList<Range>{{0, 5 * MiB - 1}};
    QTest::newRow("never more connections than Qt opens to a host")
        << 16 << qint64(1) << 8 * MiB << qint64(0) << qint64(600) << true
        << QList<Range>{{0, 99}, {100, 199}, {200, 299}, {300, 399}, {400, 499}, {500, 599}};
    QTest::newRow("larger than the connections' pieces: one piece each to start")
        << 3 << qint64(65536) << qint64(65536) << qint64(0) << qint64(1000017) << true
        << QList<Range>{{0, 65535}, {65536, 131071}, {131072, 196607}};
    // 20 times a wait of 1 ms at an assumed 125 MB/s: pieces of 2.5 MB, more
    // than a third of the file each.
    QTest::newRow("the probe's wait makes the first pieces grow")
        << 3 << qint64(65536) << qint64(65536) << qint64(1) << qint64(1000017) << true
        << QList<Range>{{0, 333338}, {333339, 666677}, {666678, 1000016}};
}

void TestPiecePlanner::startFile()
{
    QFETCH(int, threads);
    QFETCH(qint64, minimumRange);
    QFETCH(qint64, piece);
    QFETCH(qint64, probeWaitMs);
    QFETCH(qint64, size);
    QFETCH(bool, rangesServed);
    QFETCH(QList<Range>, ranges);
    PiecePlanner planner;
    planner.setThreadCount(threads);
    planner.setMinimumRangeSize(minimumRange);
    planner.setPieceSize(piece);
    planner.setProbeWait(probeWaitMs);
    const QList<Range> planned = planner.startFile(size, rangesServed);
    QVERIFY2(planned == ranges, qPrintable(show(planned)));
    // What is not asked for yet is handed out later; nothing is when the file is covered.
    Range next;
    const bool more = !ranges.isEmpty() && ranges.last().last >= 0 && ranges.last().last < size - 1;
    QCOMPARE(planner.nextPiece(Finished{}, ranges.size(), &next), more);
}

void TestPiecePlanner::nextPiece_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<Finished>>("finished");
    QTest::addColumn<QList<Range>>("pieces");

    // Pieces of 100 kB over two connections; the first two pieces are asked at the start.
    const qint64 large = 10 * 1000 * 1000;
    QTest::newRow("a near server: pieces keep their size")
        << large << QList<Finished>{{100000, 0, 10, 100000}} << QList<Range>{{200000, 299999}};
    // 100 kB in 100 ms with a wait of 10 ms: 20 waits' worth is 200 kB.
    QTest::newRow("a distant server: pieces grow with its wait")
        << large << QList<Finished>{{100000, 10, 100, 100000}} << QList<Range>{{200000, 399999}};
    QTest::newRow("growth stops at a connection's share of what is left")
        << large << QList<Finished>{{100000, 1000, 100, 100000}} << QList<Range>{{200000, 5099999}};
    QTest::newRow("the least wait of the file stands for the distance")
        << large << QList<Finished>{{100000, 1000, 100, 100000}, {4900000, 10, 100, 100000}}
        << QList<Range>{{200000, 5099999}, {5100000, 5299999}};
    QTest::newRow("the last piece ends at the last byte, then none is left")
        << qint64(250000) << QList<Finished>{{100000, 0, 10, 100000}, {100000, 0, 10, 100000}}
        << QList<Range>{{200000, 249999}};
}

void TestPiecePlanner::nextPiece()
{
    QFETCH(qint64, size);
    QFETCH(QList<Finished>, finished);
    QFETCH(QList<Range>, pieces);
    PiecePlanner planner;
    planner.setThreadCount(2);
    planner.setMinimumRangeSize(100000);
    planner.setPieceSize(100000);
    QCOMPARE(planner.startFile(size, true), (QList<Range>{{0, 99999}, {100000, 199999}}));
    QList<Range> handed;
    qint64 done = 0;
    for (const Finished &last : qAsConst(finished)) {
        Range piece;
        if (planner.nextPiece(last, 2, &piece)) {
            handed.append(piece);
            done += last.bytesWritten;
        }
    }
    QVERIFY2(handed == pieces, qPrintable(show(handed)));
    // The connections that went on keep the bytes of their pieces done.
    QCOMPARE(planner.piecesDone(), done);
    planner.oneConnection();
    QCOMPARE(planner.piecesDone(), qint64(0));
    Range none;
    QVERIFY(!planner.nextPiece(Finished{}, 1, &none));
}

void TestPiecePlanner::isFetchedInOneRequest_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("oneRequest");
    // Pieces of 8 MiB, ranges of at least 4 MiB.
    QTest::newRow("3 MiB") << 6 << 3 * MiB << true;
    QTest::newRow("just below two ranges") << 6 << 8 * MiB - 1 << true;
    QTest::newRow("two ranges' worth is split") << 6 << 8 * MiB << false;
    QTest::newRow("two ranges' worth over one connection") << 1 << 8 * MiB << true;
    QTest::newRow("larger than a piece over one connection is fetched in pieces") << 1 << 8 * MiB + 1 << false;
    QTest::newRow("an empty file") << 6 << qint64(0) << true;
}

void TestPiecePlanner::isFetchedInOneRequest()
{
    QFETCH(int, threads);
    QFETCH(qint64, size);
    QFETCH(bool, oneRequest);
    PiecePlanner planner;
    planner.setThreadCount(threads);
    QCOMPARE(planner.isFetchedInOneRequest(size), oneRequest);
}

void TestPiecePlanner::filesAhead_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<QList<qint64>>("next");
    QTest::addColumn<int>("ahead");
    const QList<qint64> tiny{10000, 10000, 10000, 10000, 10000, 10000, 10000};
    QTest::newRow("tiny files: one on each idle connection") << 6 << qint64(10000) << tiny << 5;
    QTest::newRow("fewer files than idle connections") << 6 << qint64(10000) << QList<qint64>{10000} << 1;
    const QList<qint64> megabytes{MiB, MiB, MiB, MiB, MiB, MiB, MiB};
    QTest::newRow("files of a MiB: one on each idle connection") << 6 << MiB << megabytes << 5;
    QTest::newRow("files of 3 MiB: as many as the bytes held ahead allow")
        << 6 << 3 * MiB << QList<qint64>{3 * MiB, 3 * MiB, 3 * MiB, 3 * MiB} << 2;
    QTest::newRow("one ahead at least, however large") << 6 << 7 * MiB << QList<qint64>{7 * MiB, 7 * MiB} << 1;
    QTest::newRow("one connection: none ahead") << 1 << qint64(10000) << tiny << 0;
    QTest::newRow("a next file of no known size ends the run") << 6 << qint64(10000)
                                                               << QList<qint64>{10000, 0, 10000} << 1;
    QTest::newRow("a next file split into ranges is not asked ahead") << 6 << qint64(10000)
                                                                      << QList<qint64>{9 * MiB} << 0;
    QTest::newRow("the current file split into ranges: none ahead") << 6 << 9 * MiB << tiny << 0;
    QTest::newRow("no current file: none ahead") << 6 << qint64(-1) << tiny << 0;
}

void TestPiecePlanner::filesAhead()
{
    QFETCH(int, threads);
    QFETCH(qint64, current);
    QFETCH(QList<qint64>, next);
    QFETCH(int, ahead);
    PiecePlanner planner;
    planner.setThreadCount(threads);
    QCOMPARE(planner.filesAhead(current, next), ahead);
}

QTEST_GUILESS_MAIN(TestPiecePlanner)
#include "tst_pieceplanner.moc"
