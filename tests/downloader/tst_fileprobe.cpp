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

// What the probe said it ended with.
struct Answered
{
    QPointer<QNetworkReply> reply;
    bool timedOut = false;
    int count = 0;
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
    void slowHeaderIsSaidAndCanBeLetGo();
    void sentAheadServesAsTheProbe();
};

void TestFileProbe::initTestCase()
{
    DownloaderFixture::isolateLog();
    qRegisterMetaType<QNetworkReply *>(); // for the spies on answered
}

void TestFileProbe::answer_data()
{
    using F = TestHttpFault;
    QTest::addColumn<QList<TestHttpFault>>("faults");
    QTest::addColumn<bool>("asGet");
    QTest::addColumn<int>("status");   // of the answer given back; 0: none
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<int>("hops");
    QTest::addColumn<QStringList>("requests");

    const QString head = QStringLiteral("HEAD ") + kPath;
    const QString get = QStringLiteral("GET ") + kPath;
    QTest::newRow("a HEAD") << QList<F>{} << false << 200 << false << 0 << QStringList{head};
    QTest::newRow("a first GET, answered at its headers") << QList<F>{} << true << 206 << false << 0
                                                          << QStringList{get + " bytes=0-"};
    QTest::newRow("redirected: the final address answers")
        << QList<F>{F::redirect(QStringLiteral("/mirror/f.bin"))} << false << 200 << false << 1
        << QStringList{head, QStringLiteral("HEAD /mirror/f.bin")};
    QTest::newRow("a GET redirected asks from the first byte again")
        << QList<F>{F::redirect(QStringLiteral("/mirror/f.bin"))} << true << 206 << false << 1
        << QStringList{get + " bytes=0-", QStringLiteral("GET /mirror/f.bin bytes=0-")};
    QStringList eleven;
    for (int i = 0; i <= ServerAnswer::kMaxRedirects; ++i)
        eleven.append(head);
    QTest::newRow("redirected to itself: the eleventh answer is given back")
        << QList<F>{F::redirect(kPath)} << false << 302 << false << ServerAnswer::kMaxRedirects << eleven;
    QTest::newRow("redirected to a file address: that answer is given back")
        << QList<F>{F::redirect(QStringLiteral("file:///etc/passwd"))} << false << 302 << false << 0
        << QStringList{head};
    QTest::newRow("416 to the ranged GET: asked again whole") << QList<F>{F::refuseRanges()} << true << 200 << false
                                                              << 0 << QStringList{get + " bytes=0-", get};
    QTest::newRow("an error status is given back") << QList<F>{F::statusCode(503)} << false << 503 << false << 0
                                                   << QStringList{head};
    QTest::newRow("no answer in time") << QList<F>{F::neverAnswer()} << false << 0 << true << 0 << QStringList{head};
}

void TestFileProbe::answer()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(bool, asGet);
    QFETCH(int, status);
    QFETCH(bool, timedOut);
    QFETCH(int, hops);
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
    connect(&probe, &FileProbe::answered, this, [&](QNetworkReply *reply, bool late) {
        result.reply = reply;
        result.timedOut = late;
        ++result.count;
    });
    probe.start(QUrl(server.url(kPath)), asGet, content.size());
    QTRY_COMPARE_WITH_TIMEOUT(result.count, 1, 10000);

    QCOMPARE(result.timedOut, timedOut);
    QVERIFY(result.reply);
    QCOMPARE(result.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(probe.hops(), hops);
    QCOMPARE(probe.isGet(), asGet);
    QVERIFY(probe.failText().isEmpty());
    QVERIFY(probe.waitMs() >= 0);
    QStringList seen = asked(server);
    if (timedOut)
        seen = seen.mid(0, 1); // Qt may have asked again on its own before the time-out
    QCOMPARE(seen, requests);
    result.reply->deleteLater();
}

// An answer whose header does not come is said to be slow, and the owner may
// let its request go, with the reason.
void TestFileProbe::slowHeaderIsSaidAndCanBeLetGo()
{
    TestHttpServer server;
    server.setContent(kPath, TestFiles::randomBytes(5000, 8));
    server.setFault(kPath, TestHttpFault::stallBeforeHeaders());
    QNetworkAccessManager manager;
    FileProbe probe(&manager);
    probe.setHeaderWatch(50);
    QSignalSpy slow(&probe, &FileProbe::headerSlow);
    QSignalSpy answered(&probe, &FileProbe::answered);
    probe.start(QUrl(server.url(kPath)), false, 5000);
    QVERIFY(slow.wait(10000));
    QCOMPARE(answered.count(), 0);
    probe.failWaitingAnswer(QStringLiteral("header larger than 64 KiB"));
    QCOMPARE(answered.count(), 1);
    QCOMPARE(answered.at(0).at(1).toBool(), true);
    QCOMPARE(probe.failText(), QStringLiteral("header larger than 64 KiB"));
    auto *reply = answered.at(0).at(0).value<QNetworkReply *>();
    QVERIFY(reply);
    reply->deleteLater();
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
    QCOMPARE(answered.at(0).at(0).value<QNetworkReply *>(), ahead);
    QCOMPARE(server.requests(QStringLiteral("/a.bin")).size(), 1);
    ahead->deleteLater();

    // Not the next one's address: everything sent ahead is dropped.
    QVERIFY(!probe.takeSentAhead(a));
    QCOMPARE(probe.sentAhead(), 0);
}

QTEST_GUILESS_MAIN(TestFileProbe)
#include "tst_fileprobe.moc"
