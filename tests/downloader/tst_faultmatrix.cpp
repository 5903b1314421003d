#include "MultithreadedDownloader.h"

#include "DownloaderFixture.h"
#include "RecordingNotifier.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zarvek;
using namespace DownloaderFixture;

namespace {

const QString kPath = QStringLiteral("/pkg/game.zip");

enum class Outcome {
    Verified,        // the file arrives whole, resumed by the player as often as it pauses
    PausedUntouched, // the download pauses and nothing of the answer is written
    Failed,          // the error signal reports the failure
};

} // namespace

Q_DECLARE_METATYPE(Outcome)

// Each row serves one file with some faults and ends with the file's digest
// equal to the source's, or with the failure reported and nothing wrong written.
class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void download_data();
    void download();
    void pieces_data();
    void pieces();
};

void TestFaultMatrix::initTestCase()
{
    isolateLog();
}

void TestFaultMatrix::download_data()
{
    using F = TestHttpFault;
    QTest::addColumn<QList<TestHttpFault>>("faults");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("wrongDigest");
    QTest::addColumn<Outcome>("outcome");
    // -1: at most one, as Qt reports a cut body either as an error (a pause and
    // its notice) or as a short answer (asked again at once).
    QTest::addColumn<int>("notices");
    QTest::addColumn<int>("pauses");
    QTest::addColumn<int>("error");

    const int none = MultithreadedDownloader::NoError;
    const int size = 600 * 1000;
    QTest::newRow("healthy, one connection") << QList<F>{} << size << 1 << false << Outcome::Verified << 0 << 0 << none;
    QTest::newRow("healthy, six connections") << QList<F>{} << size << 6 << false << Outcome::Verified << 0 << 0 << none;
    QTest::newRow("more connections than Qt opens") << QList<F>{} << size << 16 << false << Outcome::Verified << 0 << 0 << none;
    QTest::newRow("stall before the headers")
        << QList<F>{F::stallBeforeHeaders().onlyGet().forFirst(2)} << size << 4 << false << Outcome::Verified << 0 << 0 << none;
    QTest::newRow("stall after the headers")
        << QList<F>{F::stallAfterHeaders().onlyGet().forFirst(2)} << size << 4 << false << Outcome::Verified << 0 << 0 << none;
    QTest::newRow("stall within the body")
        << QList<F>{F::stallAfterBodyBytes(20000).onlyGet().forFirst(2)} << size << 4 << false << Outcome::Verified << 0
        << 0 << none;
    QTest::newRow("connection closed mid-body")
        << QList<F>{F::closeAfterBodyBytes(30000).onlyGet().forFirst(1)} << size << 4 << false << Outcome::Verified << -1
        << -1 << none;
    QTest::newRow("503 then 200") << QList<F>{F::failFirst(1, 503).onlyGet()} << size << 4 << false
                                  << Outcome::Verified << 0 << 1 << none;
    QTest::newRow("short body") << QList<F>{F::shortBody(5000).onlyGet().forFirst(1)} << size << 4 << false
                                << Outcome::Verified << -1 << -1 << none;
    QTest::newRow("200 to a ranged request") << QList<F>{F::ignoreRange().onlyGet().forFirst(1)} << size << 4 << false
                                             << Outcome::Verified << 0 << 1 << none;
    QTest::newRow("Content-Range from another byte")
        << QList<F>{F::wrongContentRange(100).onlyGet().forFirst(1)} << size << 4 << false << Outcome::Verified << 0
        << 1 << none;
    QTest::newRow("Content-Range of another size")
        << QList<F>{F::wrongContentRange(0, 1).onlyGet().forFirst(1)} << size << 4 << false << Outcome::Verified << 0
        << 1 << none;
    QTest::newRow("gzip offered by the server") << QList<F>{F::gzip()} << size << 4 << false << Outcome::Verified << 0
                                                << 0 << none;
    QTest::newRow("redirected") << QList<F>{F::redirect(QStringLiteral("/mirror/game.zip"))} << size << 4 << false
                                << Outcome::Verified << 0 << 0 << none;
    const QString sameAddress = kPath + QStringLiteral("?v=")
                                + QString::fromLatin1(QCryptographicHash::hash(TestFiles::randomBytes(size, 11),
                                                                               QCryptographicHash::Md5).toHex().toUpper());
    QTest::newRow("redirected to itself for ever") << QList<F>{F::redirect(sameAddress)} << size << 4 << false
                                                   << Outcome::Failed << 0 << 0 << int(MultithreadedDownloader::LoadTaskError);
    QTest::newRow("404 with body on every range") << QList<F>{F::statusCode(404).onlyGet()} << size << 6 << false
                                                  << Outcome::PausedUntouched << 1 << 0 << none;
    QTest::newRow("403 on every range") << QList<F>{F::statusCode(403).onlyGet()} << size << 6 << false
                                        << Outcome::PausedUntouched << 1 << 0 << none;
    QTest::newRow("404 to the probe") << QList<F>{F::statusCode(404)} << size << 4 << false << Outcome::Failed << 1
                                      << 0 << int(MultithreadedDownloader::LoadTaskError);
    QTest::newRow("digest never matches") << QList<F>{} << size << 4 << true << Outcome::Failed << 0
                                          << 0 << int(MultithreadedDownloader::Md5MismatchError);
    QTest::newRow("file smaller than the connections") << QList<F>{} << 3 << 6 << false << Outcome::Verified << 0 << 0 << none;
    QTest::newRow("zero-length file") << QList<F>{} << 0 << 4 << false << Outcome::Verified << 0 << 0 << none;
    QTest::newRow("server without ranges") << QList<F>{F::noRanges()} << size << 4 << false << Outcome::Verified << 0
                                           << 0 << none;
    QTest::newRow("server without ranges, cut") << QList<F>{F::noRanges(), F::closeAfterBodyBytes(1000).onlyGet().forFirst(1)}
                                                << size << 4 << false << Outcome::Verified << 1 << 1 << none;
}

