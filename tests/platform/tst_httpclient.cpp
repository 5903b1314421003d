/*
 * Runs HttpClient and its request builder against a TestHttpServer on the local machine, which is
 * given content per path and, where a test needs it, a fault such as a cut body, a stall or a
 * redirect. A typical test builds a request, hooks an Outcome to its handlers, calls exec() and
 * then checks how often each handler ran, with what, and which requests reached the server.
 * Blocking requests are checked right after exec(), while the others are awaited through the event
 * loop. Where a second ending could still be queued, the count is read again after a later request
 * has been answered. RedirectedClient leaves the network out and hands back a prepared reply, and
 * the redirect rule is also judged directly.
 */
#include "platform/http/HttpClient.h"
#include "platform/http/RedirectRule.h"

#include "RedirectedReply.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using Net::HttpClient;

// Lets the verdict travel in a QVariant, which QTest::addColumn and QFETCH need in the
// redirectRule test.
Q_DECLARE_METATYPE(Net::RedirectRule::Verdict)

namespace {

// Records what a request's handlers received.
struct Outcome
{
    // Counters rather than flags, so that a handler which runs twice shows up as 2 instead of
    // passing unnoticed.
    int successes = 0;
    int failures = 0;
    int saves = 0;
    QByteArray body;
    QString error;
    QString savedPath;
    // Pairs of bytes received and total bytes, in the order in which they were reported.
    QList<QPair<qint64, qint64>> progress;

    // Sums the three ways a request can end. Exactly 1 means it ended once; a success followed by
    // a failure would give 2. Progress reports are not endings and do not count.
    int ended() const { return successes + failures + saves; }

    // The handlers capture this Outcome by address, so it must stay where it is until the request
    // has ended or its client is gone. The request itself is returned, so that exec() can be
    // chained to the call.
    Net::HttpRequest &watch(Net::HttpRequest &request)
    {
        return request
            .onSuccess([this](const QByteArray &b) { ++successes; body = b; })
            .onFailed([this](const QString &e) { ++failures; error = e; })
            .onDownloadSaved([this](const QString &p) { ++saves; savedPath = p; })
            .onDownloadProgress([this](qint64 r, qint64 t) { progress.append({r, t}); });
    }
};

// Resident memory of this process in kB (current and peak), from Linux's /proc.
QPair<qint64, qint64> residentKb()
{
    // Both figures stay -1 where this file can't be opened or lacks the lines, and the caller
    // skips its memory check then. The peak is the highest value since the process started, not
    // since the previous call.
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 now = -1;
    qint64 peak = -1;
    if (status.open(QIODevice::ReadOnly)) {
        // A line such as "VmRSS:   5120 kB" loses its six-character label, is trimmed to "5120 kB"
        // and cut at the space, which leaves 5120.
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                now = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            else if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return {now, peak};
}

// A file that can't be opened reads as empty, so a comparison with non-empty content fails instead
// of the test stopping here.
QByteArray readFileOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The listener is destroyed on return, so what the
    // caller gets is the number of a port that has just been closed.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Whatever a call still owed (a second handler, a retry) was queued on this
// thread before this returns true: a request sent after it, to the same
// server, has been answered and its handler run.
bool laterRequestAnswered(TestHttpServer &server)
{
    // Adds its own path to the caller's server and leaves the content and faults of the other
    // paths alone, so request counts for those paths stay valid.
    server.setContent(QStringLiteral("/later"), "later");
    // A client of its own, because the caller's may already be destroyed or may still hold
    // requests that hang.
    HttpClient client;
    bool answered = false;
    client.get(server.url(QStringLiteral("/later"))).onSuccess([&answered](const QByteArray &) { answered = true; }).exec();
    // Waiting here runs the event loop, and that is what gives a queued leftover its chance to
    // run. Without an answer in 10 seconds the result is false, and the caller's QVERIFY fails.
    return QTest::qWaitFor([&answered] { return answered; }, 10000);
}

// A client whose every GET gets a RedirectedReply instead of going out.
class RedirectedClient : public HttpClient
{
public:
    // The length the prepared reply is built with. It is kept apart from the bytes in sent so that
    // a test can make the two disagree.
    qint64 statedSize = 0;
    QByteArray sent;

protected:
    // QNetworkAccessManager calls this for each request it is asked to send, so overriding it
    // replaces the network beneath HttpClient while the kit's own handling of the reply still
    // runs. The reply gets the client as its parent and is deleted with it at the latest.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        Q_UNUSED(op);
        Q_UNUSED(data);
        return new RedirectedReply(request, statedSize, sent, this);
    }
};

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data is not a test
// itself: it fills the table for the slot of the same name without the ending, which then runs
// once per row. A new pair must keep that naming, and the column names must match the QFETCH
// variables.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void deliversTheBodyOnce();
    void sendsQueryItemsAndHeaders();
    void failsOnceOnBadAnswers_data();
    void failsOnceOnBadAnswers();
    void neverTakesACutBodyForWhole_data();
    void neverTakesACutBodyForWhole();
    void timesOutOnceWithinTheBound_data();
    void timesOutOnceWithinTheBound();
    void retriesTheWholeRequest_data();
    void retriesTheWholeRequest();
    void blockingReturnsAfterTheHandlerAndKeepsProcessingEvents();
    void downloadsToFileWithProgress();
    void retriedDownloadStartsItsFileAfresh();
    void retriedDownloadAfterACutConnectionIsWhole_data();
    void retriedDownloadAfterACutConnectionIsWhole();
    void failedDownloadLeavesNoCompleteLookingFile_data();
    void failedDownloadLeavesNoCompleteLookingFile();
    void refusesAddressesOtherThanHttp_data();
    void refusesAddressesOtherThanHttp();
    void connectionRefusedFailsOnce();
    void destroyedClientRunsNoHandler_data();
    void destroyedClientRunsNoHandler();
    void handlerMayDestroyTheClient();
    void abortAllFailsEveryRequestOnce();
    void followsRedirectsWithTheGivenPolicy();
    void followsRedirectsOfDocumentsByTheRule_data();
    void followsRedirectsOfDocumentsByTheRule();
    void redirectRule_data();
    void redirectRule();
    void finalAnswersLengthDecidesAfterARedirect_data();
    void finalAnswersLengthDecidesAfterARedirect();
    void oneRequestMayRunTwice();
    void refusesOverlongBodiesInMemory();
    void streamsLargeDownloadsWithBoundedMemory();
};

