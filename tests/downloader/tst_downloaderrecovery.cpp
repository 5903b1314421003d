#include "MultithreadedDownloader.h"

#include "DownloaderFixture.h"
#include "RecordingNotifier.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace Zarvek;
using namespace DownloaderFixture;

namespace {

struct ServedFile
{
    QString path;
    QByteArray content;
    QString md5;
};

ServedFile serve(TestHttpServer &server, const QString &path, int size, quint32 seed)
{
    ServedFile file{path, TestFiles::randomBytes(size, seed), QString()};
    file.md5 = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Md5).toHex());
    server.setContent(path, file.content);
    return file;
}

DownloadTask taskFor(const TestHttpServer &server, const ServedFile &file, const QTemporaryDir &dir)
{
    return DownloadTask{server.url(file.path), file.md5, dir.filePath(file.path.mid(1)), file.content.size(),
                        QStringLiteral("None")};
}

QList<qint64> rangeStarts(const TestHttpServer &server, const QString &path)
{
    QList<qint64> starts;
    for (const auto &request : server.requests(path)) {
        const QByteArray range = request.header("Range");
        if (request.method == "GET" && range.startsWith("bytes="))
            starts.append(range.mid(6, range.indexOf('-') - 6).toLongLong());
    }
    return starts;
}

QList<qint64> withoutRepeats(const QList<qint64> &list)
{
    QList<qint64> distinct;
    for (const qint64 item : list) {
        if (distinct.isEmpty() || distinct.last() != item)
            distinct.append(item);
    }
    return distinct;
}

} // namespace

class TestDownloaderRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loopbackServerNeedsNoInterface_data();
    void loopbackServerNeedsNoInterface();
    void networkLossAndReturn();
    void networkWatchNeedsAnOutage();
    void probeDuringAnOutageIsRetried_data();
    void probeDuringAnOutageIsRetried();
    void pauseAndResumeMidRange();
    void handOver_data();
    void handOver();
    void progressAddsUpWithoutGoingBack();
    void progressStaysWhenAFileStartsOver();
    void giveUpIsTheErrorSignalOnly();
    void blockingGet_data();
    void blockingGet();
    void probeTimesOut();
    void stopDuringTheProbeStartsNothing_data();
    void stopDuringTheProbeStartsNothing();
    void unwritableFolderIsReported_data();
    void unwritableFolderIsReported();
    void fullDiskIsReported();
    void destroyedMidDownload();
    void queueAndStateSignals();
    void nextFileIsNotWaitedFor_data();
    void nextFileIsNotWaitedFor();
    void pauseWithoutRangesIsRefused();
    void nextSmallFileIsAskedForAhead_data();
    void nextSmallFileIsAskedForAhead();
    void tinyFilesAreAskedForSeveralAhead();
    void filesOfAMegabyteKeepEveryConnectionBusy();
};

void TestDownloaderRecovery::initTestCase()
{
    isolateLog();
}

// The loss of every interface: the download says it waits for one, shows no
// box, and goes on by itself when one is back.
void TestDownloaderRecovery::networkLossAndReturn()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 400 * 1000, 1);
    // Each range holds after its first bytes, so nothing can finish before the outage.
    server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(2);
    downloader.setMinimumRangeSize(1024);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy reconnecting(&downloader, &MultithreadedDownloader::reconnecting);
    QSignalSpy recovered(&downloader, &MultithreadedDownloader::recovered);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QTRY_VERIFY_WITH_TIMEOUT(downloader.hasRunningMission() && server.openConnections() >= 2, 10000);

    // The server is out of reach as well: a range that Qt ends as a short answer
    // is asked again at once, and that request fails too.
    network.setOnline(false);
    server.setFault(file.path, TestHttpFault::hangUp().onlyGet());
    server.closeAllConnections();
    QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 10000);
    QCOMPARE(reconnecting.at(0).at(2).toInt(), -1); // when an interface is back
    QVERIFY(downloader.isRecovering());
    QCOMPARE(downloader.state(), AbstractMission::Running);
    // Nothing asked while it waits (an idle connection may stay in Qt's pool).
    QVERIFY(!downloader.hasRunningMission());
    // Still offline: the watch leaves the download waiting.
    downloader.checkNetworkStatus();
    QVERIFY(!downloader.hasRunningMission());

    server.clearFaults(file.path);
    network.setOnline(true);
    QVERIFY(finished.wait(20000));
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("a.bin"))), file.md5.toLatin1());
    QCOMPARE(recovered.count(), 1);
    QVERIFY(!downloader.isRecovering());
    QCOMPARE(errors.count(), 0);
    QCOMPARE(notifier.count(), 0);
}