void TestFaultMatrix::download()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(int, size);
    QFETCH(int, connections);
    QFETCH(bool, wrongDigest);
    QFETCH(Outcome, outcome);
    QFETCH(int, notices);
    QFETCH(int, pauses);
    QFETCH(int, error);

    TestHttpServer server;
    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 11);
    server.setContent(kPath, content);
    server.setContent(QStringLiteral("/mirror/game.zip"), content);
    for (const TestHttpFault &fault : qAsConst(faults))
        server.addFault(kPath, fault);
    RecordingNotifier notifier;
    FakeNetworkStatus network;

    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(connections);
    downloader.setStallTimeout(400);
    downloader.setRequestTimeout(5000);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy progress(&downloader, &MultithreadedDownloader::downloadProgress);

    const QString md5 = wrongDigest ? QStringLiteral("0123456789abcdef0123456789abcdef")
                                    : QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper());
    const QString target = dir.filePath(QStringLiteral("download/game.zip"));
    const DownloadTask task{server.url(kPath) + QStringLiteral("?old=1"), md5, target, size, QStringLiteral("None")};
    QCOMPARE(downloader.downloadTasks(queueOf({task}), 0, size), ErrorCode::Success);

    int resumes = 0;
    for (;;) {
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0 || errors.count() > 0
                                     || downloader.state() == AbstractMission::Paused,
                                 20000);
        if (downloader.state() != AbstractMission::Paused || outcome == Outcome::PausedUntouched)
            break;
        QVERIFY2(++resumes <= 5, "the download keeps pausing");
        QCOMPARE(downloader.start(), ErrorCode::Success); // the player resumes
    }

    switch (outcome) {
    case Outcome::Verified:
        QCOMPARE(errors.count(), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(TestFiles::md5OfFile(target), md5.toLower().toLatin1());
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(size));
        break;
    case Outcome::PausedUntouched:
        QCOMPARE(errors.count(), 0);
        QCOMPARE(finished.count(), 0);
        downloader.stop();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() == size, 5000);
        QVERIFY(allZero(readFile(target)));
        break;
    case Outcome::Failed:
        QCOMPARE(finished.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), error);
        QCOMPARE(downloader.state(), AbstractMission::Stopped);
        break;
    }
    // Progress never goes back and never passes the total, whatever was fetched twice.
    qint64 previous = 0;
    for (const auto &report : qAsConst(progress)) {
        QVERIFY(report.at(0).toLongLong() >= previous);
        QVERIFY(report.at(0).toLongLong() <= qint64(size));
        previous = report.at(0).toLongLong();
    }
    if (pauses >= 0)
        QCOMPARE(resumes, pauses);
    else
        QVERIFY(resumes <= 1);
    if (notices >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(notifier.count(), notices, 5000);
    else
        QVERIFY(notifier.count() <= 1);

    // Every request carried the file's digest as its only query item.
    for (const auto &request : server.requests(kPath))
        QCOMPARE(request.query, QStringLiteral("v=") + md5);
    if (wrongDigest) {
        // One probe per attempt, then the failure.
        int probes = 0;
        for (const auto &request : server.requests(kPath))
            probes += request.method == "HEAD";
        QCOMPARE(probes, MultithreadedDownloader::kMaxDigestAttempts);
    }
}

