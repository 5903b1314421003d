#include "MultithreadedDownloader.h"

#include "DownloaderFixture.h"
#include "RecordingNotifier.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zarvek;
using namespace DownloaderFixture;

namespace {

const QString kPath = QStringLiteral("/pkg/game.zip");

enum class Outcome {
    Verified,        // the file arrives whole, resumed by the player as often as it pauses
    GaveUpUntouched, // the error signal reports the give-up; paused, nothing of the answers written
    GaveUp,          // the error signal reports the give-up; paused with what came
    Failed,          // the error signal reports the failure; stopped
};

// Qt's warning when a reply is made to report a second error.
int g_doubleErrors = 0;
QtMessageHandler g_previousHandler = nullptr;

void countDoubleErrors(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("must only be called once")))
        ++g_doubleErrors;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

// Each row serves one file with some faults and ends with the file's digest
// equal to the source's, or with the failure reported and nothing wrong written.
class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void download_data();
    void download();
    void pieces_data();
    void pieces();
    void piecesGrowForADistantServer();
    void smallFilesAreOneRequest_data();
    void smallFilesAreOneRequest();
    void sizeInDoubtIsNotReserved_data();
    void sizeInDoubtIsNotReserved();
};

void TestFaultMatrix::initTestCase()
{
    isolateLog();
    g_previousHandler = qInstallMessageHandler(countDoubleErrors);
}

