#include "MultithreadedDownloader.h"

#include "DownloaderFixture.h"
#include "RecordingNotifier.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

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

// One downloader on files of a test server: the folder it writes to, the
// network it sees, the clock its waits run on, the boxes it must not show,
// and spies on what it says, made before it acts.
struct Rig
{
    HeldAnswerClock watches;
    TestHttpServer server;
    QTemporaryDir dir;
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    std::unique_ptr<MultithreadedDownloader> owned;
    MultithreadedDownloader &downloader;
    QSignalSpy finished;
    QSignalSpy errors;
    QSignalSpy reconnecting;
    QSignalSpy recovered;
    QSignalSpy states;
    QSignalSpy progress;

    // status: the network the downloader sees; nullptr: the rig's, online.
    explicit Rig(NetworkStatusSource *status = nullptr)
        : owned(std::make_unique<MultithreadedDownloader>(status ? status : &network))
        , downloader(*owned)
        , finished(&downloader, &MultithreadedDownloader::downloadFinished)
        , errors(&downloader, &MultithreadedDownloader::error)
        , reconnecting(&downloader, &MultithreadedDownloader::reconnecting)
        , recovered(&downloader, &MultithreadedDownloader::recovered)
        , states(&downloader, &AbstractMission::stateChanged)
        , progress(&downloader, &MultithreadedDownloader::downloadProgress)
    {
        downloader.setRetryTimer(&clock);
    }

    // The requests' watches and the server's stalls run on the rig's stepped
    // clock, which moves once every answer is held, no attempt waits, and
    // ready says so (none: always).
    void watchOnTheClock(std::function<bool()> ready = {})
    {
        downloader.setRequestClock(&watches.requests);
        watches.drive(server, [this, ready = std::move(ready)] { return clock.pending() == 0 && (!ready || ready()); });
    }

    ServedFile serve(const QString &path, int size, quint32 seed)
    {
        ServedFile file{path, TestFiles::randomBytes(size, seed), QString()};
        file.md5 = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Md5).toHex());
        server.setContent(path, file.content);
        return file;
    }
    QString target(const ServedFile &file) const { return dir.filePath(file.path.mid(1)); }
    DownloadTask task(const ServedFile &file) const
    {
        return DownloadTask{server.url(file.path), file.md5, target(file), file.content.size(), QStringLiteral("None")};
    }
    // The files as a queue of which received bytes came before; total -1: the files' sizes.
    ErrorCode download(const QList<ServedFile> &files, qint64 received = 0, qint64 total = -1)
    {
        QList<DownloadTask> tasks;
        qint64 sizes = 0;
        for (const ServedFile &file : files) {
            tasks.append(task(file));
            sizes += file.content.size();
        }
        return downloader.downloadTasks(queueOf(tasks), received, total < 0 ? sizes : total);
    }
    bool verified(const ServedFile &file) const { return TestFiles::md5OfFile(target(file)) == file.md5.toLatin1(); }
    bool finishedNow() { return finished.count() == 1 || finished.wait(20000); }
    AbstractMission::State lastState() const { return states.last().at(0).value<AbstractMission::State>(); }
    // The owner goes away mid-download; the rig's downloader is gone after this.
    void destroyDownloader() { owned.reset(); }
};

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
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 400 * 1000, 1);
    // Each range holds after its first bytes, so nothing can finish before the outage.
    rig.server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    rig.downloader.setThreadCount(2);
    rig.downloader.setMinimumRangeSize(1024);
    rig.download({file});
    QTRY_VERIFY_WITH_TIMEOUT(rig.downloader.hasRunningMission() && rig.server.openConnections() >= 2, 10000);

    // The server is out of reach as well: a range that Qt ends as a short answer
    // is asked again at once, and that request fails too.
    rig.network.setOnline(false);
    rig.server.setFault(file.path, TestHttpFault::hangUp().onlyGet());
    rig.server.closeAllConnections();
    QTRY_COMPARE_WITH_TIMEOUT(rig.reconnecting.count(), 1, 10000);
    QCOMPARE(rig.reconnecting.at(0).at(2).toInt(), -1); // when an interface is back
    QVERIFY(rig.downloader.isRecovering());
    QCOMPARE(rig.downloader.state(), AbstractMission::Running);
    // Nothing asked while it waits (an idle connection may stay in Qt's pool).
    QVERIFY(!rig.downloader.hasRunningMission());
    // Still offline: the watch leaves the download waiting.
    rig.downloader.checkNetworkStatus();
    QVERIFY(!rig.downloader.hasRunningMission());

    rig.server.clearFaults(file.path);
    rig.network.setOnline(true);
    QVERIFY(rig.finishedNow());
    QVERIFY(rig.verified(file));
    QCOMPARE(rig.recovered.count(), 1);
    QVERIFY(!rig.downloader.isRecovering());
    QCOMPARE(rig.errors.count(), 0);
    QCOMPARE(rig.notifier.count(), 0);
}

