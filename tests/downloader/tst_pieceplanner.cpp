/*
 * Checks how the planner divides files into byte ranges, when it leaves a file whole, and how many
 * files it asks for ahead. A planner gets its settings first, then startFile hands out the first
 * ranges, and each finished request goes back through nextPiece, which may give another range.
 * Those finished requests also carry the wait and speed from which the planner sizes later files,
 * so the helpers teach a planner about a link by feeding it requests before a test asks its
 * question. The waits and times are plain numbers in the rows, so no planner test depends on a
 * clock or a network.
 */
#include "MultithreadedDownloader.h"
#include "NetworkStatus.h"
#include "PiecePlanner.h"

#include <QtTest>

using namespace Zarvek;
using Range = PiecePlanner::Range;
using Finished = PiecePlanner::Finished;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A connection as its requests show it: the wait for an answer's first byte
// and the speed of its body; a wait below 0 when nothing was measured.
struct Link
{
    qint64 waitMs = -1;
    qint64 bytesPerMs = 0;
};

// One file of the queue and what its requests took.
struct FileRun
{
    qint64 size = 0;
    QList<Finished> requests;
};

// Keeps the default wait of -1, which makes learn() return early and leaves the planner as it was
// constructed.
const Link unmeasured{};
const Link loopback{0, 700000};
const Link limited300k{1, 300}; // a server's rate limit per connection
const Link distant{300, 700000};
const Link moderate{30, 1000};

// A request of a second's transfer at the link's speed.
Finished requestOver(const Link &link)
{
    // A link of 300 bytes per ms gives 300000 bytes in 1000 ms, so the planner works out the same
    // speed again from the request.
    const qint64 bytes = link.bytesPerMs * 1000;
    return Finished{bytes, link.waitMs, 1000, bytes};
}

// The planner learns the link from a file split over its connections.
void learn(PiecePlanner &planner, const Link &link)
{
    if (link.waitMs < 0)
        return;
    // The file has to be large enough not to go in one request, since a whole file's request
    // teaches nothing. What was learned outlasts this file and applies to the next startFile.
    const QList<Range> ranges = planner.startFile(64 * MiB, true);
    Range piece;
    planner.nextPiece(requestOver(link), ranges.size(), &piece);
}

// Each file is planned, and each of its requests ends, in order.
void run(PiecePlanner &planner, const QList<FileRun> &files)
{
    // The pieces handed back are ignored, because only the measurements left in the planner matter
    // here. The order counts, as a later split file replaces what an earlier one taught.
    for (const FileRun &file : files) {
        const QList<Range> ranges = planner.startFile(file.size, true);
        for (const Finished &request : file.requests) {
            Range piece;
            planner.nextPiece(request, ranges.size(), &piece);
        }
    }
}

// Turns ranges into text such as "0-332, 333-665" for failure messages, as QVERIFY2 would
// otherwise say only that the lists differ.
QString show(const QList<Range> &ranges)
{
    QStringList texts;
    for (const Range &range : ranges)
        texts.append(QStringLiteral("%1-%2").arg(range.first).arg(range.last));
    return texts.join(QStringLiteral(", "));
}

} // namespace