void TestFaultMatrix::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void TestFaultMatrix::download_data()
{
    using F = TestHttpFault;
    QTest::addColumn<QList<TestHttpFault>>("faults");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("wrongDigest");
    QTest::addColumn<Outcome>("outcome");
    // Whether the download must say it reconnects (and, when it finishes, that
    // it recovered); a row without it may still.
    QTest::addColumn<bool>("reconnects");
    QTest::addColumn<int>("pauses");
    QTest::addColumn<int>("error");
    // Optional, set with the helpers below: the size the package list gives
    // (-1: the file's), when the faults end on the downloader's clock (0: never
    // cleared), and the start of the give-up's notice.
    QTest::addColumn<qint64>("taskSize");
    QTest::addColumn<int>("outageMs");
    QTest::addColumn<QString>("notice");
    // The Range header of each GET of the file's address, in order (a file
    // fetched in one request: its first GET serves as the probe, no HEAD).
    QTest::addColumn<QByteArrayList>("gets");
    // The waits the downloader asked its clock for, in order (empty: not checked).
    QTest::addColumn<QList<int>>("waits");
    // What the technical reason of a failure contains (empty: not checked).
    QTest::addColumn<QString>("reason");
    // The give-up comes within this long on the downloader's clock, without an
    // automatic resume of the whole download (0: not checked).
    QTest::addColumn<int>("withinMs");
    // How long a request may bring nothing, or too little, before it is asked
    // again (0: the row's default, below).
    QTest::addColumn<int>("stallMs");

    const int none = MultithreadedDownloader::NoError;
    const int size = 600 * 1000;
    const QString notFound = QStringLiteral("网络异常：资源无法找到，请联系官方客服");
    const QString retriesSpent = QStringLiteral("网络连接失败，已达到最大重试次数，请稍后重试或检查网络连接。");
    auto row = [&](const char *name, const QList<F> &faults, int fileSize, int connections, bool wrongDigest,
                   Outcome outcome, bool reconnects, int pauses, int error, qint64 taskSize = -1, int outageMs = 0,
                   const QString &notice = QString(), const QByteArrayList &gets = {}, const QList<int> &waits = {},
                   const QString &reason = QString(), int withinMs = 0, int stallMs = 0) {
        QTest::newRow(name) << faults << fileSize << connections << wrongDigest << outcome << reconnects << pauses
                            << error << taskSize << outageMs << notice << gets << waits << reason << withinMs
                            << stallMs;
    };
    const bool quiet = false;
    const bool reconnects = true;
    const int gaveUp = MultithreadedDownloader::NetworkError;

    row("healthy, one connection", {}, size, 1, false, Outcome::Verified, quiet, 0, none);
    row("healthy, six connections", {}, size, 6, false, Outcome::Verified, quiet, 0, none);
    row("more connections than Qt opens", {}, size, 16, false, Outcome::Verified, quiet, 0, none);
    row("stall before the headers", {F::stallBeforeHeaders().onlyGet().forFirst(2)}, size, 4, false,
        Outcome::Verified, reconnects, 0, none);
    row("stall after the headers", {F::stallAfterHeaders().onlyGet().forFirst(2)}, size, 4, false, Outcome::Verified,
        reconnects, 0, none);
    row("stall within the body", {F::stallAfterBodyBytes(20000).onlyGet().forFirst(2)}, size, 4, false,
        Outcome::Verified, quiet, 0, none);
    row("connection closed mid-body", {F::closeAfterBodyBytes(30000).onlyGet().forFirst(1)}, size, 4, false,
        Outcome::Verified, quiet, 0, none);
    row("503 then 200", {F::failFirst(1, 503).onlyGet()}, size, 4, false, Outcome::Verified, reconnects, 0, none);
    // One range, so the waits are that range's alone.
    row("503 to a range's first three requests: it waits longer each time", {F::failFirst(3, 503).onlyGet()}, size, 1,
        false, Outcome::Verified, reconnects, 0, none, 0, 0, QString(), {}, {1000, 2000, 4000});
    row("every other request 503, six connections", {F::failEveryOther(503).onlyGet()}, size, 6, false,
        Outcome::Verified, quiet, 0, none);
    row("every other request reset, six connections", {F::failEveryOther(0).onlyGet()},
        size, 6, false, Outcome::Verified, quiet, 0, none);
    row("short body", {F::shortBody(5000).onlyGet().forFirst(1)}, size, 4, false, Outcome::Verified, quiet, 0, none);
    row("200 to a ranged request", {F::ignoreRange().onlyGet().forFirst(1)}, size, 4, false, Outcome::Verified, quiet, 0,
        none);
    row("200 to every ranged request", {F::ignoreRange().onlyGet()}, size, 6, false, Outcome::Verified, quiet, 0, none);
    // Some origins and caches refuse every range and serve a plain GET.
    row("416 to every ranged request", {F::refuseRanges().onlyGet()}, size, 6, false, Outcome::Verified, quiet, 0, none);
    // The probe states twice the size: the second range starts past the real
    // end, and its 416, which states the real size, comes before the first's 206.
    row("416 past the real end before any 206, the package list no size",
        {F::headLength(size), F::stallBeforeHeaders(300).onlyGet().onlyRangeFrom(0)}, size, 2, false,
        Outcome::Verified, quiet, 0, none, 0);
    row("416 past the real end, the package list gives a larger size", {F::headLength(size)}, size, 2, false,
        Outcome::Failed, quiet, 0, int(MultithreadedDownloader::SizeMismatchError), 2 * size, 0,
        QStringLiteral("服务器上的文件与资源列表不符，请联系官方客服"));
    row("Content-Range from another byte", {F::wrongContentRange(100).onlyGet().forFirst(1)}, size, 4, false,
        Outcome::Verified, quiet, 0, none);
    row("Content-Range always from another byte", {F::wrongContentRange(100).onlyGet()}, size, 4, false,
        Outcome::Verified, quiet, 0, none);
    row("Content-Range of another size once", {F::wrongContentRange(0, 1).onlyGet().forFirst(1)}, size, 4, false,
        Outcome::Verified, quiet, 0, none);
    row("probe states a longer file", {F::headLength(1000)}, size, 4, false, Outcome::Verified, quiet, 0, none);
    row("probe states a longer file, the package list no size", {F::headLength(1000)}, size, 4, false,
        Outcome::Verified, quiet, 0, none, 0);
    row("probe states a shorter file, the package list no size", {F::headLength(-1000)}, size, 4, false,
        Outcome::Verified, quiet, 0, none, 0);
    // The probe states the real size: the file is not grown to the package list's.
    row("the package list gives 5 GiB for a file of 600 kB", {}, size, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::SizeMismatchError), 5LL * 1024 * 1024 * 1024, 0,
        QStringLiteral("服务器上的文件与资源列表不符，请联系官方客服"));
    row("server has another size than the package list", {}, size, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::SizeMismatchError), 100, 0,
        QStringLiteral("服务器上的文件与资源列表不符，请联系官方客服"));
    row("server without ranges has another size than the package list", {F::noRanges()}, size, 4, false,
        Outcome::Failed, quiet, 0, int(MultithreadedDownloader::SizeMismatchError), size + 1);
    row("gzip offered by the server", {F::gzip()}, size, 4, false, Outcome::Verified, quiet, 0, none);
    row("redirected", {F::redirect(QStringLiteral("/mirror/game.zip"))}, size, 4, false, Outcome::Verified, quiet, 0, none);
    const QString sameAddress = kPath + QStringLiteral("?v=")
                                + QString::fromLatin1(QCryptographicHash::hash(TestFiles::randomBytes(size, 11),
                                                                               QCryptographicHash::Md5).toHex().toUpper());
    row("redirected to itself for ever", {F::redirect(sameAddress)}, size, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::LoadTaskError), -1, 0, QString(), {}, {}, QStringLiteral("too many redirects (10)"));
    // What went wrong is said in words, not as "Unknown error", with the address refused.
    const QString nonWeb = QStringLiteral("a redirect to a non-web address was refused: file:///etc/passwd");
    row("redirected to a file address", {F::redirect(QStringLiteral("file:///etc/passwd"))}, size, 4, false,
        Outcome::Failed, quiet, 0, int(MultithreadedDownloader::LoadTaskError), -1, 0, QString(), {}, {}, nonWeb);
    row("ranges redirected to a file address", {F::redirect(QStringLiteral("file:///etc/passwd")).onlyGet()}, size, 4,
        false, Outcome::GaveUpUntouched, quiet, 0, gaveUp, -1, 0, QString(), {}, {}, nonWeb);
    row("an answer that is not HTTP", {F::notHttp()}, size, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::LoadTaskError), -1, 0, QString(), {}, {}, QStringLiteral("not HTTP"));
    row("ranges answered with what is not HTTP", {F::notHttp().onlyGet()}, size, 4, false, Outcome::GaveUpUntouched,
        reconnects, 0, gaveUp, -1, 0, QString(), {}, {}, QStringLiteral("not HTTP"));
    // Qt reads a header without a bound, byte by byte: one past the cap fails
    // its request, as a failed attempt, until the attempts are spent.
    const QString headerCap = QStringLiteral("header larger than 64 KiB");
    row("a header past the cap on every answer", {F::hugeHeader(1024 * 1024)}, size, 4, false, Outcome::Failed,
        reconnects, 0, int(MultithreadedDownloader::LoadTaskError), -1, 0, QString(), {}, {}, headerCap);
    row("a header past the cap on every range", {F::hugeHeader(1024 * 1024).onlyGet()}, size, 2, false,
        Outcome::GaveUpUntouched, reconnects, 0, gaveUp, -1, 0, QString(), {}, {}, headerCap);
    // A server that answers but brings nothing new, or whose answer is refused
    // for what it is, answers the same when asked again: its failures count as a
    // range's, and the download gives up with their reason once the range's
    // retries are spent, without the automatic resumes that are for a lost
    // network. One connection (a file fetched in one request, its first GET the
    // probe), so the waits are that request's alone.
    // The header rows ask again after a stall only long after the start of an
    // answer has been read on a socket of its own, as in the field (a stall of
    // 30 s, the header's check within a few): a slow reading of the oversized
    // header is no stall of the server's.
    const QList<int> rangeRetries{1000, 2000, 4000};
    const QString headerRefused = QStringLiteral("网络异常：the server's answer has a header larger than 64 KiB");
    const int noStall = 30000; // the field's
    row("a header past the cap on every range, given up within two minutes", {F::hugeHeader(1024 * 1024).onlyGet()},
        size, 2, false, Outcome::GaveUpUntouched, reconnects, 0, gaveUp, -1, 0, headerRefused, {}, {}, headerCap,
        120000, noStall);
    row("a header past the cap on the probe's every answer", {F::hugeHeader(1024 * 1024)}, size, 4, false,
        Outcome::Failed, reconnects, 0, int(MultithreadedDownloader::LoadTaskError), -1, 0, headerRefused, {},
        rangeRetries, headerCap, 0, noStall);
    row("a header past the cap on every answer, one connection", {F::hugeHeader(1024 * 1024)}, size, 1, false,
        Outcome::Failed, reconnects, 0, int(MultithreadedDownloader::LoadTaskError), -1, 0, headerRefused, {},
        rangeRetries, headerCap, 0, noStall);
    row("a server without ranges that always cuts the body short without a Content-Length",
        {F::noRanges(), F::cutWithoutLength(1000)}, size, 1, false, Outcome::GaveUp, reconnects, 0, gaveUp, -1, 0,
        QStringLiteral("远程主机关闭连接"), {}, rangeRetries, QStringLiteral("the answer ended after 1000 of 600000 bytes"));
    row("every answer cut before its first byte, without a Content-Length", {F::cutWithoutLength(0).onlyGet()}, size,
        1, false, Outcome::GaveUpUntouched, reconnects, 0, gaveUp, -1, 0, QStringLiteral("远程主机关闭连接"), {},
        rangeRetries, QStringLiteral("the answer ended after 0 of"));
    row("every range cut before its first byte, without a Content-Length, given up within two minutes",
        {F::cutWithoutLength(0).onlyGet()}, size, 4, false, Outcome::GaveUpUntouched, reconnects, 0, gaveUp, -1, 0,
        QStringLiteral("远程主机关闭连接"), {}, {}, QStringLiteral("the answer ended after 0 of"), 120000);
    row("a body encoded although identity was asked", {F::gzipAlways().onlyGet()}, size, 4, false,
        Outcome::GaveUpUntouched, quiet, 0, gaveUp, -1, 0, QStringLiteral("服务器发送了压缩的内容"), {}, {},
        QStringLiteral("encoded as gzip"));
    // A failure that does not pass gives up at once; one that passes, once the
    // retries and the automatic resumes are spent.
    row("404 with body on every range", {F::statusCode(404).onlyGet()}, size, 6, false, Outcome::GaveUpUntouched, quiet,
        0, gaveUp, -1, 0, notFound);
    row("403 on every range", {F::statusCode(403).onlyGet()}, size, 6, false, Outcome::GaveUpUntouched, quiet, 0, gaveUp,
        -1, 0, QStringLiteral("网络异常：连接访问被拒绝，已暂停下载，请检查网络情况"));
    row("405 on every range", {F::statusCode(405).onlyGet()}, size, 6, false, Outcome::GaveUpUntouched, quiet, 0, gaveUp,
        -1, 0, QStringLiteral("网络异常："));
    row("503 on every range for good", {F::statusCode(503).onlyGet()}, size, 6, false, Outcome::GaveUpUntouched,
        reconnects, 0, gaveUp, -1, 0, retriesSpent);
    // A server too slow: each request is asked again when it brings less than
    // the floor, or nothing, for a while; a file that keeps stalling is given up.
    const QString tooSlow = QStringLiteral("服务器响应过慢");
    row("a trickle on every range", {F::drip(20).onlyGet()}, size, 4, false, Outcome::GaveUp, reconnects, 0,
        int(MultithreadedDownloader::TooSlowError), -1, 0, tooSlow);
    row("16 KiB, then a byte every 100 ms", {F::trickle(16 * 1024, 100).onlyGet()}, size, 1, false, Outcome::GaveUp,
        reconnects, 0, int(MultithreadedDownloader::TooSlowError), -1, 0, tooSlow);
    row("a stall after every 20000 bytes", {F::stallAfterBodyBytes(20000).onlyGet()}, size, 1, false, Outcome::GaveUp,
        reconnects, 0, int(MultithreadedDownloader::TooSlowError), -1, 0, tooSlow);
    row("a trickle of two requests", {F::trickle(16 * 1024, 100).onlyGet().forFirst(2)}, size, 1, false,
        Outcome::Verified, reconnects, 0, none);
    // One connection, whose retries are spent at 7 s of the test's clock: the
    // retries of several would each push that clock on, and whether the server
    // came back before they were spent would depend on the order their failures
    // came in. No size in the package list, so the probe is a HEAD the outage spares.
    row("server gone for 10 s", {F::hangUp().onlyGet()}, size, 1, false, Outcome::Verified, reconnects, 0, none, 0, 10000);
    row("server gone for 10 minutes", {F::statusCode(502).onlyGet()}, size, 6, false, Outcome::Verified, reconnects, 0,
        none, -1, 600000);
    row("404 to the probe", {F::statusCode(404)}, size, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::LoadTaskError), -1, 0, notFound);
    row("503 to the probe, then served", {F::failFirst(1, 503)}, size, 4, false, Outcome::Verified, reconnects, 0,
        none);
    row("digest never matches", {}, size, 4, true, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::Md5MismatchError), -1, 0,
        QStringLiteral("文件校验失败，请稍后重试或联系官方客服"));
    row("file smaller than the connections", {}, 3, 6, false, Outcome::Verified, quiet, 0, none);
    row("zero-length file", {}, 0, 4, false, Outcome::Verified, quiet, 0, none);
    row("server without ranges", {F::noRanges()}, size, 4, false, Outcome::Verified, quiet, 0, none);
    // Qt follows the redirect and may keep the redirect page's length beside the file's.
    row("server without ranges, redirected", {F::noRanges(), F::redirect(QStringLiteral("/mirror/game.zip"))}, size, 4,
        false, Outcome::Verified, quiet, 0, none);
    row("server without ranges, cut", {F::noRanges(), F::closeAfterBodyBytes(1000).onlyGet().forFirst(1)}, size, 4,
        false, Outcome::Verified, quiet, 0, none);

    // Below two minimum ranges a file is one request, and its first GET, asking
    // from the first byte on, is its probe.
    const int small = 100 * 1000;
    const QByteArray whole = "bytes=0-";
    row("small file in one GET", {}, small, 4, false, Outcome::Verified, quiet, 0, none, -1, 0, QString(), {whole});
    row("small file cut mid-body resumes at the byte", {F::closeAfterBodyBytes(30000).onlyGet().forFirst(1)}, small,
        4, false, Outcome::Verified, quiet, 0, none, -1, 0, QString(), {whole, "bytes=30000-99999"});
    row("small file, 200 to its ranged GET", {F::ignoreRange()}, small, 4, false, Outcome::Verified, quiet, 0, none, -1,
        0, QString(), {whole});
    row("small file, server without ranges", {F::noRanges()}, small, 4, false, Outcome::Verified, quiet, 0, none, -1, 0,
        QString(), {whole});
    row("small file, 416 to its ranged GET", {F::refuseRanges()}, small, 4, false, Outcome::Verified, quiet, 0, none, -1,
        0, QString(), {whole, QByteArray()});
    row("small file, server without ranges, cut", {F::noRanges(), F::closeAfterBodyBytes(1000).forFirst(1)}, small,
        4, false, Outcome::Verified, quiet, 0, none, -1, 0, QString(), {whole, QByteArray()});
    row("small file redirected", {F::redirect(QStringLiteral("/mirror/game.zip"))}, small, 4, false,
        Outcome::Verified, quiet, 0, none, -1, 0, QString(), {whole});
    const QString smallSameAddress = kPath + QStringLiteral("?v=")
                                     + QString::fromLatin1(QCryptographicHash::hash(TestFiles::randomBytes(small, 11),
                                                                                    QCryptographicHash::Md5).toHex().toUpper());
    QByteArrayList elevenHops; // the first GET and ten redirects followed, each asking from the first byte
    for (int hop = 0; hop <= 10; ++hop)
        elevenHops.append(whole);
    row("small file redirected to itself for ever", {F::redirect(smallSameAddress)}, small, 4, false,
        Outcome::Failed, quiet, 0, int(MultithreadedDownloader::LoadTaskError), -1, 0, QString(), elevenHops);
    row("small file, 404 to its first GET", {F::statusCode(404)}, small, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::LoadTaskError), -1, 0, notFound, {whole});
    row("small file, 503 to its first GET, then served", {F::failFirst(1, 503)}, small, 4, false,
        Outcome::Verified, reconnects, 0, none, -1, 0, QString(),
        {whole, whole});
    row("small file from a server that always cuts it short without a Content-Length",
        {F::noRanges(), F::cutWithoutLength(1000)}, small, 4, false, Outcome::GaveUp, reconnects, 0, gaveUp, -1, 0,
        QStringLiteral("远程主机关闭连接"), {}, rangeRetries, QStringLiteral("the answer ended after 1000 of 100000 bytes"));
    row("small file, the package list gives a larger size", {}, small, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::SizeMismatchError), small + 100000, 0,
        QStringLiteral("服务器上的文件与资源列表不符，请联系官方客服"));
    row("small file of another size than the package list", {}, small, 4, false, Outcome::Failed, quiet, 0,
        int(MultithreadedDownloader::SizeMismatchError), small - 100, 0,
        QStringLiteral("服务器上的文件与资源列表不符，请联系官方客服"));
}