// The network watch resumes what an outage interrupted, never a download the
// player paused.
void TestDownloaderRecovery::networkWatchNeedsAnOutage()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 200 * 1000, 2);
    server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(2);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QTRY_VERIFY(downloader.hasRunningMission());
    QCOMPARE(downloader.pause(), ErrorCode::Success);
    for (int i = 0; i < 5; ++i)
        downloader.checkNetworkStatus();
    QCOMPARE(downloader.state(), AbstractMission::Paused);

    server.clearFaults(file.path);
    network.setOnline(false);
    downloader.checkNetworkStatus();
    network.setOnline(true);
    downloader.checkNetworkStatus();
    QCOMPARE(downloader.state(), AbstractMission::Paused);
    QVERIFY(!downloader.hasRunningMission());

    QCOMPARE(downloader.start(), ErrorCode::Success);
    QVERIFY(finished.wait(20000));
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("a.bin"))), file.md5.toLatin1());
}

void TestDownloaderRecovery::probeDuringAnOutageIsRetried_data()
{
    QTest::addColumn<bool>("ownerStops");
    QTest::addColumn<bool>("offline");
    QTest::newRow("tried again after a wait") << false << false;
    QTest::newRow("tried again once an interface is back") << false << true;
    // The owner moved on (another folder, a closing window): nothing of the
    // stopped queue may start behind its back.
    QTest::newRow("not after the owner stopped") << true << false;
    QTest::newRow("not after the owner stopped, when an interface is back") << true << true;
}

// A probe that meets a passing failure is tried again by itself, and says so;
// the owner's stop ends that.
void TestDownloaderRecovery::probeDuringAnOutageIsRetried()
{
    QFETCH(bool, ownerStops);
    QFETCH(bool, offline);
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 50 * 1000, 3);
    server.setFault(file.path, TestHttpFault::statusCode(503).forFirst(1));
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy reconnecting(&downloader, &MultithreadedDownloader::reconnecting);
    QSignalSpy recovered(&downloader, &MultithreadedDownloader::recovered);
    network.setOnline(!offline);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    // The owner hears of the retry before its call returns, and sees a running download.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(reconnecting.count(), 1);
    QCOMPARE(reconnecting.at(0).at(0).toInt(), 1);
    QCOMPARE(reconnecting.at(0).at(1).toInt(), RetryPolicy::kIncidentAttempts);
    QCOMPARE(reconnecting.at(0).at(2).toInt(), offline ? -1 : RetryPolicy::kFirstRetryDelayMs);
    QCOMPARE(downloader.state(), AbstractMission::Running);
    QVERIFY(downloader.isRecovering());
    if (ownerStops) {
        downloader.stop();
        QVERIFY(!downloader.isRecovering());
    }
    if (offline) {
        network.setOnline(true);
        downloader.checkNetworkStatus();
    }
    if (ownerStops) {
        QTRY_COMPARE(clock.pending(), 0);
        network.setOnline(false);
        downloader.checkNetworkStatus();
        network.setOnline(true);
        downloader.checkNetworkStatus();
        QCoreApplication::processEvents();
        QCOMPARE(server.requests(file.path).size(), 1);
        QCOMPARE(downloader.state(), AbstractMission::Stopped);
        return;
    }
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("a.bin"))), file.md5.toLatin1());
    QCOMPARE(recovered.count(), 1);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(notifier.count(), 0);
}

void TestDownloaderRecovery::loopbackServerNeedsNoInterface_data()
{
    QTest::addColumn<qint64>("minimumRangeSize");
    QTest::newRow("a range of a file probed by HEAD") << qint64(1024);
    QTest::newRow("a file in one request, probed by its GET") << qint64(4 * 1024 * 1024);
}

// A developer's run in a network of its own: only the loopback is up, and the
// server is on it. A passing failure is tried again after its wait, not left
// waiting for an interface that never comes.
void TestDownloaderRecovery::loopbackServerNeedsNoInterface()
{
    QFETCH(qint64, minimumRangeSize);
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 50 * 1000, 22);
    server.setFault(file.path, TestHttpFault::statusCode(503).onlyGet().forFirst(1));
    LoopbackOnlyMachine network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setThreadCount(2);
    downloader.setMinimumRangeSize(minimumRangeSize);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy reconnecting(&downloader, &MultithreadedDownloader::reconnecting);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("a.bin"))), file.md5.toLatin1());
    QVERIFY(!reconnecting.isEmpty());
    for (const auto &announced : qAsConst(reconnecting))
        QVERIFY2(announced.at(2).toInt() >= 0, "waited for an interface");
    QCOMPARE(clock.delays().first(), RetryPolicy::kFirstRetryDelayMs);
}