// The network watch resumes what an outage interrupted, never a download the
// player paused.
void TestDownloaderRecovery::networkWatchNeedsAnOutage()
{
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 200 * 1000, 2);
    rig.server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    rig.downloader.setThreadCount(2);
    rig.download({file});
    QTRY_VERIFY(rig.downloader.hasRunningMission());
    QCOMPARE(rig.downloader.pause(), ErrorCode::Success);
    for (int i = 0; i < 5; ++i)
        rig.downloader.checkNetworkStatus();
    QCOMPARE(rig.downloader.state(), AbstractMission::Paused);

    rig.server.clearFaults(file.path);
    rig.network.setOnline(false);
    rig.downloader.checkNetworkStatus();
    rig.network.setOnline(true);
    rig.downloader.checkNetworkStatus();
    QCOMPARE(rig.downloader.state(), AbstractMission::Paused);
    QVERIFY(!rig.downloader.hasRunningMission());

    QCOMPARE(rig.downloader.start(), ErrorCode::Success);
    QVERIFY(rig.finishedNow());
    QVERIFY(rig.verified(file));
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
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 50 * 1000, 3);
    rig.server.setFault(file.path, TestHttpFault::statusCode(503).forFirst(1));
    rig.network.setOnline(!offline);
    rig.download({file});
    // The owner hears of the retry before its call returns, and sees a running download.
    QCOMPARE(rig.errors.count(), 0);
    QCOMPARE(rig.reconnecting.count(), 1);
    QCOMPARE(rig.reconnecting.at(0).at(0).toInt(), 1);
    QCOMPARE(rig.reconnecting.at(0).at(1).toInt(), RetryPolicy::kIncidentAttempts);
    QCOMPARE(rig.reconnecting.at(0).at(2).toInt(), offline ? -1 : RetryPolicy::kFirstRetryDelayMs);
    QCOMPARE(rig.downloader.state(), AbstractMission::Running);
    QVERIFY(rig.downloader.isRecovering());
    if (ownerStops) {
        rig.downloader.stop();
        QVERIFY(!rig.downloader.isRecovering());
    }
    if (offline) {
        rig.network.setOnline(true);
        rig.downloader.checkNetworkStatus();
    }
    if (ownerStops) {
        QTRY_COMPARE(rig.clock.pending(), 0);
        rig.network.setOnline(false);
        rig.downloader.checkNetworkStatus();
        rig.network.setOnline(true);
        rig.downloader.checkNetworkStatus();
        QCoreApplication::processEvents();
        QCOMPARE(rig.server.requests(file.path).size(), 1);
        QCOMPARE(rig.downloader.state(), AbstractMission::Stopped);
        return;
    }
    QVERIFY(rig.finishedNow());
    QVERIFY(rig.verified(file));
    QCOMPARE(rig.recovered.count(), 1);
    QCOMPARE(rig.errors.count(), 0);
    QCOMPARE(rig.notifier.count(), 0);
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
    LoopbackOnlyMachine machine;
    Rig rig(&machine);
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 50 * 1000, 22);
    rig.server.setFault(file.path, TestHttpFault::statusCode(503).onlyGet().forFirst(1));
    rig.downloader.setThreadCount(2);
    rig.downloader.setMinimumRangeSize(minimumRangeSize);
    rig.download({file});
    QVERIFY(rig.finishedNow());
    QCOMPARE(rig.errors.count(), 0);
    QVERIFY(rig.verified(file));
    QVERIFY(!rig.reconnecting.isEmpty());
    for (const auto &announced : qAsConst(rig.reconnecting))
        QVERIFY2(announced.at(2).toInt() >= 0, "waited for an interface");
    QCOMPARE(rig.clock.delays().first(), RetryPolicy::kFirstRetryDelayMs);
}