// QTest's columns and QFETCH pass values through QVariant, which needs these types declared. The
// macro has to stand outside any namespace, and lists of these types then work without a
// declaration of their own.
Q_DECLARE_METATYPE(PiecePlanner::Range)
Q_DECLARE_METATYPE(PiecePlanner::Finished)
Q_DECLARE_METATYPE(Link)
Q_DECLARE_METATYPE(FileRun)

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
    void payingRangeSize_data();
    void payingRangeSize();
    void filesAhead_data();
    void filesAhead();
    void connectionsFor_data();
    void connectionsFor();
    void theDownloaderTakesTheRule();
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
    // Sixteen connections are asked for but six ranges of 100 bytes come out, so the limit applies
    // before the size is divided.
    QTest::newRow("never more connections than Qt opens to a host")
        << 16 << qint64(1) << 8 * MiB << qint64(0) << qint64(600) << true
        << QList<Range>{{0, 99}, {100, 199}, {200, 299}, {300, 399}, {400, 499}, {500, 599}};
    // Three pieces of 65536 bytes cover up to byte 196607 and leave 803409 bytes for nextPiece to
    // hand out.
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
    // The settings go in before startFile, because the first ranges are worked out there and then.
    planner.setProbeWait(probeWaitMs);
    const QList<Range> planned = planner.startFile(size, rangesServed);
    QVERIFY2(planned == ranges, qPrintable(show(planned)));
    // What is not asked for yet is handed out later; nothing is when the file is covered.
    Range next;
    // An open range ends at -1 and already covers the whole file, so it must not count as ending
    // early. An empty list is ruled out first, since last() needs an element.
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
    // A wait of 0 adds no growth here: 20 times 0 ms is nothing, so the piece stays at 100000
    // bytes. payingRangeSize differs and counts such a wait as 1 ms.
    QTest::newRow("a near server: pieces keep their size")
        << large << QList<Finished>{{100000, 0, 10, 100000}} << QList<Range>{{200000, 299999}};
    // 100 kB in 100 ms with a wait of 10 ms: 20 waits' worth is 200 kB.
    QTest::newRow("a distant server: pieces grow with its wait")
        << large << QList<Finished>{{100000, 10, 100, 100000}} << QList<Range>{{200000, 399999}};
    // At 1000 bytes per ms, 20 waits of 1000 ms would be 20 MB. Of the file 9800000 bytes are
    // left, and half of that for each of two connections is 4900000, so the piece ends at 5099999.
    QTest::newRow("growth stops at a connection's share of what is left")
        << large << QList<Finished>{{100000, 1000, 100, 100000}} << QList<Range>{{200000, 5099999}};
    // The second request has the 4900000 bytes of the piece handed out before it, and its wait of
    // 10 ms replaces 1000 ms as the least. The next piece is then 20 * 10 * 1000 = 200000 bytes.
    QTest::newRow("the least wait of the file stands for the distance")
        << large << QList<Finished>{{100000, 1000, 100, 100000}, {4900000, 10, 100, 100000}}
        << QList<Range>{{200000, 5099999}, {5100000, 5299999}};
    // After the first two pieces 50000 bytes remain, less than a piece. The second finished
    // request gets nothing, so the list holds one piece for two requests.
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
    // These two ranges are the base of each row: the pieces expected in the table start at byte
    // 200000.
    QCOMPARE(planner.startFile(size, true), (QList<Range>{{0, 99999}, {100000, 199999}}));
    QList<Range> handed;
    qint64 done = 0;
    for (const Finished &last : qAsConst(finished)) {
        Range piece;
        // Bytes are added up only when another piece is handed out. In the 250000 byte row that
        // makes 100000, although two requests finished.
        if (planner.nextPiece(last, 2, &piece)) {
            handed.append(piece);
            done += last.bytesWritten;
        }
    }
    QVERIFY2(handed == pieces, qPrintable(show(handed)));
    // The connections that went on keep the bytes of their pieces done.
    QCOMPARE(planner.piecesDone(), done);
    // Going down to one connection clears the count of pieces done and ends the handing out, even
    // in rows where much of the file was not yet asked for.
    planner.oneConnection();
    QCOMPARE(planner.piecesDone(), qint64(0));
    Range none;
    QVERIFY(!planner.nextPiece(Finished{}, 1, &none));
}

void TestPiecePlanner::isFetchedInOneRequest_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<Link>("link");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("oneRequest");
    QTest::addColumn<int>("ranges");
    // Pieces of 8 MiB, ranges of 4 MiB pay on any connection.
    QTest::newRow("3 MiB on a loopback") << 6 << loopback << 3 * MiB << true << 1;
    QTest::newRow("just below two ranges on a loopback") << 6 << loopback << 8 * MiB - 1 << true << 1;
    // Two ranges of 4 MiB just fill the file, so two of the six connections are used, while one
    // byte less keeps it whole.
    QTest::newRow("two ranges' worth is split on a loopback") << 6 << loopback << 8 * MiB << false << 2;
    QTest::newRow("two ranges' worth over one connection") << 1 << loopback << 8 * MiB << true << 1;
    // One connection gives one first range, but it stops at the piece size and the last byte is
    // left for later. Hence one range and yet not one request.
    QTest::newRow("larger than a piece over one connection is fetched in pieces")
        << 1 << loopback << 8 * MiB + 1 << false << 1;
    QTest::newRow("an empty file") << 6 << loopback << qint64(0) << true << 0;
    QTest::newRow("a distant server at a loopback's speed: 4 MiB whole") << 6 << distant << 4 * MiB << true << 1;
    QTest::newRow("nothing measured yet: 4 MiB over every connection, whose ranges tell their speed")
        << 6 << unmeasured << 4 * MiB << false << 6;
    QTest::newRow("nothing measured yet: too small for a least range on each connection")
        << 6 << unmeasured << 6 * PiecePlanner::kLeastRangeSize - 1 << true << 1;
    // 20 waits of 1 ms at 300 bytes per ms are only 6000 bytes, so the least range size decides
    // instead and all six connections get a range.
    QTest::newRow("300 kB/s a connection: 4 MiB over every connection") << 6 << limited300k << 4 * MiB << false << 6;
    QTest::newRow("300 kB/s a connection: 1 MiB over every connection") << 6 << limited300k << MiB << false << 6;
    QTest::newRow("300 kB/s a connection: too small for a least range on each connection")
        << 6 << limited300k << 6 * PiecePlanner::kLeastRangeSize - 1 << true << 1;
    QTest::newRow("300 kB/s over one connection: one request up to a piece") << 1 << limited300k << 4 * MiB << true
                                                                              << 1;
    // A range pays from 20 waits' worth: 600 kB at 1 MB/s behind 30 ms.
    QTest::newRow("30 ms and 1 MB/s: 4 MiB fills six ranges that pay") << 6 << moderate << 4 * MiB << false << 6;
    // Six ranges of 3 MiB would be 524288 bytes each, below the 600000 that pay. Five would be
    // large enough, but the file stays whole rather than using fewer connections.
    QTest::newRow("30 ms and 1 MB/s: 3 MiB would not, and stays whole") << 6 << moderate << 3 * MiB << true << 1;
    QTest::newRow("30 ms and 1 MB/s over three connections: 3 MiB over each") << 3 << moderate << 3 * MiB << false
                                                                                << 3;
}