void TestHttpClient::deliversTheBodyOnce()
{
    TestHttpServer server;
    server.setJson(QStringLiteral("/version/version.json"), "{\"packageVersion\":105}");
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/version/version.json")));
    outcome.watch(request).exec();
    // Without block(), exec() returns before a handler has run. A success delivered from inside
    // exec() would already count 1 here.
    QCOMPARE(outcome.ended(), 0);
    QTRY_COMPARE(outcome.ended(), 1);
    QCOMPARE(outcome.successes, 1);
    QCOMPARE(outcome.body, QByteArray("{\"packageVersion\":105}"));
    // Polled rather than compared at once, since the request may leave the client's list only
    // after its handler has returned.
    QTRY_COMPARE(client.pendingCount(), 0);
    QVERIFY(laterRequestAnswered(server));
    // The second look at the count: an ending that was still queued at the first check would make
    // it 2 by now.
    QCOMPARE(outcome.ended(), 1);
}

void TestHttpClient::sendsQueryItemsAndHeaders()
{
    TestHttpServer server;
    const QByteArray content = TestFiles::randomBytes(5000, 3);
    server.setContent(QStringLiteral("/api"), content);
    server.setFault(QStringLiteral("/api"), TestHttpFault::gzip()); // only for clients that offer gzip
    HttpClient client;
    Outcome outcome;
    // The address already carries a query, so the added items must be joined to it with & and must
    // not replace it.
    auto request = client.get(server.url(QStringLiteral("/api?fixed=1")))
                       .queryParam(QStringLiteral("data"), QStringLiteral("a+b&c=d 50%41"))
                       .queryParam(QStringLiteral("time"), QStringLiteral("17"))
                       .header("X-Probe", "yes")
                       .block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.successes, 1);
    QCOMPARE(outcome.body, content);

    const auto requests = server.requests(QStringLiteral("/api"));
    // The server's own record shows what really went over the wire, whatever the request object
    // holds.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    // The reserved characters in the value must be escaped, or the server would split it into
    // other items: + becomes %2B, & becomes %26, = becomes %3D and the space %20. The percent sign
    // is escaped too, so "50%41" is sent as "50%2541" and is not read back as "50A".
    QCOMPARE(requests.first().query, QStringLiteral("fixed=1&data=a%2Bb%26c%3Dd%2050%2541&time=17"));
    QCOMPARE(requests.first().header("X-Probe"), QByteArray("yes"));
    // Qt offers gzip by itself and unpacks the reply unless the header is set by the caller. With
    // identity the body arrives as stored, so its size can be compared with Content-Length.
    QCOMPARE(requests.first().header("Accept-Encoding"), QByteArray("identity"));
}

void TestHttpClient::failsOnceOnBadAnswers_data()
{
    QTest::addColumn<TestHttpFault>("fault");
    QTest::addColumn<QString>("errorPart");
    // For status errors the message must name the code. The two rows with a cut body ask for no
    // particular wording, so there it is the counts that matter.
    QTest::newRow("a 404 fails naming the status") << TestHttpFault::statusCode(404) << QStringLiteral("404");
    QTest::newRow("a 403 fails naming the status") << TestHttpFault::statusCode(403) << QStringLiteral("403");
    QTest::newRow("a 500 fails naming the status") << TestHttpFault::statusCode(500) << QStringLiteral("500");
    QTest::newRow("a body cut short fails") << TestHttpFault::shortBody(100) << QString();
    QTest::newRow("a connection closed mid-body fails") << TestHttpFault::closeAfterBodyBytes(1000) << QString();
}

void TestHttpClient::failsOnceOnBadAnswers()
{
    QFETCH(TestHttpFault, fault);
    QFETCH(QString, errorPart);
    TestHttpServer server;
    server.setContent(QStringLiteral("/file"), TestFiles::randomBytes(20000));
    server.setFault(QStringLiteral("/file"), fault);
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/file"))).block();
    outcome.watch(request).exec();
    // The request is blocking, so the failure must already have been delivered when exec()
    // returns, and no waiting is done here.
    QCOMPARE(outcome.failures, 1);
    QCOMPARE(outcome.ended(), 1);
    QVERIFY2(outcome.error.contains(errorPart), qPrintable(outcome.error));
    // Gives a late success or a second failure time to arrive before the count is read again.
    QVERIFY(laterRequestAnswered(server));
    QCOMPARE(outcome.ended(), 1);
}

void TestHttpClient::neverTakesACutBodyForWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<TestHttpFault>("fault");
    QTest::addColumn<bool>("download");
    // The same cut is tried in memory and as a download, because the two deliver through different
    // handlers and either could take the part for the whole.
    QTest::newRow("a small body cut short fails in memory") << 1000 << TestHttpFault::shortBody(100) << false;
    QTest::newRow("a small body cut short fails as a download") << 1000 << TestHttpFault::shortBody(100) << true;
    QTest::newRow("a large body cut by a closed connection fails as a download")
        << 400000 << TestHttpFault::closeAfterBodyBytes(150000) << true;
}

