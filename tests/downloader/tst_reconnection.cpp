#include "PeekGate.h"
#include "Reconnection.h"
#include "RetryPolicy.h"

#include "DownloaderFixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Zarvek;

namespace {

// Reconnection with the test's network and clock; no peek in progress.
struct ReconnectionRig
{
    FakeNetworkStatus network;
    FakeRetryTimer clock;
    PeekGate peeks{QNetworkProxy(QNetworkProxy::NoProxy)};
    Reconnection reconnection{&network, &peeks};
    QSignalSpy reconnecting{&reconnection, &Reconnection::reconnecting};
    QSignalSpy recovered{&reconnection, &Reconnection::recovered};

    ReconnectionRig() { reconnection.setRetryTimer(&clock); }

    // Each announcement as "attempt/attempts in delay".
    QStringList said() const
    {
        QStringList lines;
        for (const QList<QVariant> &each : reconnecting)
            lines.append(QStringLiteral("%1/%2 in %3").arg(each.at(0).toInt()).arg(each.at(1).toInt()).arg(each.at(2).toInt()));
        return lines;
    }
};

QString attemptOf(int attempt, int attempts, int delay)
{
    return QStringLiteral("%1/%2 in %3").arg(attempt).arg(attempts).arg(delay);
}

} // namespace

// How the download tries again by itself: each attempt waited for and said
// once, and run only while still wanted.
class TestReconnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attemptRunsOnlyWhileWanted_data();
    void attemptRunsOnlyWhileWanted();
    void eachAttemptIsSaidOnce();
    void anOutageWaitsForAnInterface();
    void stallsAreCountedUntilSpent();
};

void TestReconnection::initTestCase()
{
    DownloaderFixture::isolateLog();
}

void TestReconnection::attemptRunsOnlyWhileWanted_data()
{
    QTest::addColumn<QString>("kind");      // range, probe, resume
    QTest::addColumn<QString>("meanwhile"); // what happens before its wait ends
    QTest::addColumn<bool>("runs");

    // A range's retry belongs to the file's course.
    QTest::newRow("a range's retry runs") << "range" << "nothing" << true;
    QTest::newRow("a range's retry, the file changed course: dropped") << "range" << "new course" << false;
    QTest::newRow("a range's retry, the connections went on: dropped") << "range" << "resumed" << false;
    QTest::newRow("a range's retry outlives the incident's end") << "range" << "incident ended" << true;
    // The probe's next attempt and an automatic resume: the latest scheduled is wanted.
    QTest::newRow("the probe's next attempt runs") << "probe" << "nothing" << true;
    QTest::newRow("the probe's next attempt, the incident ended: dropped") << "probe" << "incident ended" << false;
    QTest::newRow("the probe's next attempt, scheduled again: only the later") << "probe" << "scheduled again"
                                                                               << false;
    QTest::newRow("a resume runs") << "resume" << "nothing" << true;
    QTest::newRow("a resume, the incident ended: dropped") << "resume" << "incident ended" << false;
    QTest::newRow("a resume, scheduled again: only the later") << "resume" << "scheduled again" << false;
    QTest::newRow("a resume outlives the file's change of course") << "resume" << "new course" << true;
}

void TestReconnection::attemptRunsOnlyWhileWanted()
{
    QFETCH(QString, kind);
    QFETCH(QString, meanwhile);
    QFETCH(bool, runs);

    ReconnectionRig rig;
    QStringList ran;
    const auto schedule = [&rig, &kind](std::function<void()> attempt) {
        if (kind == QLatin1String("range"))
            rig.reconnection.retryRange(1, std::move(attempt));
        else if (kind == QLatin1String("probe"))
            rig.reconnection.retryProbe(std::move(attempt));
        else
            rig.reconnection.resumeLater(std::move(attempt));
    };
    schedule([&ran] { ran.append(QStringLiteral("first")); });
    RecoveryIncident &incident = rig.reconnection.incident();
    if (meanwhile == QLatin1String("new course"))
        incident.newCourse();
    else if (meanwhile == QLatin1String("resumed"))
        incident.resumed();
    else if (meanwhile == QLatin1String("incident ended"))
        incident.end();
    else if (meanwhile == QLatin1String("scheduled again"))
        schedule([&ran] { ran.append(QStringLiteral("later")); });
    QTRY_COMPARE(rig.clock.pending(), 0);
    QCOMPARE(ran.contains(QStringLiteral("first")), runs);
    QCOMPARE(ran.contains(QStringLiteral("later")), meanwhile == QLatin1String("scheduled again"));
}

