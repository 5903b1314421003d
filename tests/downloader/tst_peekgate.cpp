#include "PeekGate.h"

#include "DownloaderFixture.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Zarvek;

namespace {

const QString kPath = QStringLiteral("/pkg/f.bin");

// A gate on the answers for one served file, its peeks' time on a clock that
// moves once every answer is held.
struct GateRig
{
    HeldAnswerClock clock;
    TestHttpServer server;
    PeekGate gate{QNetworkProxy(QNetworkProxy::NoProxy)};
    QSignalSpy found{&gate, &PeekGate::found};
    bool clockMoves = true; // false: held answers stay held

    explicit GateRig(const QList<TestHttpFault> &faults = {})
    {
        server.setContent(kPath, TestFiles::randomBytes(5000, 5));
        for (const TestHttpFault &fault : faults)
            server.addFault(kPath, fault);
        clock.drive(server, [this] { return clockMoves; });
        gate.setRequestClock(&clock.requests);
        gate.setTimeout(RetryPolicy::kSilenceMs);
    }
    QUrl url() const { return QUrl(server.url(kPath)); }
    AnswerPeek::Verdict verdict(int i) const { return found.at(i).at(0).value<AnswerPeek::Verdict>(); }
};

} // namespace

// Once per file the start of an answer is read on a socket of its own, and
// the file's automatic attempts wait for what it found.
class TestPeekGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failuresThatArePeekedAt_data();
    void failuresThatArePeekedAt();
    void oncePerFile();
    void attemptsWaitForThePeek();
    void aHeaderFoundTooLargeFailsTheNextAtOnce();
    void theNextFileDropsTheWaitingAttempts();
};

void TestPeekGate::initTestCase()
{
    DownloaderFixture::isolateLog();
    qRegisterMetaType<AnswerPeek::Verdict>("AnswerPeek::Verdict"); // as found names it, for its spy
}

void TestPeekGate::failuresThatArePeekedAt_data()
{
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("peeked");
    QTest::newRow("closed without an answer: perhaps not HTTP there") << QNetworkReply::RemoteHostClosedError << 0
                                                                     << true;
    QTest::newRow("closed after an answer's status") << QNetworkReply::RemoteHostClosedError << 206 << false;
    QTest::newRow("an HTTP error") << QNetworkReply::ContentNotFoundError << 404 << false;
    QTest::newRow("refused before any answer") << QNetworkReply::ConnectionRefusedError << 0 << false;
}

void TestPeekGate::failuresThatArePeekedAt()
{
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, status);
    QFETCH(bool, peeked);
    GateRig rig({TestHttpFault::notHttp()});
    rig.gate.failed(rig.url(), error, status);
    QCOMPARE(rig.gate.isPeeking(), peeked);
    if (peeked) {
        QVERIFY(rig.found.wait(10000));
        QCOMPARE(rig.verdict(0), AnswerPeek::NotHttp);
    }
    QCOMPARE(rig.server.requests(kPath).size(), peeked ? 1 : 0);
}

// A file is peeked at once, however often its answers look odd; the next
// file is peeked at again.
void TestPeekGate::oncePerFile()
{
    GateRig rig;
    rig.gate.peek(rig.url());
    rig.gate.peek(rig.url());
    QVERIFY(rig.found.wait(10000));
    rig.gate.peek(rig.url());
    QCoreApplication::processEvents();
    QCOMPARE(rig.found.count(), 1);
    QCOMPARE(rig.verdict(0), AnswerPeek::Http);
    QCOMPARE(rig.server.requests(kPath).size(), 1);

    rig.gate.forget();
    rig.gate.peek(rig.url());
    QVERIFY(rig.found.wait(10000));
    QCOMPARE(rig.server.requests(kPath).size(), 2);
}

// An attempt runs at once without a peek, or once the peek is done, after
// what it found was said; a held answer's peek ends at its time-out.
void TestPeekGate::attemptsWaitForThePeek()
{
    GateRig rig({TestHttpFault::stallBeforeHeaders()});
    QStringList events;
    connect(&rig.gate, &PeekGate::found, this, [&events] { events.append(QStringLiteral("found")); });
    rig.gate.afterPeek([&events] { events.append(QStringLiteral("without a peek")); });
    QCOMPARE(events, QStringList{QStringLiteral("without a peek")});

    rig.gate.peek(rig.url());
    rig.gate.afterPeek([&events] { events.append(QStringLiteral("first")); });
    rig.gate.afterPeek([&events] { events.append(QStringLiteral("second")); });
    QCOMPARE(events.size(), 1);
    QVERIFY(rig.found.wait(10000));
    QCOMPARE(rig.verdict(0), AnswerPeek::Unknown);
    QCOMPARE(events, (QStringList{QStringLiteral("without a peek"), QStringLiteral("found"), QStringLiteral("first"),
                                  QStringLiteral("second")}));
}

// A header found too large stays known for the file: the next answer slow to
// come fails at once with why, without another peek.
void TestPeekGate::aHeaderFoundTooLargeFailsTheNextAtOnce()
{
    GateRig rig({TestHttpFault::hugeHeader(1024 * 1024)});
    QStringList failed;
    const auto fail = [&failed](const QString &why) { failed.append(why); };
    rig.gate.answerSlow(rig.url(), fail);
    QVERIFY(failed.isEmpty());
    QVERIFY(rig.found.wait(10000));
    QCOMPARE(rig.verdict(0), AnswerPeek::HeaderTooLarge);
    QVERIFY(rig.gate.headerTooLarge());

    rig.gate.answerSlow(rig.url(), fail);
    QCOMPARE(failed, QStringList{AnswerPeek::describe(AnswerPeek::HeaderTooLarge)});
    QCOMPARE(rig.server.requests(kPath).size(), 1);

    rig.gate.forget();
    QVERIFY(!rig.gate.headerTooLarge());
}

// The next file: attempts of the last one that still wait are dropped, and
// its peek's end says nothing; the next file's peek runs only its own.
void TestPeekGate::theNextFileDropsTheWaitingAttempts()
{
    GateRig rig({TestHttpFault::stallBeforeHeaders().forFirst(1)});
    rig.clockMoves = false;
    QStringList ran;
    rig.gate.peek(rig.url());
    rig.gate.afterPeek([&ran] { ran.append(QStringLiteral("last file's")); });
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.requests(kPath).size(), 1, 10000); // held
    rig.gate.forget();
    QVERIFY(!rig.gate.isPeeking());
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.answers().isEmpty(), 10000); // the server saw it let go
    rig.clockMoves = true;

    rig.gate.peek(rig.url());
    rig.gate.afterPeek([&ran] { ran.append(QStringLiteral("next file's")); });
    QVERIFY(rig.found.wait(10000));
    QCOMPARE(rig.found.count(), 1);
    QCOMPARE(rig.verdict(0), AnswerPeek::Http);
    QCOMPARE(ran, QStringList{QStringLiteral("next file's")});
}

QTEST_GUILESS_MAIN(TestPeekGate)
#include "tst_peekgate.moc"