// Qt sometimes ends a reply whose server closed the connection early without
// an error; the kit compares the bytes with Content-Length. Repeated, since
// which way Qt goes depends on how the bytes and the close arrive.
void TestHttpClient::neverTakesACutBodyForWhole()
{
    QFETCH(int, size);
    QFETCH(TestHttpFault, fault);
    QFETCH(bool, download);
    QTemporaryDir dir;
    TestHttpServer server;
    server.setContent(QStringLiteral("/f"), TestFiles::randomBytes(size));
    server.setFault(QStringLiteral("/f"), fault);
    // One client serves all twenty rounds, so state left behind by a failed round would show in
    // the next one.
    HttpClient client;
    for (int i = 0; i < 20; ++i) {
        // A new Outcome each round, so that the counts start from zero and one wrong round can't
        // be hidden by the others.
        Outcome outcome;
        auto request = client.get(server.url(QStringLiteral("/f"))).block();
        if (download)
            request.download(dir.filePath(QStringLiteral("f.bin")));
        outcome.watch(request).exec();
        QCOMPARE(outcome.failures, 1);
        QCOMPARE(outcome.ended(), 1);
    }
    // Checked after all the rounds: not one of the twenty cut downloads may have put a file at the
    // target path. In the memory row no download was asked for, so nothing can be there either.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("f.bin"))));
}

void TestHttpClient::timesOutOnceWithinTheBound_data()
{
    QTest::addColumn<TestHttpFault>("fault");
    QTest::addColumn<bool>("block");
    // The waiting and the blocking mode are both covered, since blocking has to notice the timeout
    // from inside its own wait. The stall row has received headers already, so getting the start
    // of an answer must not switch the timeout off.
    QTest::newRow("a server that never answers times out")
        << TestHttpFault::neverAnswer() << false;
    QTest::newRow("a server that never answers times out while blocking")
        << TestHttpFault::neverAnswer() << true;
    QTest::newRow("a server that stalls after the headers times out")
        << TestHttpFault::stallAfterHeaders() << true;
}

void TestHttpClient::timesOutOnceWithinTheBound()
{
    QFETCH(TestHttpFault, fault);
    QFETCH(bool, block);
    TestHttpServer server;
    server.setContent(QStringLiteral("/slow"), "body");
    server.setFault(QStringLiteral("/slow"), fault);
    HttpClient client;
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    // The timeout is given in seconds: 1 here goes with the lower bound of 900 ms checked below.
    auto request = client.get(server.url(QStringLiteral("/slow"))).timeout(1).block(block);
    outcome.watch(request).exec();
    // In the blocking rows the request has ended by now and this passes at once. In the waiting
    // row it runs the event loop for up to 10 seconds, far above the one second asked for, so a
    // slow machine does not fail the test.
    QTRY_COMPARE_WITH_TIMEOUT(outcome.ended(), 1, 10000);
    QCOMPARE(outcome.failures, 1);
    QVERIFY2(outcome.error.contains(QLatin1String("timed out")), qPrintable(outcome.error));
    // Shows that the failure came from the timeout and not from some earlier error. The 100 ms
    // below a full second allow for Qt's coarse timers, which may fire a few percent early.
    QVERIFY(timer.elapsed() >= 900);
    // The reply was aborted: the server sees the connection go.
    QTRY_COMPARE(server.openConnections(), 0);
    // Waiting for the connection to close ran the event loop again, so an abort reported as a
    // second failure would be counted here.
    QCOMPARE(outcome.ended(), 1);
}

void TestHttpClient::retriesTheWholeRequest_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("attempts");
    // The server fails the first two requests with 503. Two retries make three attempts, and the
    // third is served; one retry makes two attempts, both failed; no retries leave a single one.
    // Attempts are therefore retries plus one unless a success comes earlier.
    QTest::newRow("two failures with two retries end in success") << 2 << true << 3;
    QTest::newRow("two failures with one retry end in failure") << 1 << false << 2;
    QTest::newRow("two failures without retries fail at once") << 0 << false << 1;
}

void TestHttpClient::retriesTheWholeRequest()
{
    QFETCH(int, retries);
    QFETCH(bool, succeeds);
    QFETCH(int, attempts);
    TestHttpServer server;
    server.setContent(QStringLiteral("/v"), "served");
    server.setFault(QStringLiteral("/v"), TestHttpFault::failFirst(2, 503));
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/v"))).retry(retries).block();
    outcome.watch(request).exec();
    // The failed attempts in between must stay silent: three attempts still give the handlers one
    // ending.
    QCOMPARE(outcome.ended(), 1);
    QCOMPARE(outcome.successes, succeeds ? 1 : 0);
    if (succeeds)
        QCOMPARE(outcome.body, QByteArray("served"));
    else
        QVERIFY2(outcome.error.contains(QLatin1String("503")), qPrintable(outcome.error));
    // Counted at the server, so a retry that was skipped shows, and so does one too many.
    QCOMPARE(server.requests(QStringLiteral("/v")).size(), attempts);
}