// Whether a file is asked for whole, and over how many ranges it starts.
void TestPiecePlanner::isFetchedInOneRequest()
{
    QFETCH(int, threads);
    QFETCH(Link, link);
    QFETCH(qint64, size);
    QFETCH(bool, oneRequest);
    QFETCH(int, ranges);
    PiecePlanner planner;
    planner.setThreadCount(threads);
    // Teaching comes before the question, because the answer for the same size changes with the
    // link: 4 MiB is whole on a loopback and split at 300 kB/s.
    learn(planner, link);
    QCOMPARE(planner.isFetchedInOneRequest(size), oneRequest);
    const QList<Range> planned = planner.startFile(size, true);
    QCOMPARE(planned.size(), ranges);
    // A file fetched in pieces over one connection is left out, as its first range ends before the
    // last byte.
    if (!planned.isEmpty() && (oneRequest || ranges > 1)) // not in pieces: the first requests cover the file
        QCOMPARE(planned.last().last, size - 1);
}

void TestPiecePlanner::payingRangeSize_data()
{
    QTest::addColumn<QList<FileRun>>("files");
    QTest::addColumn<qint64>("paying");
    const qint64 least = PiecePlanner::kLeastRangeSize;
    const qint64 split = 6 * MiB; // over six connections, whatever was measured
    const qint64 whole = 6 * least - 1;
    // 20 waits' worth of transfer.
    QTest::newRow("nothing measured: the least range") << QList<FileRun>{} << least;
    QTest::newRow("a rate limit per connection: the least range")
        << QList<FileRun>{{split, {requestOver(limited300k)}}} << least;
    // 20 waits counted as 1 ms at 700000 bytes per ms would be 14 MB, so the result is held at the
    // default minimum range.
    QTest::newRow("a loopback: the range that pays on any connection")
        << QList<FileRun>{{split, {requestOver(loopback)}}} << PiecePlanner::kDefaultMinimumRangeSize;
    QTest::newRow("30 ms at 1 MB/s: 600 kB") << QList<FileRun>{{split, {requestOver(moderate)}}} << qint64(600000);
    // The speed is 10000 bytes per ms and the wait is taken as 1 ms, so 20 * 1 * 10000 = 200000
    // bytes.
    QTest::newRow("a wait below the clock's millisecond counts as one")
        << QList<FileRun>{{split, {{100000, 0, 10, 100000}}}} << qint64(200000);
    // The two requests alone would give 200000 and 2000000 bytes, and the smaller one stands
    // whichever wait came later.
    QTest::newRow("the least of a file's ranges: an answer that waited for a busy loop hides no slow connection")
        << QList<FileRun>{{split, {{100000, 10, 100, 100000}, {100000, 100, 100, 100000}}}} << qint64(200000);
    // The second file is one byte too small to be split. Its wait of 0 would lower the result if
    // it counted, but the 600000 of the split file stays.
    QTest::newRow("a file in one request tells nothing: it may have waited ahead")
        << QList<FileRun>{{split, {requestOver(moderate)}}, {whole, {{whole, 0, 0, whole}}}} << qint64(600000);
    // The first file gives 200000 and the second 600000. The larger value wins, so the least is
    // taken within a file and not across files.
    QTest::newRow("the next split file measures again")
        << QList<FileRun>{{split, {{100000, 10, 100, 100000}}}, {split, {requestOver(moderate)}}} << qint64(600000);
    // A wait of 0 with no bytes, or a wait of -1, must not pass for a very near server and pull
    // the result down.
    QTest::newRow("a request with no bytes or no answer tells nothing")
        << QList<FileRun>{{split, {requestOver(moderate), {0, 0, 0, 0}, {100, -1, -1, 0}}}} << qint64(600000);
}

void TestPiecePlanner::payingRangeSize()
{
    QFETCH(QList<FileRun>, files);
    QFETCH(qint64, paying);
    PiecePlanner planner;
    planner.setThreadCount(6);
    run(planner, files);
    QCOMPARE(planner.payingRangeSize(), paying);
}

