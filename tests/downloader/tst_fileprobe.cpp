#include "FileProbe.h"
#include "ServerAnswer.h"

#include "DownloaderFixture.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using namespace Zarvek;

namespace {

const QString kPath = QStringLiteral("/pkg/f.bin");

// Each request the server saw, as "METHOD path Range".
QStringList asked(const TestHttpServer &server)
{
    QStringList lines;
    for (const auto &request : server.requests())
        lines.append(QStringLiteral("%1 %2 %3")
                         .arg(QString::fromLatin1(request.method), request.path,
                              QString::fromLatin1(request.header("Range")))
                         .trimmed());
    return lines;
}

// What the probe said, each time.
struct Answered
{
    QList<FileProbe::Outcome> outcomes;
};

} // namespace

// The requests that ask a server about a file before it downloads.
class TestFileProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answer_data();
    void answer();
    void twoLengthsGiveTheLastAsTheRangesDo();
    void slowHeaderIsSaidAndCanBeLetGo();
    void timeOutEndsAHeldAnswer();
    void sentAheadServesAsTheProbe();
};

void TestFileProbe::initTestCase()
{
    DownloaderFixture::isolateLog();
    qRegisterMetaType<FileProbe::Outcome>(); // for the spies on answered
}

void TestFileProbe::answer_data()
{
    using F = TestHttpFault;
    QTest::addColumn<QList<TestHttpFault>>("faults");
    QTest::addColumn<bool>("asGet");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("status");   // of the final answer; 0: none
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("failure"); // how it starts; empty: none
    QTest::addColumn<QStringList>("requests");

    const QString head = QStringLiteral("HEAD ") + kPath;
    const QString get = QStringLiteral("GET ") + kPath;
    const int none = QNetworkReply::NoError;
    QTest::newRow("a HEAD") << QList<F>{} << false << true << 200 << qint64(5000) << true << 0 << none << ""
                            << QStringList{head};
    QTest::newRow("a first GET, answered at its headers")
        << QList<F>{} << true << true << 206 << qint64(5000) << true << 0 << none << "" << QStringList{get + " bytes=0-"};
    QTest::newRow("a server without ranges: its HEAD says so")
        << QList<F>{F::noRanges()} << false << true << 200 << qint64(5000) << false << 0 << none << ""
        << QStringList{head};
    QTest::newRow("redirected: the final address answers")
        << QList<F>{F::redirect(QStringLiteral("/mirror/f.bin"))} << false << true << 200 << qint64(5000) << true << 1
        << none << "" << QStringList{head, QStringLiteral("HEAD /mirror/f.bin")};
    QTest::newRow("a GET redirected asks from the first byte again")
        << QList<F>{F::redirect(QStringLiteral("/mirror/f.bin"))} << true << true << 206 << qint64(5000) << true << 1
        << none << "" << QStringList{get + " bytes=0-", QStringLiteral("GET /mirror/f.bin bytes=0-")};
    QStringList eleven;
    for (int i = 0; i <= ServerAnswer::kMaxRedirects; ++i)
        eleven.append(head);
    QTest::newRow("redirected to itself: the eleventh answer fails")
        << QList<F>{F::redirect(kPath)} << false << false << 302 << qint64(-1) << false << ServerAnswer::kMaxRedirects
        << none << "too many redirects (10)" << eleven;
    QTest::newRow("redirected to a file address: that answer fails")
        << QList<F>{F::redirect(QStringLiteral("file:///etc/passwd"))} << false << false << 302 << qint64(-1) << false
        << 0 << none << "a redirect to a non-web address was refused: file:///etc/passwd" << QStringList{head};
    QTest::newRow("416 to the ranged GET: asked again whole")
        << QList<F>{F::refuseRanges()} << true << true << 200 << qint64(5000) << false << 0 << none << ""
        << QStringList{get + " bytes=0-", get};
    QTest::newRow("an error status fails, the error page's length is no size")
        << QList<F>{F::statusCode(503)} << false << false << 503 << qint64(-1) << false << 0
        << int(QNetworkReply::ServiceUnavailableError) << "" << QStringList{head};
    QTest::newRow("no answer in time") << QList<F>{F::neverAnswer()} << false << false << 0 << qint64(-1) << false << 0
                                       << int(QNetworkReply::TimeoutError) << "no answer within 500 ms"
                                       << QStringList{head};
}