void TestDownloaderRecovery::pauseAndResumeMidRange()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 300 * 1000, 4);
    server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(5000).onlyGet());
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(3);
    downloader.setMinimumRangeSize(1024);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy states(&downloader, &AbstractMission::stateChanged);
    QSignalSpy progress(&downloader, &MultithreadedDownloader::downloadProgress);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    // Every range has its first bytes.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() >= 3 * 5000, 10000);

    QCOMPARE(downloader.pause(), ErrorCode::Success);
    QCOMPARE(states.last().at(0).value<AbstractMission::State>(), AbstractMission::Paused);
    QCOMPARE(rangeStarts(server, file.path), (QList<qint64>{0, 100000, 200000}));
    server.clearFaults(file.path);
    QCOMPARE(downloader.start(), ErrorCode::Success);
    QVERIFY(finished.wait(20000));

    // Each range asked again from where it stopped, not from its first byte.
    const QList<qint64> resumed = rangeStarts(server, file.path).mid(3);
    QCOMPARE(resumed.size(), 3);
    QSet<qint64> ranges;
    for (const qint64 start : resumed) {
        QVERIFY2(start % 100000 != 0, "a resumed range asks again from its first byte");
        ranges.insert(start / 100000);
    }
    QCOMPARE(ranges.size(), 3);
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("a.bin"))), file.md5.toLatin1());
}

void TestDownloaderRecovery::handOver_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("while paused") << true;
    QTest::newRow("while running") << false;
}

void TestDownloaderRecovery::handOver()
{
    QFETCH(bool, paused);

    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile old = serve(server, QStringLiteral("/old.bin"), 400 * 1000, 5);
    const ServedFile first = serve(server, QStringLiteral("/b.bin"), 100 * 1000, 6);
    const ServedFile second = serve(server, QStringLiteral("/c.bin"), 100 * 1000, 7);
    server.setFault(old.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(2);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    downloader.downloadTasks(queueOf({taskFor(server, old, dir)}), 0, old.content.size());
    QTRY_VERIFY(downloader.hasRunningMission());
    if (paused)
        QCOMPARE(downloader.pause(), ErrorCode::Success);

    downloader.downloadTasks(queueOf({taskFor(server, first, dir), taskFor(server, second, dir)}), 0, 200 * 1000);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("b.bin"))), first.md5.toLatin1());
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("c.bin"))), second.md5.toLatin1());
    // The old file was left, not resumed into the new ones.
    QVERIFY(TestFiles::md5OfFile(dir.filePath(QStringLiteral("old.bin"))) != old.md5.toLatin1());
}

void TestDownloaderRecovery::progressAddsUpWithoutGoingBack()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile a = serve(server, QStringLiteral("/a.bin"), 150 * 1000, 8);
    const ServedFile b = serve(server, QStringLiteral("/b.bin"), 150 * 1000, 9);
    server.setFault(a.path, TestHttpFault::drip(60 * 1000).onlyGet());
    server.setFault(b.path, TestHttpFault::drip(60 * 1000).onlyGet());
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(2);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy progress(&downloader, &MultithreadedDownloader::downloadProgress);
    // 1000 bytes were there before this queue.
    const qint64 total = 1000 + 300 * 1000;
    downloader.downloadTasks(queueOf({taskFor(server, a, dir), taskFor(server, b, dir)}), 1000, total);
    QVERIFY(finished.wait(30000));
    QVERIFY(progress.size() >= 3);
    qint64 previous = 0;
    for (const auto &report : qAsConst(progress)) {
        QVERIFY(report.at(0).toLongLong() >= previous);
        QCOMPARE(report.at(1).toLongLong(), total);
        previous = report.at(0).toLongLong();
    }
    QCOMPARE(previous, total);
}

// A server that stops honouring ranges makes the file start over from its
// first byte; the progress shown before stays.
void TestDownloaderRecovery::progressStaysWhenAFileStartsOver()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 600 * 1000, 19);
    server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(50 * 1000).onlyGet());
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(1);
    QSignalSpy progress(&downloader, &MultithreadedDownloader::downloadProgress);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() > 0, 10000);
    QCOMPARE(downloader.pause(), ErrorCode::Success);
    const qint64 shown = progress.last().at(0).toLongLong();

    // The next answer is the whole file, whose body then never comes.
    server.setFault(file.path, TestHttpFault::ignoreRange().onlyGet());
    server.addFault(file.path, TestHttpFault::stallAfterHeaders().onlyGet());
    QCOMPARE(downloader.start(), ErrorCode::Success);
    QTRY_VERIFY_WITH_TIMEOUT(server.requests(file.path).last().header("Range").isEmpty(), 10000);
    const int before = progress.count();
    QTRY_VERIFY_WITH_TIMEOUT(progress.count() > before, 5000);
    QCOMPARE(progress.last().at(0).toLongLong(), shown);
}