void TestHttpClient::blockingReturnsAfterTheHandlerAndKeepsProcessingEvents()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/late"), "late");
    // The answer is held back for 400 ms so that the 20 ms timer comes due while exec() is still
    // waiting.
    server.setFault(QStringLiteral("/late"), TestHttpFault::stallBeforeHeaders(400));
    HttpClient client;
    bool timerFired = false;
    bool handlerRan = false;
    bool timerBeforeHandler = false;
    // Fires only if the blocking wait goes on processing events. The lambda refers to locals of
    // this function, which is fine as long as it runs before exec() returns.
    QTimer::singleShot(20, [&] { timerFired = true; });
    client.get(server.url(QStringLiteral("/late")))
        .onSuccess([&](const QByteArray &) {
            handlerRan = true;
            // Copies the flag at the moment the handler runs. Reading timerFired after exec()
            // would not tell which of the two came first.
            timerBeforeHandler = timerFired;
        })
        .block()
        .exec();
    // No waiting before this check: the handler must have run by the time exec() returned.
    QVERIFY(handlerRan);
    QVERIFY(timerBeforeHandler);
    QCOMPARE(client.pendingCount(), 0);
}

void TestHttpClient::downloadsToFileWithProgress()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    // The extra 17 bytes make the size, 3145745, no multiple of a usual buffer size, so a lost
    // last partial block would change the checksum.
    const QByteArray md5 = TestFiles::writeRandomFile(source, 3 * 1024 * 1024 + 17);
    TestHttpServer server;
    server.setFile(QStringLiteral("/pkg.zip"), source);

    // The download gets a directory of its own, apart from the source file, so that the listing
    // below shows just what the client left there.
    QDir target(dir.filePath(QStringLiteral("target")));
    QVERIFY(target.mkpath(QStringLiteral(".")));
    const QString path = target.filePath(QStringLiteral("pkg.zip"));
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/pkg.zip"))).download(path).retry(2);
    outcome.watch(request).exec();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.ended(), 1, 20000);
    QCOMPARE(outcome.saves, 1);
    // A download ends through the saved handler alone. Running the success handler as well would
    // make two endings of one request.
    QCOMPARE(outcome.successes, 0);
    QCOMPARE(outcome.savedPath, path);
    QCOMPARE(TestFiles::md5OfFile(path), md5);
    // The finished file must be the only one listed, under its final name, with no working file
    // left beside it.
    QCOMPARE(target.entryList(QDir::Files), QStringList{QStringLiteral("pkg.zip")});

    QVERIFY(!outcome.progress.isEmpty());
    // The last report must have reached the full size on both sides, so a progress display built
    // on it ends at 100 percent.
    QCOMPARE(outcome.progress.last().first, QFileInfo(source).size());
    QCOMPARE(outcome.progress.last().second, QFileInfo(source).size());
    // The received count may stand still but must not go back. The loop starts at 1 because each
    // report is compared with the one before it.
    for (int i = 1; i < outcome.progress.size(); ++i)
        QVERIFY(outcome.progress.at(i).first >= outcome.progress.at(i - 1).first);
    QVERIFY(laterRequestAnswered(server));
    QCOMPARE(outcome.ended(), 1);
}

void TestHttpClient::retriedDownloadStartsItsFileAfresh()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QByteArray md5 = TestFiles::writeRandomFile(source, 200000, 5);
    TestHttpServer server;
    server.setFile(QStringLiteral("/pkg.zip"), source);
    server.setFault(QStringLiteral("/pkg.zip"), TestHttpFault::failFirst(1, 503));
    const QString path = dir.filePath(QStringLiteral("pkg.zip"));
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/pkg.zip"))).download(path).retry(2).block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.saves, 1);
    QCOMPARE(outcome.ended(), 1);
    QCOMPARE(TestFiles::md5OfFile(path), md5); // no error page ahead of the content
    // One request answered with 503 and one with the file. The retry allowed beyond that must not
    // be used after a success.
    QCOMPARE(server.requests(QStringLiteral("/pkg.zip")).size(), 2);
}

void TestHttpClient::retriedDownloadAfterACutConnectionIsWhole_data()
{
    QTest::addColumn<int>("retries");
    QTest::newRow("with a retry the second attempt brings the whole file") << 1;
    QTest::newRow("without retries the outcome is whole or failed, never spliced") << 0;
}

void TestHttpClient::retriedDownloadAfterACutConnectionIsWhole()
{
    QFETCH(int, retries);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QByteArray md5 = TestFiles::writeRandomFile(source, 400000, 6);
    TestHttpServer server;
    server.setFile(QStringLiteral("/pkg.zip"), source);
    // Only the first request is cut, after 150000 of 400000 bytes; later ones get the whole file.
    // Appending the second reply to the first part would give 550000 bytes and a different
    // checksum.
    server.setFault(QStringLiteral("/pkg.zip"), TestHttpFault::closeAfterBodyBytes(150000).forFirst(1));
    const QString path = dir.filePath(QStringLiteral("pkg.zip"));
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/pkg.zip"))).download(path).retry(retries).block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.ended(), 1);
    // With a retry the download has to succeed. Without one both endings are accepted, because Qt
    // may resend the request by itself and then bring the whole file.
    if (retries > 0)
        QCOMPARE(outcome.saves, 1);
    // Whichever way it ended, the path holds the exact source or nothing. A partial file must not
    // appear under the final name.
    if (outcome.saves == 1)
        QCOMPARE(TestFiles::md5OfFile(path), md5);
    else
        QVERIFY(!QFile::exists(path));
}

void TestHttpClient::failedDownloadLeavesNoCompleteLookingFile_data()
{
    QTest::addColumn<TestHttpFault>("fault");
    QTest::addColumn<bool>("oldFile");
    QTest::newRow("a connection closed mid-body leaves no file")
        << TestHttpFault::closeAfterBodyBytes(100000) << false;
    QTest::newRow("a body cut short leaves no file") << TestHttpFault::shortBody(10) << false;
    QTest::newRow("a 404 leaves no file") << TestHttpFault::statusCode(404) << false;
    // The new content may replace an older file only once it is complete, so a failure has to
    // leave the old bytes in place.
    QTest::newRow("a failed download keeps the older file as it was")
        << TestHttpFault::closeAfterBodyBytes(100000) << true;
}