void TestDownloaderRecovery::pauseAndResumeMidRange()
{
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 300 * 1000, 4);
    rig.server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(5000).onlyGet());
    rig.downloader.setThreadCount(3);
    rig.downloader.setMinimumRangeSize(1024);
    rig.download({file});
    // Every range has its first bytes.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.progress.isEmpty() && rig.progress.last().at(0).toLongLong() >= 3 * 5000, 10000);

    QCOMPARE(rig.downloader.pause(), ErrorCode::Success);
    QCOMPARE(rig.lastState(), AbstractMission::Paused);
    QCOMPARE(rangeStarts(rig.server, file.path), (QList<qint64>{0, 100000, 200000}));
    rig.server.clearFaults(file.path);
    QCOMPARE(rig.downloader.start(), ErrorCode::Success);
    QVERIFY(rig.finishedNow());

    // Each range asked again from where it stopped, not from its first byte.
    const QList<qint64> resumed = rangeStarts(rig.server, file.path).mid(3);
    QCOMPARE(resumed.size(), 3);
    QSet<qint64> ranges;
    for (const qint64 start : resumed) {
        QVERIFY2(start % 100000 != 0, "a resumed range asks again from its first byte");
        ranges.insert(start / 100000);
    }
    QCOMPARE(ranges.size(), 3);
    QVERIFY(rig.verified(file));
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
    Rig rig;
    const ServedFile old = rig.serve(QStringLiteral("/old.bin"), 400 * 1000, 5);
    const ServedFile first = rig.serve(QStringLiteral("/b.bin"), 100 * 1000, 6);
    const ServedFile second = rig.serve(QStringLiteral("/c.bin"), 100 * 1000, 7);
    rig.server.setFault(old.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    rig.downloader.setThreadCount(2);
    rig.download({old});
    QTRY_VERIFY(rig.downloader.hasRunningMission());
    if (paused)
        QCOMPARE(rig.downloader.pause(), ErrorCode::Success);

    rig.download({first, second});
    QVERIFY(rig.finishedNow());
    QCOMPARE(rig.finished.count(), 1);
    QVERIFY(rig.verified(first));
    QVERIFY(rig.verified(second));
    // The old file was left, not resumed into the new ones.
    QVERIFY(!rig.verified(old));
}

void TestDownloaderRecovery::progressAddsUpWithoutGoingBack()
{
    Rig rig;
    const ServedFile a = rig.serve(QStringLiteral("/a.bin"), 150 * 1000, 8);
    const ServedFile b = rig.serve(QStringLiteral("/b.bin"), 150 * 1000, 9);
    rig.server.setFault(a.path, TestHttpFault::drip(60 * 1000).onlyGet());
    rig.server.setFault(b.path, TestHttpFault::drip(60 * 1000).onlyGet());
    rig.downloader.setThreadCount(2);
    // 1000 bytes were there before this queue.
    const qint64 total = 1000 + 300 * 1000;
    rig.download({a, b}, 1000, total);
    QVERIFY(rig.finished.wait(30000));
    QVERIFY(rig.progress.size() >= 3);
    qint64 previous = 0;
    for (const auto &report : qAsConst(rig.progress)) {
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
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 600 * 1000, 19);
    rig.server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(50 * 1000).onlyGet());
    rig.downloader.setThreadCount(1);
    rig.download({file});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.progress.isEmpty() && rig.progress.last().at(0).toLongLong() > 0, 10000);
    QCOMPARE(rig.downloader.pause(), ErrorCode::Success);
    const qint64 shown = rig.progress.last().at(0).toLongLong();

    // The next answer is the whole file, whose body then never comes.
    rig.server.setFault(file.path, TestHttpFault::ignoreRange().onlyGet());
    rig.server.addFault(file.path, TestHttpFault::stallAfterHeaders().onlyGet());
    QCOMPARE(rig.downloader.start(), ErrorCode::Success);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.requests(file.path).last().header("Range").isEmpty(), 10000);
    const int before = rig.progress.count();
    QTRY_VERIFY_WITH_TIMEOUT(rig.progress.count() > before, 5000);
    QCOMPARE(rig.progress.last().at(0).toLongLong(), shown);
}