void TestFaultMatrix::download()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(int, size);
    QFETCH(int, connections);
    QFETCH(bool, wrongDigest);
    QFETCH(Outcome, outcome);
    QFETCH(bool, reconnects);
    QFETCH(int, pauses);
    QFETCH(int, error);
    QFETCH(qint64, taskSize);
    QFETCH(int, outageMs);
    QFETCH(QString, notice);
    QFETCH(QByteArrayList, gets);
    QFETCH(QList<int>, waits);
    QFETCH(QString, reason);
    QFETCH(int, withinMs);
    QFETCH(int, stallMs);

    // The requests' watches and the faults' stalls, drips and trickles run on
    // a clock that moves only while the server holds every answer in flight.
    HeldAnswerClock watches;
    TestHttpServer server;
    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 11);
    server.setContent(kPath, content);
    server.setContent(QStringLiteral("/mirror/game.zip"), content);
    for (const TestHttpFault &fault : qAsConst(faults))
        server.addFault(kPath, fault);
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    if (outageMs > 0) {
        clock.onAdvance = [&server, outageMs](qint64 now) {
            if (now >= outageMs)
                server.clearFaults(kPath);
        };
    }
    g_doubleErrors = 0;

    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setRequestClock(&watches.requests);
    watches.drive(server, [&clock] { return clock.pending() == 0; });
    downloader.setThreadCount(connections);
    // Small ranges, so that a file of this size is still split.
    downloader.setMinimumRangeSize(64 * 1024);
    // A held answer is soon taken for a stall and a slow header; on the
    // stepped clock nothing else can be.
    if (stallMs == 0)
        stallMs = 400;
    downloader.setStallTimeout(stallMs);
    downloader.setLowSpeedLimit(10 * 1024, stallMs);
    downloader.setHeaderWatch(100);
    downloader.setRequestTimeout(5000);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    QSignalSpy progress(&downloader, &MultithreadedDownloader::downloadProgress);
    // Each announcement and recovery, in order: the attempt, or 0 for a recovery.
    QList<int> incident;
    connect(&downloader, &MultithreadedDownloader::reconnecting, this, [&](int attempt, int attempts, int delayMs) {
        QVERIFY(attempt >= 1 && attempt <= attempts && delayMs >= 0);
        incident.append(attempt);
        QVERIFY(downloader.isRecovering());
    });
    connect(&downloader, &MultithreadedDownloader::recovered, this, [&] {
        incident.append(0);
        QVERIFY(!downloader.isRecovering());
    });

    const QString md5 = wrongDigest ? QStringLiteral("0123456789abcdef0123456789abcdef")
                                    : QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper());
    const QString target = dir.filePath(QStringLiteral("download/game.zip"));
    const DownloadTask task{server.url(kPath) + QStringLiteral("?old=1"), md5, target, taskSize < 0 ? size : taskSize,
                            QStringLiteral("None")};
    QCOMPARE(downloader.downloadTasks(queueOf({task}), 0, size), ErrorCode::Success);

    // The download waits only for its own clock, which runs at once: it is
    // left alone only when it finished, failed, or paused with nothing planned.
    const auto settled = [&] {
        return finished.count() > 0 || errors.count() > 0
               || (downloader.state() == AbstractMission::Paused && clock.pending() == 0
                   && !downloader.hasRunningMission());
    };
    int resumes = 0;
    for (;;) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
        if (downloader.state() != AbstractMission::Paused || errors.count() > 0)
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
        // Every incident ended with bytes flowing again.
        QVERIFY(incident.isEmpty() || incident.last() == 0);
        break;
    case Outcome::GaveUp:
    case Outcome::GaveUpUntouched:
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), error);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(downloader.state(), AbstractMission::Paused);
        QVERIFY(outcome == Outcome::GaveUp || !incident.contains(0));
        // Given up: nothing more happens by itself.
        QTRY_COMPARE(clock.pending(), 0);
        QVERIFY(!downloader.hasRunningMission());
        downloader.stop();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() == size, 5000);
        if (outcome == Outcome::GaveUpUntouched)
            QVERIFY(allZero(readFile(target)));
        break;
    case Outcome::Failed:
        QCOMPARE(finished.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toInt(), error);
        QCOMPARE(downloader.state(), AbstractMission::Stopped);
        break;
    }
    if (outcome != Outcome::Verified) {
        QCOMPARE(errors.at(0).at(0).toInt(), error);
        QVERIFY(!downloader.lastErrorString().isEmpty());
        if (!reason.isEmpty())
            QVERIFY2(downloader.lastErrorString().contains(reason), qPrintable(downloader.lastErrorString()));
        if (!notice.isEmpty())
            QVERIFY2(downloader.lastErrorNotice().startsWith(notice), qPrintable(downloader.lastErrorNotice()));
    }
    QVERIFY(!downloader.isRecovering());
    if (reconnects)
        QVERIFY(incident.contains(1));
    if (outageMs > 0) {
        // Past the range's retries too, every attempt of the outage is
        // announced, once, and the bytes that flow again end it.
        QList<int> expected;
        for (int attempt = 1; attempt < incident.size(); ++attempt)
            expected.append(attempt);
        expected.append(0);
        QCOMPARE(incident, expected);
        QVERIFY(incident.size() - 1 > RetryPolicy::kMaxRetries);
    }
    // Attempts are announced once each, in order, within an incident.
    for (int k = 1; k < incident.size(); ++k)
        QVERIFY2(incident.at(k) == 0 || incident.at(k - 1) == 0 || incident.at(k) > incident.at(k - 1),
                 qPrintable(QStringLiteral("announced attempts %1").arg(QStringList([&] {
                     QStringList texts;
                     for (const int each : incident)
                         texts.append(QString::number(each));
                     return texts;
                 }()).join(QLatin1Char(',')))));
    // Nothing is ever written beyond the size the package list gives, and a
    // file the server has at another size than the list is not left behind.
    if (outcome == Outcome::Failed && taskSize > 0)
        QVERIFY(QFileInfo(target).size() <= taskSize);
    if (error == int(MultithreadedDownloader::SizeMismatchError)) {
        downloader.stop(); // the file's removal is queued behind its blocks
        QTRY_VERIFY2(!QFileInfo::exists(target), qPrintable(QStringLiteral("%1 bytes left").arg(QFileInfo(target).size())));
    }
    // A healthy file is split into as many ranges as asked, up to what Qt opens
    // to one host. A range asked twice is Qt's own repeat of a request whose
    // kept-alive connection the server had just closed, not an ask of ours.
    if (faults.isEmpty() && outcome == Outcome::Verified && size >= 6 * 64 * 1024) {
        QSet<QByteArray> ranges;
        for (const auto &request : server.requests(kPath)) {
            if (request.method == "GET")
                ranges.insert(request.header("Range"));
        }
        QCOMPARE(ranges.size(), qMin(connections, PiecePlanner::kMaxConnections));
    }
    // Progress never goes back and never passes the total, whatever was fetched twice.
    qint64 previous = 0;
    for (const auto &report : qAsConst(progress)) {
        QVERIFY(report.at(0).toLongLong() >= previous);
        QVERIFY(report.at(0).toLongLong() <= qint64(size));
        previous = report.at(0).toLongLong();
    }
    QCOMPARE(resumes, pauses);
    // The downloader shows no box: its owner does, when it gives up.
    QCoreApplication::processEvents();
    QCOMPARE(notifier.count(), 0);
    // Automatic resumes are bounded in number and in time.
    int autoResumes = 0;
    for (const int delay : clock.delays())
        autoResumes += delay >= RetryPolicy::kFirstAutoResumeDelayMs;
    QVERIFY(autoResumes <= RetryPolicy::kAutoResumeAttempts);
    QVERIFY(clock.now() < 3600 * 1000);
    QCOMPARE(g_doubleErrors, 0);
    if (!waits.isEmpty())
        QCOMPARE(clock.delays(), waits);
    if (withinMs > 0) {
        QVERIFY2(clock.now() <= withinMs, qPrintable(QStringLiteral("given up at %1 ms").arg(clock.now())));
        QCOMPARE(autoResumes, 0);
    }

    if (!gets.isEmpty()) {
        // Qt sends a request again by itself when its connection closed before
        // it read the answer: a repeat of the ask before is no ask of ours,
        // unless the row lists repeats.
        const auto withoutRepeats = [](const QByteArrayList &list) {
            QByteArrayList distinct;
            for (const QByteArray &item : list) {
                if (distinct.isEmpty() || distinct.last() != item)
                    distinct.append(item);
            }
            return distinct;
        };
        QByteArrayList ranges;
        for (const auto &request : server.requests(kPath)) {
            QVERIFY2(request.method == "GET", "a file fetched in one request has no probe of its own");
            ranges.append(request.header("Range"));
        }
        if (withoutRepeats(gets) == gets)
            ranges = withoutRepeats(ranges);
        QVERIFY2(ranges == gets, ranges.join(", ").constData());
    }
    // Every request carried the file's digest as its only query item.
    for (const auto &request : server.requests(kPath))
        QCOMPARE(request.query, QStringLiteral("v=") + md5);
    if (wrongDigest) {
        // One probe per attempt, then the failure.
        int probes = 0;
        for (const auto &request : server.requests(kPath))
            probes += request.method == "HEAD";
        QCOMPARE(probes, RetryPolicy::kMaxDigestAttempts);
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
    // The last piece's answer is held until the pause, so the file cannot end before it.
    QTest::newRow("paused and resumed")
        << QList<F>{F::drip(200 * 1000).onlyGet(), F::stallBeforeHeaders().onlyGet().onlyRangeFrom(15 * 64 * 1024)}
        << true;
    QTest::newRow("503 to the first five requests") << QList<F>{F::statusCode(503).onlyGet().forFirst(5)} << false;
    QTest::newRow("stall within a piece") << QList<F>{F::stallAfterBodyBytes(1000).onlyGet().forFirst(4)} << false;
}