void TestHttpClient::failedDownloadLeavesNoCompleteLookingFile()
{
    QFETCH(TestHttpFault, fault);
    QFETCH(bool, oldFile);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    TestFiles::writeRandomFile(source, 500000);
    TestHttpServer server;
    server.setFile(QStringLiteral("/pkg.zip"), source);
    // The fault is not limited to the first request, so the retry meets it too and the download as
    // a whole fails.
    server.setFault(QStringLiteral("/pkg.zip"), fault);

    QDir target(dir.filePath(QStringLiteral("target")));
    QVERIFY(target.mkpath(QStringLiteral(".")));
    const QString path = target.filePath(QStringLiteral("pkg.zip"));
    QByteArray oldMd5;
    // Size and seed differ from the source, so the old file's checksum can't be mistaken for that
    // of downloaded content.
    if (oldFile)
        oldMd5 = TestFiles::writeRandomFile(path, 1000, 9);
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/pkg.zip"))).download(path).retry(1).block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.failures, 1);
    QCOMPARE(outcome.ended(), 1);
    // Qt may itself resend a request whose connection closed mid-reply.
    QVERIFY(server.requests(QStringLiteral("/pkg.zip")).size() >= 2);
    if (fault.kind == TestHttpFault::Kind::Status)
        QVERIFY(outcome.progress.isEmpty()); // an error page is no download progress
    if (oldFile) {
        QCOMPARE(target.entryList(QDir::Files), QStringList{QStringLiteral("pkg.zip")});
        // The name alone would not show an overwritten or shortened file, so the content is
        // compared as well.
        QCOMPARE(TestFiles::md5OfFile(path), oldMd5);
    } else {
        // Hidden files are listed too, since a working file could carry a name that starts with a
        // dot.
        QCOMPARE(target.entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

void TestHttpClient::refusesAddressesOtherThanHttp_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("block");
    QTest::newRow("a file address is refused") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("an ftp address is refused") << QStringLiteral("ftp://127.0.0.1/x") << false;
    // Without a scheme the text is a relative address for QUrl, not a host to connect to. The
    // client must refuse it rather than guess http.
    QTest::newRow("an address without scheme is refused") << QStringLiteral("127.0.0.1/x") << false;
    QTest::newRow("an ftp address is refused while blocking") << QStringLiteral("ftp://127.0.0.1/x") << true;
}

void TestHttpClient::refusesAddressesOtherThanHttp()
{
    QFETCH(QString, url);
    QFETCH(bool, block);
    // No server is set up: the refusal has to come from the client itself, before a connection is
    // tried.
    HttpClient client;
    Outcome outcome;
    auto request = client.get(url).block(block);
    outcome.watch(request).exec();
    if (!block) {
        QCOMPARE(outcome.ended(), 0); // the failure arrives through the event loop
        QTRY_COMPARE(outcome.ended(), 1);
    }
    QCOMPARE(outcome.failures, 1);
    QVERIFY2(outcome.error.contains(QLatin1String("only http and https")), qPrintable(outcome.error));
    // Runs what is still queued, so that a failure reported both directly and through the event
    // loop would be counted twice.
    QCoreApplication::processEvents();
    QCOMPARE(outcome.ended(), 1);
}

void TestHttpClient::connectionRefusedFailsOnce()
{
    HttpClient client;
    Outcome outcome;
    auto request = client.get(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort())).block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.failures, 1);
    QCOMPARE(outcome.ended(), 1);
    QVERIFY(!outcome.error.isEmpty());
    // A failed request must leave the list too, not just a successful one.
    QCOMPARE(client.pendingCount(), 0);
}

void TestHttpClient::destroyedClientRunsNoHandler_data()
{
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("download");
    QTest::newRow("a waiting request ends silently") << false << false;
    QTest::newRow("a waiting download ends silently") << false << true;
    QTest::newRow("a blocking request returns silently") << true << false;
}

void TestHttpClient::destroyedClientRunsNoHandler()
{
    QFETCH(bool, block);
    QFETCH(bool, download);
    QTemporaryDir dir;
    TestHttpServer server;
    server.setContent(QStringLiteral("/hang"), TestFiles::randomBytes(100000));
    server.setFault(QStringLiteral("/hang"), TestHttpFault::stallAfterHeaders());
    // The QPointer turns null when the client is deleted. The poll below relies on that to delete
    // it just once, and the test uses it to see that it happened.
    QPointer<HttpClient> client = new HttpClient;
    Outcome outcome;
    // The timeout of 30 seconds is long enough not to end the request before the client is
    // deleted. The three retries are there to show that the deletion does not set off another
    // attempt.
    auto request = client->get(server.url(QStringLiteral("/hang"))).timeout(30).retry(3).block(block);
    if (download)
        request.download(dir.filePath(QStringLiteral("pkg.zip")));
    outcome.watch(request);
    // Destroyed once the request is under way (for blocking mode, from inside its wait).
    QTimer poll;
    // The lambda refers to locals declared before the timer. The timer is destroyed first when the
    // function ends, so it can't fire with those references gone.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (client && !server.requests(QStringLiteral("/hang")).isEmpty())
            delete client.data();
    });
    poll.start(10);
    // In blocking mode the client is deleted while this call is still waiting, and the call has to
    // return without using it again. Otherwise it returns at once, and the deletion happens in the
    // wait that follows.
    request.exec();
    QTRY_VERIFY(client.isNull());
    QVERIFY(laterRequestAnswered(server));
    QCOMPARE(outcome.ended(), 0);
    // The directory must be empty, hidden files included: a download dropped halfway takes its
    // working file with it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Deleting the client must also end the stalled transfer, or the server would keep its
    // connection open.
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestHttpClient::handlerMayDestroyTheClient()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/a"), "a");
    server.setContent(QStringLiteral("/b"), "b");
    // Keeps this second request unanswered, so that it is still pending when the handler of the
    // first one deletes the client they share.
    server.setFault(QStringLiteral("/b"), TestHttpFault::stallBeforeHeaders());
    auto *client = new HttpClient;
    QPointer<HttpClient> watch(client);
    Outcome other;
    auto slow = client->get(server.url(QStringLiteral("/b")));
    other.watch(slow).exec();
    int successes = 0;
    client->get(server.url(QStringLiteral("/a")))
        .onSuccess([&](const QByteArray &body) {
            ++successes;
            // Deletes the client from inside its own handler, while the blocking exec() further up
            // the stack still has to return.
            delete client;
            QCOMPARE(body, QByteArray("a")); // the body outlives the client
        })
        .block()
        .exec();
    QCOMPARE(successes, 1);
    QVERIFY(watch.isNull());
    QVERIFY(laterRequestAnswered(server));
    // The request that was pending ends without a handler call, neither a success nor a failure,
    // just as when the client is deleted from outside.
    QCOMPARE(other.ended(), 0);
}