// A failure that does not pass by itself ends in one give-up for all ranges,
// told through the error signal only; the player's resume is a new incident.
void TestDownloaderRecovery::giveUpIsTheErrorSignalOnly()
{
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 100 * 1000, 10);
    rig.server.setFault(file.path, TestHttpFault::statusCode(404).onlyGet());
    rig.downloader.setThreadCount(4);
    rig.downloader.setMinimumRangeSize(1024); // four ranges, each answered 404
    rig.download({file});
    QTRY_COMPARE_WITH_TIMEOUT(rig.errors.count(), 1, 10000);
    QCOMPARE(rig.errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::NetworkError);
    QCOMPARE(rig.downloader.state(), AbstractMission::Paused);
    QCOMPARE(rig.downloader.lastErrorNotice(), QStringLiteral("网络异常：资源无法找到，请联系官方客服"));
    QVERIFY(!rig.downloader.lastErrorString().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.downloader.hasRunningMission(), 10000);
    // The probe and the ranges Qt had sent when the first 404 came (a range
    // not yet on the wire then is never sent), nothing after.
    const int asked = rig.server.requests(file.path).size();
    QVERIFY2(asked >= 2 && asked <= 5, qPrintable(QString::number(asked)));

    rig.server.setFault(file.path, TestHttpFault::statusCode(404).onlyGet());
    QCOMPARE(rig.downloader.start(), ErrorCode::Success);
    QTRY_COMPARE_WITH_TIMEOUT(rig.errors.count(), 2, 10000);
    QCOMPARE(rig.downloader.state(), AbstractMission::Paused);
    QCOMPARE(rig.reconnecting.count(), 0);
    QCOMPARE(rig.notifier.count(), 0);
}

void TestDownloaderRecovery::probeTimesOut()
{
    Rig rig;
    rig.watchOnTheClock();
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 1000, 12);
    rig.server.setFault(file.path, TestHttpFault::neverAnswer().forFirst(1));
    rig.downloader.setRequestTimeout(300);
    rig.download({file});
    // An answer that never comes passes perhaps: the probe is asked again.
    QCOMPARE(rig.errors.count(), 0);
    QCOMPARE(rig.reconnecting.count(), 1);
    QVERIFY(rig.finishedNow());
    QVERIFY(rig.verified(file));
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
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 100 * 1000, 20);
    const ServedFile next = rig.serve(QStringLiteral("/b.bin"), 1000, 21);
    rig.server.setFault(file.path, TestHttpFault::stallBeforeHeaders(500).forFirst(1));
    rig.downloader.setThreadCount(2);
    rig.downloader.setMinimumRangeSize(minimumRangeSize);
    QTimer::singleShot(0, &rig.downloader, [&rig] { rig.downloader.stop(); });
    rig.download({file, next});

    QCOMPARE(rig.downloader.state(), AbstractMission::Stopped);
    QVERIFY(!rig.downloader.hasRunningMission());
    QCOMPARE(rig.downloader.start(), ErrorCode::Failed); // nothing probed to resume
    QCOMPARE(rig.finished.count(), 0);
    QCOMPARE(rig.errors.count(), 0);
    QCOMPARE(rig.lastState(), AbstractMission::Stopped);
    QCoreApplication::processEvents();
    QCOMPARE(rig.server.requests(next.path).size(), 0);
    QVERIFY(!rig.downloader.hasRunningMission());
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
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 1000, 13);
    if (inTheWay == QLatin1String("file")) {
        QFile blocker(rig.dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("blocker")));
    }
    DownloadTask task = rig.task(file);
    task.filePath = rig.dir.filePath(target);
    const int before = logLines().size();
    rig.downloader.downloadTasks(queueOf({task}), 0, 1000);
    QCOMPARE(rig.errors.count(), 1);
    QCOMPARE(rig.errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::OpenFileError);
    const QStringList lines = logLines().mid(before);
    QCOMPARE(lines.size(), logged);
    if (logged == 2)
        QVERIFY(lines.at(0).contains(QStringLiteral("Failed to create dir : ")));
    QVERIFY(lines.last().contains(QStringLiteral("Failed to open file : ")));
    QVERIFY2(rig.downloader.lastErrorString().contains(QString::fromLocal8Bit(std::strerror(reason))),
             qPrintable(rig.downloader.lastErrorString()));
    QCOMPARE(rig.downloader.state(), AbstractMission::Stopped);
}

