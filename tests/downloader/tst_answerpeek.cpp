#include "AnswerPeek.h"
#include "RetryPolicy.h"

#include "DownloaderFixture.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Zarvek;

namespace {

const QString kPath = QStringLiteral("/pkg/f.bin");

} // namespace

// The start of an answer, read once over a socket of the peek's own.
class TestAnswerPeek : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verdict_data();
    void verdict();
};

void TestAnswerPeek::initTestCase()
{
    DownloaderFixture::isolateLog();
    qRegisterMetaType<AnswerPeek::Verdict>("AnswerPeek::Verdict"); // as done names it, for its spy
}

void TestAnswerPeek::verdict_data()
{
    using F = TestHttpFault;
    QTest::addColumn<QList<TestHttpFault>>("faults");
    QTest::addColumn<AnswerPeek::Verdict>("verdict");

    QTest::newRow("a header that ends within the cap") << QList<F>{} << AnswerPeek::Http;
    QTest::newRow("a header that ends within the cap, after a wait") << QList<F>{F::stallBeforeHeaders(5000)}
                                                                       << AnswerPeek::Http;
    QTest::newRow("a line that is not HTTP") << QList<F>{F::notHttp()} << AnswerPeek::NotHttp;
    QTest::newRow("a header past the cap") << QList<F>{F::hugeHeader(1024 * 1024)} << AnswerPeek::HeaderTooLarge;
    QTest::newRow("closed without a byte") << QList<F>{F::hangUp()} << AnswerPeek::Unknown;
    // The time-out is the field's silence, far longer than the test waits:
    // only the clock's time can end it.
    QTest::newRow("no header before the time-out") << QList<F>{F::stallBeforeHeaders()} << AnswerPeek::Unknown;
}

// What the start of the answer says, once, for the same request as a range's
// first byte; on the clock it is given.
void TestAnswerPeek::verdict()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(AnswerPeek::Verdict, verdict);

    HeldAnswerClock clock;
    TestHttpServer server;
    server.setContent(kPath, TestFiles::randomBytes(5000, 4));
    for (const TestHttpFault &fault : qAsConst(faults))
        server.addFault(kPath, fault);
    clock.drive(server);
    AnswerPeek peek(QUrl(server.url(kPath) + QStringLiteral("?v=abc")), RetryPolicy::kSilenceMs,
                    QNetworkProxy(QNetworkProxy::NoProxy), &clock.requests);
    QSignalSpy done(&peek, &AnswerPeek::done);
    peek.start();
    QVERIFY(done.wait(10000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).value<AnswerPeek::Verdict>(), verdict);
    QCOMPARE(peek.verdict(), verdict);
    const QList<TestHttpRequestRecord> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().query, QStringLiteral("v=abc"));
    QCOMPARE(requests.first().header("Range"), QByteArray("bytes=0-0"));
}

QTEST_GUILESS_MAIN(TestAnswerPeek)
#include "tst_answerpeek.moc"