void TestHttpClient::abortAllFailsEveryRequestOnce()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/hang"), "x");
    server.setFault(QStringLiteral("/hang"), TestHttpFault::neverAnswer());
    HttpClient client;
    Outcome first;
    Outcome second;
    // This one has retries left, the other has none. An abort has to end both for good, so the
    // five retries must stay unused.
    auto a = client.get(server.url(QStringLiteral("/hang"))).retry(5);
    auto b = client.get(server.url(QStringLiteral("/hang")));
    first.watch(a).exec();
    second.watch(b).exec();
    // Requests count as pending from exec() on, before the server has seen them.
    QCOMPARE(client.pendingCount(), 2);
    // Both requests must have reached the server before the abort. Otherwise the final count of 2
    // would not prove that no retry was sent.
    QTRY_COMPARE(server.requests(QStringLiteral("/hang")).size(), 2);
    client.abortAll();
    // The list is empty as soon as abortAll() returns, while the failure handlers are given time
    // to arrive through the event loop.
    QCOMPARE(client.pendingCount(), 0);
    QTRY_COMPARE(first.ended() + second.ended(), 2);
    QCOMPARE(first.failures, 1);
    QCOMPARE(second.failures, 1);
    QCOMPARE(first.error, QStringLiteral("Request aborted"));
    QVERIFY(laterRequestAnswered(server));
    QCOMPARE(server.requests(QStringLiteral("/hang")).size(), 2); // no retry after an abort
}

void TestHttpClient::followsRedirectsWithTheGivenPolicy()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QByteArray md5 = TestFiles::writeRandomFile(source, 300000);
    TestHttpServer server;
    server.setFile(QStringLiteral("/new/pkg.zip"), source);
    // Only the old address redirects. The file is served at the new one, so the right checksum
    // shows that the redirect was followed.
    server.setFault(QStringLiteral("/old/pkg.zip"), TestHttpFault::redirect(QStringLiteral("/new/pkg.zip"), 301));
    server.setJson(QStringLiteral("/new/v.json"), "{}");
    server.setFault(QStringLiteral("/old/v.json"), TestHttpFault::redirect(QStringLiteral("/new/v.json"), 302));

    HttpClient client;
    Outcome memory;
    auto get = client.get(server.url(QStringLiteral("/old/v.json")))
                   .attribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy)
                   .block();
    memory.watch(get).exec();
    QCOMPARE(memory.successes, 1);
    QCOMPARE(memory.body, QByteArray("{}"));

    const QString path = dir.filePath(QStringLiteral("pkg.zip"));
    Outcome file;
    // The policy is given here as a plain number, 1, which is the value of
    // NoLessSafeRedirectPolicy. The attribute must work in either form.
    auto download = client.get(server.url(QStringLiteral("/old/pkg.zip")))
                        .attribute(QNetworkRequest::RedirectPolicyAttribute, 1)
                        .download(path)
                        .block();
    file.watch(download).exec();
    QCOMPARE(file.saves, 1);
    QCOMPARE(TestFiles::md5OfFile(path), md5);
}

void TestHttpClient::followsRedirectsOfDocumentsByTheRule_data()
{
    QTest::addColumn<int>("hops");          // redirects in a row before the document
    QTest::addColumn<QString>("lastTarget"); // where the last one leads; empty: the document
    QTest::addColumn<int>("status");         // of each redirect; 0: a 302 without a Location
    QTest::addColumn<bool>("download");
    QTest::addColumn<QVariant>("policy");    // the caller's redirect policy; invalid: none set
    QTest::addColumn<QString>("error");      // how the failure starts; empty: the document arrives

    // An invalid QVariant stands for a request without a redirect policy, which leaves following
    // to the kit.
    const QVariant kits;
    QTest::newRow("a 302 to the document is followed") << 1 << QString() << 302 << false << kits << QString();
    QTest::newRow("a 301 to the document is followed") << 1 << QString() << 301 << false << kits << QString();
    QTest::newRow("a 307 to a download is followed, its page no part of the file")
        << 1 << QString() << 307 << true << kits << QString();
    // This row and the next fix the bound from both sides: ten redirects in a row still lead to
    // the document, an eleventh fails.
    QTest::newRow("the tenth redirect in a row is followed") << 10 << QString() << 302 << false << kits << QString();
    QTest::newRow("the eleventh is not") << 11 << QString() << 302 << false << kits
                                         << QStringLiteral("too many redirects (10)");
    QTest::newRow("a redirect to a file address is refused")
        << 1 << QStringLiteral("file:///etc/passwd") << 302 << false << kits
        << QStringLiteral("a redirect to a non-web address was refused: file:///etc/passwd");
    QTest::newRow("a redirect without a Location fails") << 1 << QString() << 0 << false << kits
                                                        << QStringLiteral("HTTP 302 without a Location");
    // With the manual policy neither Qt nor the kit goes on, and the 302 itself is then reported
    // as a failed status instead of its page being delivered as the document.
    QTest::newRow("a redirect the caller's policy leaves is no document")
        << 1 << QString() << 302 << false << QVariant(int(QNetworkRequest::ManualRedirectPolicy))
        << QStringLiteral("Server replied HTTP 302");
    QTest::newRow("a redirect Qt follows by the caller's policy, within the same bound")
        << 10 << QString() << 302 << false << QVariant(int(QNetworkRequest::NoLessSafeRedirectPolicy))
        << QString();
    // The bound is the same when Qt does the following, but the message is Qt's own, so the
    // expected text differs from the kit's.
    QTest::newRow("past the bound Qt does not follow either")
        << 11 << QString() << 302 << false << QVariant(int(QNetworkRequest::NoLessSafeRedirectPolicy))
        << QStringLiteral("Too many redirects");
}