void TestFaultMatrix::pieces()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(bool, pauseOnce);

    const int size = 1000 * 1000 + 17;
    const qint64 piece = 64 * 1024;
    HeldAnswerClock watches;
    TestHttpServer server;
    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 21);
    server.setContent(kPath, content);
    for (const TestHttpFault &fault : qAsConst(faults))
        server.addFault(kPath, fault);
    RecordingNotifier notifier;
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setThreadCount(3);
    downloader.setMinimumRangeSize(piece);
    downloader.setPieceSize(piece);
    downloader.setPieceTimePerWait(0); // pieces keep their size however long the answers wait
    if (!pauseOnce) {
        // A held answer ends in a stall soon, and only a held one: the watches
        // and the faults run on a clock that moves only while every answer is held.
        downloader.setRequestClock(&watches.requests);
        watches.drive(server, [&clock] { return clock.pending() == 0; });
        downloader.setStallTimeout(400);
    }
    // Otherwise a held answer waits for the pause, not for the watchdog.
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

// Each answer waits 300 ms: a piece's request would cost more than its
// transfer, so each connection asks once for its share of the file.
void TestFaultMatrix::piecesGrowForADistantServer()
{
    const int size = 1000 * 1000 + 17;
    TestHttpServer server;
    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 22);
    server.setContent(kPath, content);
    server.addFault(kPath, TestHttpFault::stallBeforeHeaders(300));
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(3);
    downloader.setMinimumRangeSize(64 * 1024);
    downloader.setPieceSize(64 * 1024);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    const QString target = dir.filePath(QStringLiteral("game.zip"));
    downloader.downloadTasks(queueOf({DownloadTask{server.url(kPath), md5, target, size, QString()}}), 0, size);
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QCOMPARE(TestFiles::md5OfFile(target), md5.toLatin1());
    int gets = 0;
    for (const auto &request : server.requests(kPath))
        gets += request.method == "GET";
    QCOMPARE(gets, 3);
}