// Ranges failing together say their attempt once; the waits grow, a resume
// follows the range's retries; bytes flowing again end the incident once.
void TestReconnection::eachAttemptIsSaidOnce()
{
    ReconnectionRig rig;
    const int all = RetryPolicy::kIncidentAttempts;
    rig.reconnection.retryRange(1, [] {});
    rig.reconnection.retryRange(1, [] {}); // another range's first retry
    rig.reconnection.retryRange(2, [] {});
    rig.reconnection.resumeLater([] {});
    QCOMPARE(rig.said(), (QStringList{attemptOf(1, all, RetryPolicy::waitBeforeAttempt(1)),
                                      attemptOf(2, all, RetryPolicy::waitBeforeAttempt(2)),
                                      attemptOf(RetryPolicy::kMaxRetries + 1, all,
                                                RetryPolicy::waitBeforeAttempt(RetryPolicy::kMaxRetries + 1))}));
    QTRY_COMPARE(rig.clock.pending(), 0);
    QCOMPARE(rig.clock.delays(), (QList<int>{RetryPolicy::waitBeforeAttempt(1), RetryPolicy::waitBeforeAttempt(1),
                                             RetryPolicy::waitBeforeAttempt(2),
                                             RetryPolicy::waitBeforeAttempt(RetryPolicy::kMaxRetries + 1)}));
    QVERIFY(rig.reconnection.incident().isRecovering());

    rig.reconnection.receiving();
    rig.reconnection.receiving();
    QCOMPARE(rig.recovered.count(), 1);
    QVERIFY(!rig.reconnection.incident().isRecovering());
    // A new incident counts from its first attempt again.
    rig.reconnection.retryRange(1, [] {});
    QCOMPARE(rig.said().last(), attemptOf(1, all, RetryPolicy::waitBeforeAttempt(1)));
}

// Without an interface nobody can be asked: said once, as the next attempt,
// and over only when the watch sees an interface come back while the
// download runs; bytes meanwhile do not end it.
void TestReconnection::anOutageWaitsForAnInterface()
{
    ReconnectionRig rig;
    const int all = RetryPolicy::kIncidentAttempts;
    rig.reconnection.retryRange(1, [] {});
    rig.network.setOnline(false);
    QVERIFY(!rig.reconnection.interfaceBack(true));
    rig.reconnection.waitForInterface();
    rig.reconnection.waitForInterface();
    QCOMPARE(rig.said(), (QStringList{attemptOf(1, all, RetryPolicy::waitBeforeAttempt(1)), attemptOf(2, all, -1)}));
    rig.reconnection.receiving();
    QCOMPARE(rig.recovered.count(), 0);
    QVERIFY(!rig.reconnection.interfaceBack(true)); // still offline

    // Back while the player has paused: the player resumes it, not the watch.
    rig.network.setOnline(true);
    QVERIFY(!rig.reconnection.interfaceBack(false));
    QVERIFY(rig.reconnection.incident().isWaitingForInterface());

    // Lost and back again while it runs: the watch goes on, once.
    rig.network.setOnline(false);
    QVERIFY(!rig.reconnection.interfaceBack(true));
    rig.network.setOnline(true);
    QVERIFY(rig.reconnection.interfaceBack(true));
    QVERIFY(!rig.reconnection.interfaceBack(true));
    QVERIFY(!rig.reconnection.incident().isWaitingForInterface());
    rig.reconnection.receiving();
    QCOMPARE(rig.recovered.count(), 1);
}

// A file's stalls are said with their count until they are spent; then the
// download gives up, and nothing more is said.
void TestReconnection::stallsAreCountedUntilSpent()
{
    ReconnectionRig rig;
    for (int stall = 1; stall <= RetryPolicy::kMaxStallsPerFile; ++stall)
        QVERIFY(rig.reconnection.stalled());
    QCOMPARE(rig.said().size(), RetryPolicy::kMaxStallsPerFile);
    QCOMPARE(rig.said().first(), attemptOf(1, RetryPolicy::kMaxStallsPerFile, 0));
    QCOMPARE(rig.said().last(), attemptOf(RetryPolicy::kMaxStallsPerFile, RetryPolicy::kMaxStallsPerFile, 0));
    QVERIFY(!rig.reconnection.stalled());
    QCOMPARE(rig.said().size(), RetryPolicy::kMaxStallsPerFile);
    QCOMPARE(rig.clock.pending(), 0); // a stall is asked again at once, not after a wait
}

QTEST_GUILESS_MAIN(TestReconnection)
#include "tst_reconnection.moc"