// The configuration reply, the package list and the version document are
// fetched through the kit, which follows their redirects itself by the rule
// the downloader's probe follows: a redirect's page is never taken for the
// document, and a redirect refused fails at once, retries or not.
void TestHttpClient::followsRedirectsOfDocumentsByTheRule()
{
    QFETCH(int, hops);
    QFETCH(QString, lastTarget);
    QFETCH(int, status);
    QFETCH(bool, download);
    QFETCH(QVariant, policy);
    QFETCH(QString, error);

    QTemporaryDir dir;
    TestHttpServer server;
    const QByteArray document("{\"game_cdn_url\":\"http://cdn.example/\"}");
    server.setJson(QStringLiteral("/doc.json"), document);
    // Builds the chain of redirects. With hops at 2, /r0 leads to /r1 and /r1 to /doc.json, or to
    // lastTarget where the row names one. Status 0 gives a bare 302 that names no target.
    for (int hop = 0; hop < hops; ++hop) {
        const QString path = QStringLiteral("/r%1").arg(hop);
        const bool last = hop == hops - 1;
        const QString target = !last ? QStringLiteral("/r%1").arg(hop + 1)
                               : lastTarget.isEmpty() ? QStringLiteral("/doc.json") : lastTarget;
        server.setFault(path, status == 0 ? TestHttpFault::statusCode(302) : TestHttpFault::redirect(target, status));
    }

    HttpClient client;
    Outcome outcome;
    const QString path = dir.filePath(QStringLiteral("doc.json"));
    // The two retries are the point: if a refused redirect were retried, /r0 would be asked three
    // times, which the checks at the end rule out. The query item shows whether the redirect's
    // target is asked with or without the first address's query.
    auto request = client.get(server.url(QStringLiteral("/r0"))).queryParam(QStringLiteral("data"), QStringLiteral("1"))
                       .retry(2).timeout(10).block();
    if (download)
        request.download(path);
    if (policy.isValid())
        request.attribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    outcome.watch(request).exec();
    QCOMPARE(outcome.ended(), 1);

    const auto documentAsks = server.requests(QStringLiteral("/doc.json"));
    if (error.isEmpty()) {
        if (download) {
            QCOMPARE(outcome.saves, 1);
            // The whole file is compared, so text from a redirect page ahead of the document would
            // fail the test.
            QCOMPARE(readFileOf(path), document);
        } else {
            QCOMPARE(outcome.successes, 1);
            QCOMPARE(outcome.body, document);
        }
        QVERIFY(!documentAsks.isEmpty());
        // The target is asked as the redirect names it: the query went to the first address.
        QCOMPARE(documentAsks.first().query, QString());
        QCOMPARE(server.requests(QStringLiteral("/r0")).first().query, QStringLiteral("data=1"));
    } else {
        QCOMPARE(outcome.failures, 1);
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
        // A failed row must not have reached the document at all, so a refusal made only after
        // fetching it would be noticed.
        QVERIFY(documentAsks.isEmpty());
        QVERIFY(!QFile::exists(path));
    }
    // One attempt: asked again, a server redirects the same way, so a refused
    // redirect is not retried. (Qt itself may send a request again once when
    // the server closed its kept-alive connection just then.)
    if (policy.isValid())
        QVERIFY(server.requests(QStringLiteral("/r0")).size() < 3);
    else
        QCOMPARE(server.requests(QStringLiteral("/r0")).size(), 1);
}

void TestHttpClient::redirectRule_data()
{
    using V = Net::RedirectRule::Verdict;
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("hops");
    QTest::addColumn<V>("verdict");
    // The Location has no scheme or host of its own, so it can only be judged as a web address
    // once it is resolved against the address it came from.
    QTest::newRow("a relative Location on the same server") << "http://cdn.example/a/Package.json" << "/b/Package.json"
                                                           << 0 << V::Follow;
    // Another host is no reason to refuse, and neither is a change to the stronger scheme. Only
    // the way back from https to http counts as a downgrade.
    QTest::newRow("from http up to https") << "http://cdn.example/a" << "https://mirror.example/a" << 0 << V::Follow;
    QTest::newRow("from https down to http") << "https://cdn.example/a" << "http://cdn.example/a" << 0 << V::Downgrade;
    // Schemes are not case-sensitive, and QUrl stores them in lower case, so capitals must not
    // hide a downgrade.
    QTest::newRow("from https down to http in capitals") << "HTTPS://cdn.example/a" << "HTTP://cdn.example/a" << 0
                                                        << V::Downgrade;
    QTest::newRow("to ftp") << "http://cdn.example/a" << "ftp://cdn.example/a" << 0 << V::NonWeb;
    QTest::newRow("to a web address without a host") << "http://cdn.example/a" << "http:///a" << 0 << V::NonWeb;
    QTest::newRow("no Location") << "http://cdn.example/a" << "" << 0 << V::NoLocation;
    // A count equal to kMaxRedirects is already too many, so the highest count that can still be
    // followed is one less.
    QTest::newRow("past the bound") << "http://cdn.example/a" << "/b" << Net::RedirectRule::kMaxRedirects
                                    << V::TooMany;
}