void TestDownloaderRecovery::fullDiskIsReported()
{
#ifdef Q_OS_LINUX
    // A file-size limit makes writes past it fail the way a full disk does,
    // after the file was pre-sized (which only sets its length).
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 2 * 1024 * 1024, 14);
    // Probed by HEAD; the ranges' first answers are held until the limit is set, then asked again.
    rig.server.setFault(file.path, TestHttpFault::stallBeforeHeaders().onlyGet().forFirst(2));
    rig.downloader.setThreadCount(2);
    rig.downloader.setMinimumRangeSize(64 * 1024);
    rig.downloader.setStallTimeout(300);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    const int before = logLines().size();
    rig.download({file});
    QVERIFY(rig.downloader.hasRunningMission()); // the file is pre-sized
    rlimit limited = original;
    limited.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool reported = QTest::qWaitFor([&rig] { return rig.errors.count() > 0 || rig.finished.count() > 0; }, 20000);
    setrlimit(RLIMIT_FSIZE, &original);
    QVERIFY(reported);
    QCOMPARE(rig.finished.count(), 0);
    QCOMPARE(rig.errors.count(), 1);
    QCOMPARE(rig.errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::WriteFileError);
    QCOMPARE(rig.downloader.state(), AbstractMission::Stopped);
    QVERIFY(!rig.downloader.lastErrorString().isEmpty());
    // The player reads what the system said, not "Unknown error".
    QCOMPARE(rig.downloader.lastErrorNotice(), QStringLiteral("写入文件失败：") + QString::fromLocal8Bit(std::strerror(EFBIG)));
    const QStringList lines = logLines().mid(before);
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.last().contains(QStringLiteral("Failed to write file : ")));
#else
    QSKIP("uses a Linux file-size limit");
#endif
}

void TestDownloaderRecovery::destroyedMidDownload()
{
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 400 * 1000, 15);
    rig.server.setFault(file.path, TestHttpFault::stallAfterBodyBytes(20 * 1000).onlyGet());
    rig.download({file});
    QTRY_VERIFY(rig.downloader.hasRunningMission());
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.openConnections() > 0, 10000);
    rig.destroyDownloader();
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.openConnections(), 0, 10000);
}