// A failure that does not pass by itself ends in one give-up for all ranges,
// told through the error signal only; the player's resume is a new incident.
void TestDownloaderRecovery::giveUpIsTheErrorSignalOnly()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 100 * 1000, 10);
    server.setFault(file.path, TestHttpFault::statusCode(404).onlyGet());
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(4);
    downloader.setMinimumRangeSize(1024); // four ranges, each answered 404
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy reconnecting(&downloader, &MultithreadedDownloader::reconnecting);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::NetworkError);
    QCOMPARE(downloader.state(), AbstractMission::Paused);
    QCOMPARE(downloader.lastErrorNotice(), QStringLiteral("网络异常：资源无法找到，请联系官方客服"));
    QVERIFY(!downloader.lastErrorString().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!downloader.hasRunningMission(), 10000);
    // The probe and the ranges Qt had sent when the first 404 came (a range
    // not yet on the wire then is never sent), nothing after.
    const int asked = server.requests(file.path).size();
    QVERIFY2(asked >= 2 && asked <= 5, qPrintable(QString::number(asked)));

    server.setFault(file.path, TestHttpFault::statusCode(404).onlyGet());
    QCOMPARE(downloader.start(), ErrorCode::Success);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, 10000);
    QCOMPARE(downloader.state(), AbstractMission::Paused);
    QCOMPARE(reconnecting.count(), 0);
    QCOMPARE(notifier.count(), 0);
}

void TestDownloaderRecovery::blockingGet_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("logged");

    QTest::newRow("document") << "/doc.json" << QByteArray("{\"a\":1}") << false;
    QTest::newRow("404") << "/missing.json" << QByteArray() << true;
    QTest::newRow("never answers") << "/silent.json" << QByteArray() << true;
}

void TestDownloaderRecovery::blockingGet()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, logged);

    TestHttpServer server;
    server.setJson(QStringLiteral("/doc.json"), "{\"a\":1}");
    server.setJson(QStringLiteral("/silent.json"), "{}");
    server.setFault(QStringLiteral("/silent.json"), TestHttpFault::neverAnswer());
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setRequestTimeout(500);
    const int before = logLines().size();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(downloader.blockingGet(QUrl(server.url(path))), body);
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(logLines().size(), before + (logged ? 1 : 0));
    if (logged)
        QVERIFY2(logLines().last().contains(QStringLiteral("Url Error : ")), qPrintable(logLines().last()));
}

void TestDownloaderRecovery::probeTimesOut()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 1000, 12);
    server.setFault(file.path, TestHttpFault::neverAnswer().forFirst(1));
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setRequestTimeout(300);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy reconnecting(&downloader, &MultithreadedDownloader::reconnecting);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, 1000);
    // An answer that never comes passes perhaps: the probe is asked again.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(reconnecting.count(), 1);
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("a.bin"))), file.md5.toLatin1());
}

void TestDownloaderRecovery::stopDuringTheProbeStartsNothing_data()
{
    QTest::addColumn<qint64>("minimumRangeSize");
    QTest::newRow("a file split into ranges, probed by HEAD") << qint64(1024);
    QTest::newRow("a file in one request, probed by its GET") << qint64(4 * 1024 * 1024);
}

// The owner stops the download while the first probe waits for its answer (its
// wait runs the event loop): the file is left alone, and nothing more is asked.
void TestDownloaderRecovery::stopDuringTheProbeStartsNothing()
{
    QFETCH(qint64, minimumRangeSize);
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 100 * 1000, 20);
    const ServedFile next = serve(server, QStringLiteral("/b.bin"), 1000, 21);
    server.setFault(file.path, TestHttpFault::stallBeforeHeaders(500).forFirst(1));
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(2);
    downloader.setMinimumRangeSize(minimumRangeSize);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy states(&downloader, &AbstractMission::stateChanged);
    QTimer::singleShot(0, &downloader, [&] { downloader.stop(); });
    downloader.downloadTasks(queueOf({taskFor(server, file, dir), taskFor(server, next, dir)}), 0, 101 * 1000);

    QCOMPARE(downloader.state(), AbstractMission::Stopped);
    QVERIFY(!downloader.hasRunningMission());
    QCOMPARE(downloader.start(), ErrorCode::Failed); // nothing probed to resume
    QCOMPARE(finished.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(states.last().at(0).value<AbstractMission::State>(), AbstractMission::Stopped);
    QCoreApplication::processEvents();
    QCOMPARE(server.requests(next.path).size(), 0);
    QVERIFY(!downloader.hasRunningMission());
}