void TestHttpClient::redirectRule()
{
    QFETCH(QString, from);
    QFETCH(QString, location);
    QFETCH(int, hops);
    QFETCH(Net::RedirectRule::Verdict, verdict);
    // The rule is called directly, with no client or server, so a wrong verdict here points to the
    // rule itself and not to the code that follows redirects.
    QCOMPARE(Net::RedirectRule::judge(QUrl(from), QUrl(location), hops), verdict);
}

void TestHttpClient::finalAnswersLengthDecidesAfterARedirect_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("whole");
    // The stated length is 600000 in each row and only the bytes sent differ. Both shorter bodies
    // must fail, however small or large the missing part is.
    QTest::newRow("whole body of the final answer") << 600000 << true;
    QTest::newRow("body cut short of the final answer's length") << 300000 << false;
    QTest::newRow("body as long as the redirect page only") << 140 << false;
}

void TestHttpClient::finalAnswersLengthDecidesAfterARedirect()
{
    QFETCH(int, sent);
    QFETCH(bool, whole);
    RedirectedClient client;
    client.statedSize = 600000;
    client.sent = TestFiles::randomBytes(sent, 3);
    Outcome outcome;
    // Nothing is contacted at this address, since RedirectedClient answers the request itself. It
    // only has to be an http address that the client accepts.
    auto request = client.get(QStringLiteral("http://127.0.0.1:9/pkg.json")).block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.ended(), 1);
    if (whole) {
        QCOMPARE(outcome.successes, 1);
        QCOMPARE(outcome.body, client.sent);
    } else {
        QCOMPARE(outcome.failures, 1);
        // The message must give both figures, for example "Incomplete reply: 140 of 600000 bytes".
        // That shows the comparison used the stated length and the real byte count.
        QCOMPARE(outcome.error, QStringLiteral("Incomplete reply: %1 of 600000 bytes").arg(sent));
    }
}

void TestHttpClient::oneRequestMayRunTwice()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/a"), "a");
    HttpClient client;
    int successes = 0;
    auto request = client.get(server.url(QStringLiteral("/a"))).onSuccess([&](const QByteArray &) { ++successes; });
    // The second run starts while the first is still under way. Each needs a state of its own, and
    // the handlers must still be there for the second.
    request.exec();
    request.exec();
    QTRY_COMPARE(successes, 2);
    QCOMPARE(server.requests(QStringLiteral("/a")).size(), 2);
}

void TestHttpClient::refusesOverlongBodiesInMemory()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    // One byte over the limit is the smallest body that has to be refused, so a comparison that is
    // off by one would show here.
    TestFiles::writeRandomFile(source, Net::HttpRequest::kMaxBodySize + 1);
    TestHttpServer server;
    server.setFile(QStringLiteral("/big"), source);
    HttpClient client;
    Outcome outcome;
    auto request = client.get(server.url(QStringLiteral("/big"))).retry(2).block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.failures, 1);
    QCOMPARE(outcome.ended(), 1);
    // The exact text is compared, so a timeout or a broken connection can't pass for the refusal.
    QCOMPARE(outcome.error, QStringLiteral("reply too large"));
    QCOMPARE(server.requests(QStringLiteral("/big")).size(), 1); // not worth a retry
}

void TestHttpClient::streamsLargeDownloadsWithBoundedMemory()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("large.bin"));
    const qint64 size = 128 * 1024 * 1024;
    const QByteArray md5 = TestFiles::writeRandomFile(source, size, 21);
    TestHttpServer server;
    server.setFile(QStringLiteral("/large.bin"), source);

    // Read after the source file has been written, so that memory still held from writing it is
    // part of the starting figure.
    const qint64 residentBefore = residentKb().first;
    const QString path = dir.filePath(QStringLiteral("copy.bin"));
    HttpClient client;
    Outcome outcome;
    // The size limit for bodies in memory must not apply here, because a download is written to
    // its file as it arrives.
    auto request = client.get(server.url(QStringLiteral("/large.bin"))).download(path);
    outcome.watch(request).exec();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.ended(), 1, 60000);
    QCOMPARE(outcome.saves, 1);
    QCOMPARE(outcome.progress.last().first, size);
    QCOMPARE(TestFiles::md5OfFile(path), md5);
    // Neither the server nor the client held the file in memory. (AddressSanitizer
    // keeps freed memory in quarantine, so the figure means nothing there.)
#ifndef __SANITIZE_ADDRESS__
    const qint64 peak = residentKb().second;
    // The limit is 48 MiB, given in kB as 49152. Holding the 128 MiB file once would add 131072
    // kB, well above it. The check is skipped when either figure could not be read.
    if (residentBefore > 0 && peak > 0)
        QVERIFY2(peak - residentBefore < 48 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(peak - residentBefore)));
#else
    Q_UNUSED(residentBefore);
#endif
}

// Supplies main() with an application object, which the event loop and Qt's network classes need.
// The generated moc file is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