void TestFaultMatrix::smallFilesAreOneRequest_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("leastRange");
    QTest::addColumn<int>("gets");
    const qint64 fourMiB = PiecePlanner::kDefaultMinimumRangeSize;
    QTest::newRow("3 MiB in one request where no range below 4 MiB pays") << 3 * 1024 * 1024 << fourMiB << 1;
    QTest::newRow("9 MiB in two where no range below 4 MiB pays") << 9 * 1024 * 1024 << fourMiB << 2;
    QTest::newRow("3 MiB over every connection while their speed is unknown")
        << 3 * 1024 * 1024 << PiecePlanner::kLeastRangeSize << 6;
}

// A range below the smallest worth its own request is not split off.
void TestFaultMatrix::smallFilesAreOneRequest()
{
    QFETCH(int, size);
    QFETCH(qint64, leastRange);
    QFETCH(int, gets);

    TestHttpServer server;
    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 23);
    server.setContent(kPath, content);
    FakeNetworkStatus network;
    MultithreadedDownloader downloader(&network);
    downloader.setThreadCount(6);
    downloader.setLeastRangeSize(leastRange);
    QSignalSpy finished(&downloader, &MultithreadedDownloader::downloadFinished);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    const QString target = dir.filePath(QStringLiteral("game.zip"));
    downloader.downloadTasks(queueOf({DownloadTask{server.url(kPath), md5, target, size, QString()}}), 0, size);
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QCOMPARE(TestFiles::md5OfFile(target), md5.toLatin1());
    int requests = 0;
    for (const auto &request : server.requests(kPath))
        requests += request.method == "GET";
    QCOMPARE(requests, gets);
}