void TestDownloaderRecovery::unwritableFolderIsReported_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("logged");
    QTest::addColumn<int>("reason");
    QTest::newRow("a file where a folder of the path goes") << "file" << "blocker/sub/a.bin" << 2 << ENOTDIR;
    QTest::newRow("a folder where the file goes") << "folder" << "blocker" << 1 << EISDIR;
}

// The player's folder cannot take the file: the error says what the system said.
void TestDownloaderRecovery::unwritableFolderIsReported()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, target);
    QFETCH(int, logged);
    QFETCH(int, reason);
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 1000, 13);
    if (inTheWay == QLatin1String("file")) {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("blocker")));
    }
    DownloadTask task = taskFor(server, file, dir);
    task.filePath = dir.filePath(target);
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    const int before = logLines().size();
    downloader.downloadTasks(queueOf({task}), 0, 1000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::OpenFileError);
    const QStringList lines = logLines().mid(before);
    QCOMPARE(lines.size(), logged);
    if (logged == 2)
        QVERIFY(lines.at(0).contains(QStringLiteral("Failed to create dir : ")));
    QVERIFY(lines.last().contains(QStringLiteral("Failed to open file : ")));
    QVERIFY2(downloader.lastErrorString().contains(QString::fromLocal8Bit(std::strerror(reason))),
             qPrintable(downloader.lastErrorString()));
    QCOMPARE(downloader.state(), AbstractMission::Stopped);
}

void TestDownloaderRecovery::fullDiskIsReported()
{
#ifdef Q_OS_LINUX
    // A file-size limit makes writes past it fail the way a full disk does,
    // after the file was pre-sized (which only sets its length).
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 2 * 1024 * 1024, 14);
    // Probed by HEAD; the ranges' first answers are held until the limit is set, then asked again.
    server.setFault(file.path, TestHttpFault::stallBeforeHeaders().onlyGet().forFirst(2));
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(2);
    downloader.setMinimumRangeSize(64 * 1024);
    downloader.setStallTimeout(300);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    const int before = logLines().size();
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QVERIFY(downloader.hasRunningMission()); // the file is pre-sized
    rlimit limited = original;
    limited.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool reported = QTest::qWaitFor([&] { return errors.count() > 0 || finished.count() > 0; }, 20000);
    setrlimit(RLIMIT_FSIZE, &original);
    QVERIFY(reported);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::WriteFileError);
    QCOMPARE(downloader.state(), AbstractMission::Stopped);
    QVERIFY(!downloader.lastErrorString().isEmpty());
    // The player reads what the system said, not "Unknown error".
    QCOMPARE(downloader.lastErrorNotice(), QStringLiteral("写入文件失败：") + QString::fromLocal8Bit(std::strerror(EFBIG)));
    const QStringList lines = logLines().mid(before);
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.last().contains(QStringLiteral("Failed to write file : ")));
#else
    QSKIP("uses a Linux file-size limit");
#endif
}

void TestDownloaderRecovery::destroyedMidDownload()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 400 * 1000, 15);
    server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    FakeNetworkStatus network;
    auto *downloader = new MultithreadedDownloader(&network);
    downloader->downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QTRY_VERIFY(downloader->hasRunningMission());
    QTRY_VERIFY_WITH_TIMEOUT(server.openConnections() > 0, 10000);
    delete downloader;
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
}

void TestDownloaderRecovery::queueAndStateSignals()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile a = serve(server, QStringLiteral("/a.bin"), 20 * 1000, 16);
    const ServedFile b = serve(server, QStringLiteral("/b.bin"), 30 * 1000, 17);
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    QSignalSpy states(&downloader, &AbstractMission::stateChanged);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy started(&downloader, &MultithreadedDownloader::startTaskSignal);

    // An empty queue starts nothing and finishes nothing.
    QCOMPARE(downloader.downloadTasks(QQueue<DownloadTask>(), 5, 10), ErrorCode::Success);
    QCOMPARE(started.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(downloader.bytesReceived(), 5);
    QCOMPARE(downloader.start(), ErrorCode::Failed); // nothing probed

    // The download stays running between files (the player never sees a
    // pause nobody asked for) and says Stopped right before the end.
    QObject::connect(&downloader, &MultithreadedDownloader::downloadFinished, this, [&] {
        QCOMPARE(states.last().at(0).value<AbstractMission::State>(), AbstractMission::Stopped);
    });
    downloader.downloadTasks(queueOf({taskFor(server, a, dir), taskFor(server, b, dir)}), 0, 50 * 1000);
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QList<AbstractMission::State> seen;
    for (const auto &state : qAsConst(states))
        seen.append(state.at(0).value<AbstractMission::State>());
    QCOMPARE(seen, (QList<AbstractMission::State>{AbstractMission::Running, AbstractMission::Stopped}));
    QCOMPARE(started.count(), 2);
    QCOMPARE(downloader.start(), ErrorCode::Failed); // the queue is done: nothing to resume
}