void TestFileProbe::answer()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(bool, asGet);
    QFETCH(bool, answered);
    QFETCH(int, status);
    QFETCH(qint64, length);
    QFETCH(bool, ranges);
    QFETCH(int, hops);
    QFETCH(int, error);
    QFETCH(QString, failure);
    QFETCH(QStringList, requests);

    TestHttpServer server;
    const QByteArray content = TestFiles::randomBytes(5000, 7);
    server.setContent(kPath, content);
    server.setContent(QStringLiteral("/mirror/f.bin"), content);
    for (const TestHttpFault &fault : qAsConst(faults))
        server.addFault(kPath, fault);
    QNetworkAccessManager manager;
    FileProbe probe(&manager);
    probe.setTimeout(500);
    Answered result;
    connect(&probe, &FileProbe::answered, this, [&](const FileProbe::Outcome &outcome) {
        result.outcomes.append(outcome);
    });
    probe.start(QUrl(server.url(kPath)), asGet, content.size());
    QTRY_COMPARE_WITH_TIMEOUT(result.outcomes.size(), 1, 10000);

    const FileProbe::Outcome outcome = result.outcomes.first();
    QCOMPARE(outcome.answered, answered);
    QCOMPARE(outcome.status, status);
    if (answered) {
        // A GET's length is its answer's, the whole file's when asked from the first byte.
        QCOMPARE(outcome.statedLength, length);
        QCOMPARE(outcome.name, QStringLiteral("f.bin"));
        QVERIFY(outcome.failure.isEmpty());
    } else {
        QVERIFY(!outcome.failure.isEmpty());
    }
    QCOMPARE(outcome.servesRanges, ranges);
    QCOMPARE(outcome.hops, hops);
    QCOMPARE(int(outcome.error), error);
    QVERIFY2(failure.isEmpty() || outcome.failure.startsWith(failure), qPrintable(outcome.failure));
    QVERIFY(!outcome.refusedUnread);
    QVERIFY(outcome.waitMs >= 0);
    QCOMPARE(probe.isGet(), asGet);
    // Only a GET that answered is kept, for the file's first connection.
    QNetworkReply *answer = probe.takeAnswer();
    QCOMPARE(answer != nullptr, asGet && answered);
    if (answer) {
        QCOMPARE(answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        answer->deleteLater();
    }
    QStringList seen = asked(server);
    if (error == QNetworkReply::TimeoutError)
        seen = seen.mid(0, 1); // Qt may have asked again on its own before the time-out
    QCOMPARE(seen, requests);
}

// Two Content-Length values in one answer (a redirect's kept before the
// final answer's, as Qt can leave them): the probe takes the last, as the
// ranges do.
void TestFileProbe::twoLengthsGiveTheLastAsTheRangesDo()
{
    TestHttpServer server;
    server.setResponse(kPath, 200, TestFiles::randomBytes(4000, 11), {{"Content-Length", "140"}});
    QNetworkAccessManager manager;
    FileProbe probe(&manager);
    QSignalSpy answered(&probe, &FileProbe::answered);
    probe.start(QUrl(server.url(kPath)), false, 0);
    QVERIFY(answered.count() == 1 || answered.wait(10000));
    const auto outcome = answered.at(0).at(0).value<FileProbe::Outcome>();
    QVERIFY(outcome.answered);
    QCOMPARE(outcome.statedLength, qint64(140));
}