void TestFaultMatrix::sizeInDoubtIsNotReserved_data()
{
    QTest::addColumn<QList<TestHttpFault>>("faults");
    QTest::addColumn<qint64>("taskSize");
    QTest::addColumn<int>("connections");
    const int size = 600 * 1000;
    QTest::newRow("the package list gives 5 GiB, the probe 600 kB") << QList<TestHttpFault>{}
                                                                    << 5LL * 1024 * 1024 * 1024 << 4;
    QTest::newRow("the package list gives a byte more, a server without ranges")
        << QList<TestHttpFault>{TestHttpFault::noRanges()} << qint64(size + 1) << 4;
    QTest::newRow("a file fetched in one request whose first GET states less than the list")
        << QList<TestHttpFault>{} << qint64(2 * size) << 1;
}

// A probe that states another size than the package list puts the size in
// doubt: the file is not grown to the list's size before an answer agrees, so
// when the server's file turns out not to be the list's, the disk never held
// what the list claimed. Seen whenever the downloader gains a child: its
// missions, each created right after the file was opened (too early in their
// construction to tell their class).
void TestFaultMatrix::sizeInDoubtIsNotReserved()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(qint64, taskSize);
    QFETCH(int, connections);

    const int size = 600 * 1000;
    TestHttpServer server;
    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 24);
    server.setContent(kPath, content);
    for (const TestHttpFault &fault : qAsConst(faults))
        server.addFault(kPath, fault);
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    MultithreadedDownloader downloader(&network);
    downloader.setRetryTimer(&clock);
    downloader.setThreadCount(connections);
    downloader.setMinimumRangeSize(64 * 1024);
    const QString target = dir.filePath(QStringLiteral("game.zip"));
    qint64 largest = -1;
    const ChildWatch watch(&downloader, [&](QEvent::Type type, QObject *) {
        if (type == QEvent::ChildAdded && QFileInfo::exists(target))
            largest = qMax(largest, QFileInfo(target).size());
    });
    QSignalSpy errors(&downloader, &MultithreadedDownloader::error);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    downloader.downloadTasks(queueOf({DownloadTask{server.url(kPath), md5, target, taskSize, QString()}}), 0, taskSize);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
    QCOMPARE(errors.at(0).at(0).toInt(), int(MultithreadedDownloader::SizeMismatchError));
    QVERIFY2(largest >= 0 && largest <= size, qPrintable(QStringLiteral("%1 bytes").arg(largest)));
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
