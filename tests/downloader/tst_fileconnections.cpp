#include "FileConnections.h"
#include "MultithreadedDownloaderWriter.h"

#include "DownloaderFixture.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zarvek;
using namespace DownloaderFixture;

namespace {

const QString kPath = QStringLiteral("/pkg/f.bin");

// The requests of one served file, heard as the downloader hears them: a
// finished request is given the next piece, and the file is done when none is left.
struct ConnectionsRig
{
    TestHttpServer server;
    QTemporaryDir dir;
    QByteArray content;
    QNetworkAccessManager manager;
    MultithreadedDownloaderWriter writer;
    PiecePlanner planner;
    QObject owner;
    FileConnections connections;
    bool done = false;

    explicit ConnectionsRig(int size)
        : content(TestFiles::randomBytes(size, 7))
        , connections(&owner, &manager, &writer, &planner, [this](DownloadMission *mission) {
            QObject::connect(mission, &AbstractMission::finished, &owner, [this, mission] {
                if (!connections.nextPiece(mission) && connections.allFinished())
                    done = true;
            });
        })
    {
        server.setContent(kPath, content);
        writer.setFileName(dir.filePath(QStringLiteral("f.bin")));
        writer.setSize(size);
        writer.open();
        planner.setPieceTimePerWait(0);
    }

    QUrl url() const { return QUrl(server.url(kPath)); }
    void start(const QList<PiecePlanner::Range> &ranges) { connections.start(url(), content.size(), ranges, nullptr); }

    QByteArray written()
    {
        writer.waitForIdle(10000);
        writer.close();
        writer.waitForIdle(10000);
        return readFile(dir.filePath(QStringLiteral("f.bin")));
    }

    // The first byte each GET asked for, in order.
    QList<qint64> asked() const
    {
        QList<qint64> starts;
        for (const auto &request : server.requests(kPath)) {
            const QByteArray range = request.header("Range");
            starts.append(range.mid(6, range.indexOf('-') - 6).toLongLong());
        }
        return starts;
    }
};

} // namespace

// The requests of the file in progress, started, handed their next pieces,
// paused, resumed and let go together.
class TestFileConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachFinishedRequestTakesTheNextPiece();
    void pauseLetsGoAndResumeAsksForTheRest();
    void requestsHeldBackByTheDiskReadOnWhenItDrained();
    void clearLetsEveryRequestGo();
};

void TestFileConnections::initTestCase()
{
    isolateLog();
}

// Two connections over a file of five pieces: each piece is asked for once,
// the file is whole, and every byte is counted as written once.
void TestFileConnections::eachFinishedRequestTakesTheNextPiece()
{
    const int piece = 64 * 1024;
    ConnectionsRig rig(5 * piece - 100);
    rig.planner.setThreadCount(2);
    rig.planner.setMinimumRangeSize(piece);
    rig.planner.setPieceSize(piece);
    rig.start(rig.planner.startFile(rig.content.size(), true));
    QCOMPARE(rig.connections.missions().size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(rig.done, 10000);
    QList<qint64> asked = rig.asked();
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked, (QList<qint64>{0, piece, 2 * piece, 3 * piece, 4 * piece}));
    QCOMPARE(rig.connections.written(), qint64(rig.content.size()));
    QVERIFY(!rig.connections.anyRunning());
    QCOMPARE(rig.written(), rig.content);
}

// Paused, nothing stays asked and what came is kept; resumed, each request asks
// for the rest of its range.
void TestFileConnections::pauseLetsGoAndResumeAsksForTheRest()
{
    ConnectionsRig rig(200 * 1000);
    rig.server.setFault(kPath, TestHttpFault::stallAfterBodyBytes(5000).forFirst(2));
    rig.start({{0, 99999}, {100000, 199999}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.connections.written(), qint64(10000), 10000);
    rig.connections.pause();
    QVERIFY(!rig.connections.anyRunning());
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.openConnections(), 0, 10000);
    rig.connections.resume();
    QTRY_VERIFY_WITH_TIMEOUT(rig.done, 10000);
    QList<qint64> asked = rig.asked();
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked, (QList<qint64>{0, 5000, 100000, 105000}));
    QCOMPARE(rig.written(), rig.content);
}

// A writer behind the network leaves the bytes in the replies; once it
// drained, every request reads on, though nothing more comes from the network.
void TestFileConnections::requestsHeldBackByTheDiskReadOnWhenItDrained()
{
    ConnectionsRig rig(4 * 1024 * 1024);
    rig.writer.setQueueMarks(1, 0); // each block holds the requests back until it is written
    rig.start({{0, 2 * 1024 * 1024 - 1}, {2 * 1024 * 1024, 4 * 1024 * 1024 - 1}});
    QTRY_VERIFY_WITH_TIMEOUT(rig.done, 10000);
    QCOMPARE(rig.server.requests(kPath).size(), 2);
    QCOMPARE(rig.written(), rig.content);
}

// Let go with the file's course: no request stays, and their late signals reach nobody.
void TestFileConnections::clearLetsEveryRequestGo()
{
    ConnectionsRig rig(200 * 1000);
    rig.server.setFault(kPath, TestHttpFault::stallAfterBodyBytes(5000));
    rig.start({{0, 99999}, {100000, 199999}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.connections.written(), qint64(10000), 10000);
    const QList<DownloadMission *> missions = rig.connections.missions();
    rig.connections.clear();
    QVERIFY(rig.connections.isEmpty());
    for (DownloadMission *mission : missions)
        QVERIFY(!rig.connections.of(mission));
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.openConnections(), 0, 10000);
    QVERIFY(!rig.done);
}

QTEST_GUILESS_MAIN(TestFileConnections)
#include "tst_fileconnections.moc"