// An answer whose header does not come is said to be slow, and the owner may
// let its request go, with the reason. The watch is the clock's: one longer
// than the test waits ends at once for the held answer.
void TestFileProbe::slowHeaderIsSaidAndCanBeLetGo()
{
    HeldAnswerClock clock;
    TestHttpServer server;
    server.setContent(kPath, TestFiles::randomBytes(5000, 8));
    server.setFault(kPath, TestHttpFault::stallBeforeHeaders());
    clock.drive(server);
    QNetworkAccessManager manager;
    FileProbe probe(&manager);
    RequestLimits limits;
    limits.clock = &clock.requests;
    limits.headerWatchMs = 20000;
    probe.setLimits(limits);
    QSignalSpy slow(&probe, &FileProbe::headerSlow);
    QSignalSpy answered(&probe, &FileProbe::answered);
    probe.start(QUrl(server.url(kPath)), false, 5000);
    QVERIFY(slow.wait(10000));
    QCOMPARE(answered.count(), 0);
    probe.failWaitingAnswer(QStringLiteral("header larger than 64 KiB"));
    QCOMPARE(answered.count(), 1);
    const auto outcome = answered.at(0).at(0).value<FileProbe::Outcome>();
    QVERIFY(!outcome.answered);
    QVERIFY(outcome.refusedUnread);
    QCOMPARE(outcome.error, QNetworkReply::TimeoutError);
    QCOMPARE(outcome.failure, QStringLiteral("header larger than 64 KiB"));
    QVERIFY(!probe.takeAnswer());
}

// The probe's time-out is its clock's: the field's silence ends at once for
// an answer the server holds, and the probe says none came in time.
void TestFileProbe::timeOutEndsAHeldAnswer()
{
    HeldAnswerClock clock;
    TestHttpServer server;
    server.setContent(kPath, TestFiles::randomBytes(5000, 8));
    server.setFault(kPath, TestHttpFault::neverAnswer());
    clock.drive(server);
    QNetworkAccessManager manager;
    FileProbe probe(&manager);
    RequestLimits limits;
    limits.clock = &clock.requests;
    probe.setLimits(limits);
    probe.setTimeout(RetryPolicy::kSilenceMs);
    QSignalSpy answered(&probe, &FileProbe::answered);
    probe.start(QUrl(server.url(kPath)), false, 5000);
    QVERIFY(answered.wait(10000));
    const auto outcome = answered.at(0).at(0).value<FileProbe::Outcome>();
    QVERIFY(!outcome.answered);
    QVERIFY(!outcome.refusedUnread);
    QCOMPARE(outcome.error, QNetworkReply::TimeoutError);
    QCOMPARE(outcome.failure, QStringLiteral("no answer within %1 ms").arg(RetryPolicy::kSilenceMs));
    QCOMPARE(server.requests().size(), 1);
}

// The first GETs of the next files are sent ahead, in the queue's order; the
// one for the next file serves as its probe, asked nothing more.
void TestFileProbe::sentAheadServesAsTheProbe()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/a.bin"), TestFiles::randomBytes(4000, 9));
    server.setContent(QStringLiteral("/b.bin"), TestFiles::randomBytes(4000, 10));
    const QUrl a(server.url(QStringLiteral("/a.bin")));
    const QUrl b(server.url(QStringLiteral("/b.bin")));
    QNetworkAccessManager manager;
    FileProbe probe(&manager);
    probe.sendAhead(a, 4000);
    probe.sendAhead(b, 4000);
    QCOMPARE(probe.sentAhead(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 2, 10000);

    QSignalSpy answered(&probe, &FileProbe::answered);
    QNetworkReply *ahead = probe.takeSentAhead(a);
    QVERIFY(ahead);
    QCOMPARE(probe.sentAhead(), 1);
    probe.start(a, true, 4000, ahead);
    QVERIFY(answered.count() == 1 || answered.wait(10000));
    QVERIFY(answered.at(0).at(0).value<FileProbe::Outcome>().answered);
    QCOMPARE(probe.takeAnswer(), ahead);
    QCOMPARE(server.requests(QStringLiteral("/a.bin")).size(), 1);
    ahead->deleteLater();

    // Not the next one's address: everything sent ahead is dropped.
    QVERIFY(!probe.takeSentAhead(a));
    QCOMPARE(probe.sentAhead(), 0);
}

QTEST_GUILESS_MAIN(TestFileProbe)
#include "tst_fileprobe.moc"