void TestDownloaderRecovery::queueAndStateSignals()
{
    Rig rig;
    const ServedFile a = rig.serve(QStringLiteral("/a.bin"), 20 * 1000, 16);
    const ServedFile b = rig.serve(QStringLiteral("/b.bin"), 30 * 1000, 17);
    QSignalSpy started(&rig.downloader, &MultithreadedDownloader::startTaskSignal);

    // An empty queue starts nothing and finishes nothing.
    QCOMPARE(rig.downloader.downloadTasks(QQueue<DownloadTask>(), 5, 10), ErrorCode::Success);
    QCOMPARE(started.count(), 0);
    QCOMPARE(rig.finished.count(), 0);
    QCOMPARE(rig.downloader.bytesReceived(), 5);
    QCOMPARE(rig.downloader.start(), ErrorCode::Failed); // nothing probed

    // The download stays running between files (the player never sees a
    // pause nobody asked for) and says Stopped right before the end.
    QObject::connect(&rig.downloader, &MultithreadedDownloader::downloadFinished, this,
                     [&rig] { QCOMPARE(rig.lastState(), AbstractMission::Stopped); });
    rig.download({a, b});
    QVERIFY(rig.finishedNow());
    QList<AbstractMission::State> seen;
    for (const auto &state : qAsConst(rig.states))
        seen.append(state.at(0).value<AbstractMission::State>());
    QCOMPARE(seen, (QList<AbstractMission::State>{AbstractMission::Running, AbstractMission::Stopped}));
    QCOMPARE(started.count(), 2);
    QCOMPARE(rig.downloader.start(), ErrorCode::Failed); // the queue is done: nothing to resume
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
    Rig rig;
    const ServedFile a = rig.serve(QStringLiteral("/a.bin"), 300 * 1000, 40);
    const ServedFile b = rig.serve(QStringLiteral("/b.bin"), 300 * 1000, 41);
    const ServedFile c = rig.serve(QStringLiteral("/c.bin"), 300 * 1000, 42);
    // The later files' first answers never come: their probes time out and
    // are asked again. A probe waited for where its file starts would hold
    // that start until the time-out, and fail the queue.
    rig.server.setFault(b.path, TestHttpFault::stallBeforeHeaders().forFirst(1));
    rig.server.setFault(c.path, TestHttpFault::stallBeforeHeaders().forFirst(1));
    // Only a held probe times out, before a header watch could peek at it.
    rig.watchOnTheClock();
    rig.downloader.setRequestTimeout(500);
    rig.downloader.setThreadCount(2);
    rig.downloader.setMinimumRangeSize(minimumRangeSize);
    // Split or whole by the size alone: a split measured on the connections'
    // speed would follow how busy the machine is.
    rig.downloader.setLeastRangeSize(minimumRangeSize);
    QStringList answeredWhenStarted;
    // Connected after the downloader's own handler: runs once the file's start
    // returned, its probe still in flight.
    connect(&rig.downloader, &MultithreadedDownloader::startTaskSignal, this, [&](const DownloadTask &task) {
        if (rig.downloader.hasRunningMission() || rig.downloader.state() != AbstractMission::Running)
            answeredWhenStarted.append(task.url);
    });
    QMetaObject::invokeMethod(&rig.downloader, [&] { rig.download({a, b, c}); }, Qt::QueuedConnection);
    QVERIFY(rig.finished.wait(20000));
    QVERIFY2(answeredWhenStarted.isEmpty(), qPrintable(answeredWhenStarted.join(QStringLiteral(", "))));
    QStringList asked; // what a failure shows: each of the file's requests
    for (const TestHttpRequestRecord &request : rig.server.requests(b.path))
        asked << QStringLiteral("%1 %2 on connection %3")
                     .arg(QString::fromLatin1(request.method), QString::fromLatin1(request.header("Range")))
                     .arg(request.connection);
    QVERIFY2(asked.size() == (minimumRangeSize > 300 * 1000 ? 2 : 4), // probe, probe again, ranges
             qPrintable(asked.join(QStringLiteral("; "))));
    QVERIFY(rig.verified(a) && rig.verified(b) && rig.verified(c));
    // Running from the first file to the last digest: no paused look between files.
    QCOMPARE(rig.states.count(), 2);
}