// The next file of a queue is asked for from the signal that ends the one
// before, and goes on from its answer's signals: nothing waits for it in a
// nested event loop, where answers from Qt's network thread may not be seen
// for seconds. Run from a posted event, as the installer's queue is.
void TestDownloaderRecovery::nextFileIsNotWaitedFor_data()
{
    QTest::addColumn<qint64>("minimumRangeSize");
    QTest::newRow("files split into ranges, probed by HEAD") << qint64(64 * 1024);
    QTest::newRow("files in one request each, probed by their GET") << qint64(4 * 1024 * 1024);
}

void TestDownloaderRecovery::nextFileIsNotWaitedFor()
{
    QFETCH(qint64, minimumRangeSize);
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile a = serve(server, QStringLiteral("/a.bin"), 300 * 1000, 40);
    const ServedFile b = serve(server, QStringLiteral("/b.bin"), 300 * 1000, 41);
    const ServedFile c = serve(server, QStringLiteral("/c.bin"), 300 * 1000, 42);
    // The later files' first answers never come: their probes time out and
    // are asked again. A probe waited for where its file starts would hold
    // that start until the time-out, and fail the queue.
    server.setFault(b.path, TestHttpFault::stallBeforeHeaders().forFirst(1));
    server.setFault(c.path, TestHttpFault::stallBeforeHeaders().forFirst(1));
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setRequestTimeout(500);
    downloader.setThreadCount(2);
    downloader.setMinimumRangeSize(minimumRangeSize);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy states(&downloader, &AbstractMission::stateChanged);
    QStringList answeredWhenStarted;
    // Connected after the downloader's own handler: runs once the file's start
    // returned, its probe still in flight.
    connect(&downloader, &MultithreadedDownloader::startTaskSignal, this, [&](const DownloadTask &task) {
        if (downloader.hasRunningMission() || downloader.state() != AbstractMission::Running)
            answeredWhenStarted.append(task.url);
    });
    QMetaObject::invokeMethod(
        &downloader,
        [&] { downloader.downloadTasks(queueOf({taskFor(server, a, dir), taskFor(server, b, dir), taskFor(server, c, dir)}), 0, 900 * 1000); },
        Qt::QueuedConnection);
    QVERIFY(finished.wait(20000));
    QVERIFY2(answeredWhenStarted.isEmpty(), qPrintable(answeredWhenStarted.join(QStringLiteral(", "))));
    QCOMPARE(server.requests(b.path).size(), minimumRangeSize > 300 * 1000 ? 2 : 4); // probe, probe again, ranges
    for (const ServedFile &file : {a, b, c})
        QCOMPARE(TestFiles::md5OfFile(dir.filePath(file.path.mid(1))), file.md5.toLatin1());
    // Running from the first file to the last digest: no paused look between files.
    QCOMPARE(states.count(), 2);
}

void TestDownloaderRecovery::pauseWithoutRangesIsRefused()
{
    TestHttpServer server;
    QTemporaryDir dir;
    const ServedFile file = serve(server, QStringLiteral("/a.bin"), 100 * 1000, 18);
    server.setFault(file.path, TestHttpFault::noRanges());
    server.addFault(file.path, TestHttpFault::drip(100 * 1000).onlyGet());
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy states(&downloader, &AbstractMission::stateChanged);
    downloader.downloadTasks(queueOf({taskFor(server, file, dir)}), 0, file.content.size());
    QTRY_VERIFY(downloader.hasRunningMission());
    QCOMPARE(downloader.pause(), ErrorCode::Failed);
    QCOMPARE(downloader.state(), AbstractMission::Running);
    // Starting a running download only says so again.
    const int before = states.count();
    QCOMPARE(downloader.start(), ErrorCode::Success);
    QCOMPARE(states.count(), before + 1);
    QCOMPARE(states.last().at(0).value<AbstractMission::State>(), AbstractMission::Running);
    QVERIFY(finished.wait(20000));
    QCOMPARE(TestFiles::md5OfFile(dir.filePath(QStringLiteral("a.bin"))), file.md5.toLatin1());
    // One request: the first, which asked from the first byte on as the file's
    // probe and got the whole file; no range was asked after that answer.
    QCOMPARE(rangeStarts(server, file.path), QList<qint64>{0});
    QCOMPARE(server.requests(file.path).size(), 1);
}

namespace {

// What happens while the first file's answer is held and the next file is
// asked for already.
enum class WhileAhead { StallWatchdog, ConnectionsDropped, Pause, Stop, NextMissing, NextHungUp };

} // namespace