void TestPiecePlanner::filesAhead_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<Link>("link");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<QList<qint64>>("next");
    QTest::addColumn<int>("ahead");
    // Seven files are more than the five connections left idle, so the connections set the limit
    // and not the length of the list.
    const QList<qint64> tiny{10000, 10000, 10000, 10000, 10000, 10000, 10000};
    QTest::newRow("tiny files: one on each idle connection") << 6 << loopback << qint64(10000) << tiny << 5;
    QTest::newRow("fewer files than idle connections") << 6 << loopback << qint64(10000) << QList<qint64>{10000}
                                                       << 1;
    const QList<qint64> megabytes{MiB, MiB, MiB, MiB, MiB, MiB, MiB};
    QTest::newRow("files of a MiB: one on each idle connection") << 6 << loopback << MiB << megabytes << 5;
    // Two files hold 6 MiB ahead and are allowed, while a third would make 9 MiB and is not,
    // though five connections are idle.
    QTest::newRow("files of 3 MiB: as many as the bytes held ahead allow")
        << 6 << loopback << 3 * MiB << QList<qint64>{3 * MiB, 3 * MiB, 3 * MiB, 3 * MiB} << 2;
    QTest::newRow("one ahead at least, however large") << 6 << loopback << 7 * MiB
                                                       << QList<qint64>{7 * MiB, 7 * MiB} << 1;
    QTest::newRow("one connection: none ahead") << 1 << loopback << qint64(10000) << tiny << 0;
    // The count stops at the 0 and does not skip it, so the third file is not reached although it
    // is small.
    QTest::newRow("a next file of no known size ends the run")
        << 6 << loopback << qint64(10000) << QList<qint64>{10000, 0, 10000} << 1;
    QTest::newRow("a next file split into ranges is not asked ahead")
        << 6 << loopback << qint64(10000) << QList<qint64>{9 * MiB} << 0;
    QTest::newRow("the current file split into ranges: none ahead") << 6 << loopback << 9 * MiB << tiny << 0;
    QTest::newRow("no current file: none ahead") << 6 << loopback << qint64(-1) << tiny << 0;
    // The current file is small enough to go whole. It is the first file of a MiB, which would be
    // split at this speed, that ends the run at once.
    QTest::newRow("300 kB/s a connection: files of a MiB are split, none ahead")
        << 6 << limited300k << qint64(10000) << megabytes << 0;
    // Six files are offered and five go ahead, one for each connection the current file does not
    // use.
    QTest::newRow("300 kB/s a connection: files too small to split go ahead on every idle connection")
        << 6 << limited300k << qint64(300000) << QList<qint64>{300000, 300000, 300000, 300000, 300000, 300000} << 5;
}

void TestPiecePlanner::filesAhead()
{
    QFETCH(int, threads);
    QFETCH(Link, link);
    QFETCH(qint64, current);
    QFETCH(QList<qint64>, next);
    QFETCH(int, ahead);
    PiecePlanner planner;
    planner.setThreadCount(threads);
    learn(planner, link);
    QCOMPARE(planner.filesAhead(current, next), ahead);
}

void TestPiecePlanner::connectionsFor_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("connections");
    QTest::newRow("one core: one connection") << 1 << 1;
    // The rows fit one connection fewer than cores, held between 1 and 6: two cores give 1, four
    // give 3 and eight give 6 instead of 7.
    QTest::newRow("a count not known (0): one connection") << 0 << 1;
    QTest::newRow("two cores: one stays for the window") << 2 << 1;
    QTest::newRow("four cores: three") << 4 << 3;
    QTest::newRow("seven cores: six") << 7 << 6;
    QTest::newRow("eight cores: no more than Qt opens per host") << 8 << 6;
    QTest::newRow("64 cores: six") << 64 << 6;
}

void TestPiecePlanner::connectionsFor()
{
    QFETCH(int, cores);
    QFETCH(int, connections);
    QCOMPARE(PiecePlanner::connectionsFor(cores), connections);
}

// The downloader's own count, before its owner sets one, follows the same rule.
void TestPiecePlanner::theDownloaderTakesTheRule()
{
    // Declared before the downloader, so it is destroyed after it and the pointer the downloader
    // was given stays valid throughout.
    struct Online : NetworkStatusSource
    {
        bool isOnline() override { return true; }
    } online;
    MultithreadedDownloader downloader(&online);
    // Compared with the planner's own default and not with a number, since the count depends on
    // the cores of the machine running the test.
    QCOMPARE(downloader.threadCount(), PiecePlanner::defaultConnections());
}

QTEST_GUILESS_MAIN(TestPiecePlanner)
#include "tst_pieceplanner.moc"