void TestDownloaderRecovery::pauseWithoutRangesIsRefused()
{
    Rig rig;
    const ServedFile file = rig.serve(QStringLiteral("/a.bin"), 100 * 1000, 18);
    rig.server.setFault(file.path, TestHttpFault::noRanges());
    rig.server.addFault(file.path, TestHttpFault::drip(100 * 1000).onlyGet());
    rig.download({file});
    QTRY_VERIFY(rig.downloader.hasRunningMission());
    QCOMPARE(rig.downloader.pause(), ErrorCode::Failed);
    QCOMPARE(rig.downloader.state(), AbstractMission::Running);
    // Starting a running download only says so again.
    const int before = rig.states.count();
    QCOMPARE(rig.downloader.start(), ErrorCode::Success);
    QCOMPARE(rig.states.count(), before + 1);
    QCOMPARE(rig.lastState(), AbstractMission::Running);
    QVERIFY(rig.finishedNow());
    QVERIFY(rig.verified(file));
    // One request: the first, which asked from the first byte on as the file's
    // probe and got the whole file; no range was asked after that answer.
    QCOMPARE(rangeStarts(rig.server, file.path), QList<qint64>{0});
    QCOMPARE(rig.server.requests(file.path).size(), 1);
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
    Rig rig;
    // Files whose two next would pass what is asked for ahead: one is.
    const int size = int(PiecePlanner::kBytesAhead * 5 / 8);
    const ServedFile a = rig.serve(QStringLiteral("/a.bin"), size, 30);
    const ServedFile b = rig.serve(QStringLiteral("/b.bin"), size, 31);
    const ServedFile c = rig.serve(QStringLiteral("/c.bin"), size, 32);
    rig.server.setFault(a.path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    if (then == WhileAhead::NextMissing)
        rig.server.setFault(b.path, TestHttpFault::statusCode(404));
    else if (then == WhileAhead::NextHungUp)
        rig.server.setFault(b.path, TestHttpFault::hangUp().forFirst(2)); // Qt asks again once by itself
    else
        rig.server.setFault(b.path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    rig.downloader.setThreadCount(6);
    // Files of a few MiB are asked for whole, whatever their connection's speed.
    rig.downloader.setLeastRangeSize(PiecePlanner::kDefaultMinimumRangeSize);
    rig.downloader.setRequestTimeout(5000);
    // Held answers are asked again after the silence, or held until the row
    // acts: the clock the silence is measured on stands still.
    const bool heldForEver = then != WhileAhead::StallWatchdog && then != WhileAhead::NextMissing;
    rig.watchOnTheClock([heldForEver] { return !heldForEver; });
    rig.download({a, b, c});

    if (heldForEver) {
        // The first file's answer is held for ever, and the next file is asked
        // for all the same; only one file ahead.
        const int asked = then == WhileAhead::NextHungUp ? 2 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(rig.server.requests(b.path).size() == asked, 10000);
        QCOMPARE(rig.downloader.currentTask().filePath, rig.target(a));
        QCOMPARE(rig.server.requests(c.path).size(), 0);
        QCOMPARE(rig.server.requests(a.path).size(), 1);
        // The first file's first bytes are written before the row acts.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.progress.isEmpty() && rig.progress.last().at(0).toLongLong() == 1000, 10000);
    }

    switch (then) {
    case WhileAhead::StallWatchdog:
    case WhileAhead::ConnectionsDropped:
    case WhileAhead::NextHungUp:
        if (then != WhileAhead::StallWatchdog)
            rig.server.closeAllConnections();
        QVERIFY(rig.finished.wait(20000));
        QCOMPARE(rig.errors.count(), 0);
        QCOMPARE(rig.notifier.count(), 0);
        QVERIFY(rig.verified(a) && rig.verified(b) && rig.verified(c));
        // Qt sends a request again by itself when its connection closed: a
        // repeat of the ask before is no ask of ours.
        QCOMPARE(withoutRepeats(rangeStarts(rig.server, a.path)), (QList<qint64>{0, 1000}));
        if (then == WhileAhead::NextHungUp) {
            QCOMPARE(withoutRepeats(rangeStarts(rig.server, b.path)), QList<qint64>{0});
        } else {
            // Unless Qt asked again by itself before its bytes reached us.
            const QList<qint64> starts = withoutRepeats(rangeStarts(rig.server, b.path));
            QVERIFY(starts == (QList<qint64>{0, 1000}) || (then == WhileAhead::ConnectionsDropped && starts == QList<qint64>{0}));
        }
        QCOMPARE(rig.progress.last().at(0).toLongLong(), qint64(3 * size));
        break;
    case WhileAhead::Pause:
        QCOMPARE(rig.downloader.pause(), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.openConnections(), 0, 10000);
        QVERIFY(!rig.downloader.hasRunningMission());
        rig.server.clearAllFaults();
        QCOMPARE(rig.downloader.start(), ErrorCode::Success);
        QVERIFY(rig.finished.wait(20000));
        QCOMPARE(rig.errors.count(), 0);
        QVERIFY(rig.verified(a) && rig.verified(b) && rig.verified(c));
        // The file in progress goes on at its byte; the one asked for ahead had
        // nothing written and is asked again.
        QCOMPARE(rangeStarts(rig.server, a.path), (QList<qint64>{0, 1000}));
        QCOMPARE(rangeStarts(rig.server, b.path), (QList<qint64>{0, 0}));
        break;
    case WhileAhead::Stop:
        QCOMPARE(rig.downloader.stop(), ErrorCode::Success);
        QCOMPARE(rig.downloader.state(), AbstractMission::Stopped);
        QVERIFY(!rig.downloader.hasRunningMission());
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.openConnections(), 0, 10000);
        QCOMPARE(rig.finished.count(), 0);
        QCOMPARE(rig.errors.count(), 0);
        QVERIFY(!QFile::exists(rig.target(b)));
        QCOMPARE(rig.server.requests(c.path).size(), 0);
        break;
    case WhileAhead::NextMissing:
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors.count(), 1, 20000);
        QCOMPARE(rig.errors.at(0).at(0).value<MultithreadedDownloader::Error>(), MultithreadedDownloader::LoadTaskError);
        QCOMPARE(rig.finished.count(), 0);
        QVERIFY(rig.verified(a));
        QVERIFY(!QFile::exists(rig.target(b)));
        // Its answer was the file's probe: not asked again, the next not asked at all.
        QCOMPARE(rig.server.requests(b.path).size(), 1);
        QCOMPARE(rig.server.requests(c.path).size(), 0);
        QCOMPARE(rig.downloader.state(), AbstractMission::Stopped);
        break;
    }
}