Q_DECLARE_METATYPE(WhileAhead)

void TestDownloaderRecovery::nextSmallFileIsAskedForAhead_data()
{
    QTest::addColumn<WhileAhead>("then");
    QTest::newRow("both answers held: each file goes on at its written byte") << WhileAhead::StallWatchdog;
    QTest::newRow("connections dropped with two files in flight: each resumes at its byte, quietly")
        << WhileAhead::ConnectionsDropped;
    QTest::newRow("paused with two files in flight: nothing stays asked, the queue resumes") << WhileAhead::Pause;
    QTest::newRow("stopped with two files in flight: nothing stays running") << WhileAhead::Stop;
    QTest::newRow("the file asked for ahead is missing: the queue fails once, with that file")
        << WhileAhead::NextMissing;
    QTest::newRow("the request sent ahead is hung up on: the file is asked again") << WhileAhead::NextHungUp;
}

// Small files of a queue are one request each; the next one is asked for while
// the one before it still arrives, so the two are in flight at once.
void TestDownloaderRecovery::nextSmallFileIsAskedForAhead()
{
    QFETCH(WhileAhead, then);
    TestHttpServer server;
    QTemporaryDir dir;
    // Files whose two next would pass what is asked for ahead: one is.
    const int size = int(PiecePlanner::kBytesAhead * 5 / 8);
    const ServedFile a = serve(server, QStringLiteral("/a.bin"), size, 30);
    const ServedFile b = serve(server, QStringLiteral("/b.bin"), size, 31);
    const ServedFile c = serve(server, QStringLiteral("/c.bin"), size, 32);
    server.setFault(a.path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    if (then == WhileAhead::NextMissing)
        server.setFault(b.path, TestHttpFault::statusCode(404));
    else if (then == WhileAhead::NextHungUp)
        server.setFault(b.path, TestHttpFault::hangUp().forFirst(2)); // Qt asks again once by itself
    else
        server.setFault(b.path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setThreadCount(6);
    // Files of a few MiB are asked for whole, whatever their connection's speed.
    downloader.setLeastRangeSize(PiecePlanner::kDefaultMinimumRangeSize);
    downloader.setRequestTimeout(5000);
    // Held answers are asked again after a short silence, or held until the row acts.
    const bool heldForEver = then != WhileAhead::StallWatchdog && then != WhileAhead::NextMissing;
    if (!heldForEver)
        downloader.setStallTimeout(300);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy progress(&downloader, &MultithreadedDownloader::downloadProgress);
    const auto target = [&dir](const ServedFile &file) { return dir.filePath(file.path.mid(1)); };
    const auto verified = [&](const ServedFile &file) { return TestFiles::md5OfFile(target(file)) == file.md5.toLatin1(); };
    downloader.downloadTasks(queueOf({taskFor(server, a, dir), taskFor(server, b, dir), taskFor(server, c, dir)}), 0,
                             3 * size);

    if (heldForEver) {
        // The first file's answer is held for ever, and the next file is asked
        // for all the same; only one file ahead.
        const int asked = then == WhileAhead::NextHungUp ? 2 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(server.requests(b.path).size() == asked, 10000);
        QCOMPARE(downloader.currentTask().filePath, target(a));
        QCOMPARE(server.requests(c.path).size(), 0);
        QCOMPARE(server.requests(a.path).size(), 1);
        // The first file's first bytes are written before the row acts.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() == 1000, 10000);
    }

    switch (then) {
    case WhileAhead::StallWatchdog:
    case WhileAhead::ConnectionsDropped:
    case WhileAhead::NextHungUp:
        if (then != WhileAhead::StallWatchdog)
            server.closeAllConnections();
        QVERIFY(finished.wait(20000));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(notifier.count(), 0);
        QVERIFY(verified(a) && verified(b) && verified(c));
        // Qt sends a request again by itself when its connection closed: a
        // repeat of the ask before is no ask of ours.
        QCOMPARE(withoutRepeats(rangeStarts(server, a.path)), (QList<qint64>{0, 1000}));
        if (then == WhileAhead::NextHungUp) {
            QCOMPARE(withoutRepeats(rangeStarts(server, b.path)), QList<qint64>{0});
        } else {
            // Unless Qt asked again by itself before its bytes reached us.
            const QList<qint64> starts = withoutRepeats(rangeStarts(server, b.path));
            QVERIFY(starts == (QList<qint64>{0, 1000}) || (then == WhileAhead::ConnectionsDropped && starts == QList<qint64>{0}));
        }
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(3 * size));
        break;
    case WhileAhead::Pause:
        QCOMPARE(downloader.pause(), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
        QVERIFY(!downloader.hasRunningMission());
        server.clearAllFaults();
        QCOMPARE(downloader.start(), ErrorCode::Success);
        QVERIFY(finished.wait(20000));
        QCOMPARE(errors.count(), 0);
        QVERIFY(verified(a) && verified(b) && verified(c));
        // The file in progress goes on at its byte; the one asked for ahead had
        // nothing written and is asked again.
        QCOMPARE(rangeStarts(server, a.path), (QList<qint64>{0, 1000}));
        QCOMPARE(rangeStarts(server, b.path), (QList<qint64>{0, 0}));
        break;
    case WhileAhead::Stop:
        QCOMPARE(downloader.stop(), ErrorCode::Success);
        QCOMPARE(downloader.state(), AbstractMission::Stopped);
        QVERIFY(!downloader.hasRunningMission());
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(!QFile::exists(target(b)));
        QCOMPARE(server.requests(c.path).size(), 0);
        break;
    case WhileAhead::NextMissing:
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::LoadTaskError);
        QCOMPARE(finished.count(), 0);
        QVERIFY(verified(a));
        QVERIFY(!QFile::exists(target(b)));
        // Its answer was the file's probe: not asked again, the next not asked at all.
        QCOMPARE(server.requests(b.path).size(), 1);
        QCOMPARE(server.requests(c.path).size(), 0);
        QCOMPARE(downloader.state(), AbstractMission::Stopped);
        break;
    }
}

// Tiny files pay a round trip each: while one arrives, the next ones are asked
// for on every other connection, within a bound of bytes held ahead.
void TestDownloaderRecovery::tinyFilesAreAskedForSeveralAhead()
{
    TestHttpServer server;
    QTemporaryDir dir;
    QList<ServedFile> files;
    for (int i = 0; i < 7; ++i)
        files.append(serve(server, QStringLiteral("/%1.bin").arg(i), 10 * 1000, quint32(50 + i)));
    // The first file's answer is held until the stall time-out asks again.
    server.setFault(files.first().path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(6);
    downloader.setStallTimeout(2000);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QList<DownloadTask> tasks;
    for (const ServedFile &file : qAsConst(files))
        tasks.append(taskFor(server, file, dir));
    downloader.downloadTasks(queueOf(tasks), 0, 70 * 1000);
    // Five ahead on the other five connections; the seventh waits.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(files.at(5).path).size(), 1, 10000);
    QCOMPARE(downloader.currentTask().filePath, dir.filePath(QStringLiteral("0.bin")));
    QCOMPARE(server.requests(files.at(6).path).size(), 0);
    QVERIFY(finished.wait(20000));
    for (const ServedFile &file : qAsConst(files))
        QCOMPARE(TestFiles::md5OfFile(dir.filePath(file.path.mid(1))), file.md5.toLatin1());
}

// Where each connection is slow (a rate limit per connection, a long round
// trip), packages of a megabyte asked for whole must not leave connections
// idle: while one arrives, the next ones are asked for on every other
// connection, within the bound of bytes held ahead. The first file's answer is held until the test lets
// it go, so what is asked meanwhile is all that was asked ahead.
void TestDownloaderRecovery::filesOfAMegabyteKeepEveryConnectionBusy()
{
    TestHttpServer server;
    QTemporaryDir dir;
    QList<ServedFile> files;
    for (int i = 0; i < 7; ++i)
        files.append(serve(server, QStringLiteral("/%1.bin").arg(i), 1000 * 1000, quint32(60 + i)));
    server.setFault(files.first().path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setThreadCount(6);
    // Files too small to split over every connection, whatever their speed.
    downloader.setLeastRangeSize(PiecePlanner::kDefaultMinimumRangeSize);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QList<DownloadTask> tasks;
    for (const ServedFile &file : qAsConst(files))
        tasks.append(taskFor(server, file, dir));
    downloader.downloadTasks(queueOf(tasks), 0, 7 * 1000 * 1000);
    // Five ahead on the other five connections; the seventh waits.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(files.at(5).path).size(), 1, 10000);
    QCOMPARE(downloader.currentTask().filePath, dir.filePath(QStringLiteral("0.bin")));
    QCOMPARE(server.requests(files.at(6).path).size(), 0);
    // The held answer goes; its file is asked again from its written byte.
    server.closeAllConnections();
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QCOMPARE(errors.count(), 0);
    for (const ServedFile &file : qAsConst(files))
        QCOMPARE(TestFiles::md5OfFile(dir.filePath(file.path.mid(1))), file.md5.toLatin1());
}

QTEST_GUILESS_MAIN(TestDownloaderRecovery)
#include "tst_downloaderrecovery.moc"