// A file larger than its connections' pieces: each connection takes the next
// piece in order when it finishes one.
void TestFaultMatrix::pieces_data()
{
    using F = TestHttpFault;
    QTest::addColumn<QList<TestHttpFault>>("faults");
    QTest::addColumn<bool>("pauseOnce");

    QTest::newRow("healthy") << QList<F>{} << false;
    QTest::newRow("paused and resumed") << QList<F>{F::drip(200 * 1000).onlyGet()} << true;
    QTest::newRow("503 to the first five requests") << QList<F>{F::statusCode(503).onlyGet().forFirst(5)} << false;
    QTest::newRow("stall within a piece") << QList<F>{F::stallAfterBodyBytes(1000).onlyGet().forFirst(4)} << false;
}

void TestFaultMatrix::pieces()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(bool, pauseOnce);

    const int size = 1000 * 1000 + 17;
    const qint64 piece = 64 * 1024;
    TestHttpServer server;
    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 21);
    server.setContent(kPath, content);
    for (const TestHttpFault &fault : qAsConst(faults))
        server.addFault(kPath, fault);
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(3);
    downloader.setPieceSize(piece);
    downloader.setStallTimeout(400);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy progress(&downloader, &MultithreadedDownloader::downloadProgress);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    const QString target = dir.filePath(QStringLiteral("game.zip"));
    downloader.downloadTasks(queueOf({DownloadTask{server.url(kPath), md5, target, size, QString()}}), 0, size);

    if (pauseOnce) {
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() > 2 * piece, 10000);
        QCOMPARE(downloader.pause(), ErrorCode::Success);
        server.clearFaults(kPath);
        QCOMPARE(downloader.start(), ErrorCode::Success);
    }
    for (int resumes = 0; finished.isEmpty() && errors.isEmpty(); ++resumes) {
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0 || errors.count() > 0
                                     || downloader.state() == AbstractMission::Paused,
                                 20000);
        QVERIFY(resumes < 3);
        if (downloader.state() == AbstractMission::Paused)
            downloader.start();
    }
    QCOMPARE(errors.count(), 0);
    QCOMPARE(TestFiles::md5OfFile(target), md5.toLatin1());

    // Every piece was asked for, the last one up to the file's last byte.
    QList<qint64> firstAsks;
    QByteArray lastRange;
    for (const auto &request : server.requests(kPath)) {
        const QByteArray range = request.header("Range");
        if (request.method != "GET")
            continue;
        const qint64 start = range.mid(6, range.indexOf('-') - 6).toLongLong();
        if (start % piece == 0 && !firstAsks.contains(start))
            firstAsks.append(start);
        if (range.endsWith('-' + QByteArray::number(size - 1)))
            lastRange = range;
    }
    QCOMPARE(firstAsks.size(), int((size + piece - 1) / piece));
    // In order up to the connections racing each other to the server.
    for (int k = 0; k < firstAsks.size(); ++k)
        QVERIFY(qAbs(firstAsks.at(k) - k * piece) < 3 * piece);
    QVERIFY(!lastRange.isEmpty());
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(size));
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