// Tiny files pay a round trip each: while one arrives, the next ones are asked
// for on every other connection, within a bound of bytes held ahead.
void TestDownloaderRecovery::tinyFilesAreAskedForSeveralAhead()
{
    Rig rig;
    // The first file's answer is held until the silence asks again, and the
    // silence ends only once the test has looked at what was asked meanwhile.
    bool looked = false;
    rig.watchOnTheClock([&looked] { return looked; });
    QList<ServedFile> files;
    for (int i = 0; i < 7; ++i)
        files.append(rig.serve(QStringLiteral("/%1.bin").arg(i), 10 * 1000, quint32(50 + i)));
    rig.server.setFault(files.first().path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    rig.downloader.setThreadCount(6);
    rig.download(files);
    // Five ahead on the other five connections; the seventh waits.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.requests(files.at(5).path).size(), 1, 10000);
    QCOMPARE(rig.downloader.currentTask().filePath, rig.target(files.first()));
    QCOMPARE(rig.server.requests(files.at(6).path).size(), 0);
    looked = true;
    QVERIFY(rig.finished.wait(20000));
    for (const ServedFile &file : qAsConst(files))
        QVERIFY2(rig.verified(file), qPrintable(file.path));
}

// Where each connection is slow (a rate limit per connection, a long round
// trip), packages of a megabyte asked for whole must not leave connections
// idle: while one arrives, the next ones are asked for on every other
// connection, within the bound of bytes held ahead. The first file's answer is held until the test lets
// it go, so what is asked meanwhile is all that was asked ahead.
void TestDownloaderRecovery::filesOfAMegabyteKeepEveryConnectionBusy()
{
    Rig rig;
    QList<ServedFile> files;
    for (int i = 0; i < 7; ++i)
        files.append(rig.serve(QStringLiteral("/%1.bin").arg(i), 1000 * 1000, quint32(60 + i)));
    rig.server.setFault(files.first().path, TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    rig.downloader.setThreadCount(6);
    // Files too small to split over every connection, whatever their speed.
    rig.downloader.setLeastRangeSize(PiecePlanner::kDefaultMinimumRangeSize);
    rig.download(files);
    // Five ahead on the other five connections; the seventh waits.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.requests(files.at(5).path).size(), 1, 10000);
    QCOMPARE(rig.downloader.currentTask().filePath, rig.target(files.first()));
    QCOMPARE(rig.server.requests(files.at(6).path).size(), 0);
    // The held answer goes; its file is asked again from its written byte.
    rig.server.closeAllConnections();
    QVERIFY(rig.finishedNow());
    QCOMPARE(rig.errors.count(), 0);
    for (const ServedFile &file : qAsConst(files))
        QVERIFY2(rig.verified(file), qPrintable(file.path));
}

QTEST_GUILESS_MAIN(TestDownloaderRecovery)
#include "tst_downloaderrecovery.moc"
