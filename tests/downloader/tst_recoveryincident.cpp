#include "RecoveryIncident.h"
#include "RetryPolicy.h"

#include <QtTest>

using namespace Zarvek;

namespace {

// Plays a script of events on an incident and writes down what it says and
// what it lets run, one word each:
//   retry:N:D    a failed request's attempt N after D ms   -> "said N/13 in D" or "quiet"
//   probe        the probe's next attempt                  -> "probe N"
//   resume       the whole download's next resume          -> "resume N"
//   interface    nobody to ask until an interface is up    -> "said N/13 when up" or "quiet"
//   back         the interface is back                     -> "back"
//   stall        a request stalled                         -> "stall N/10" or "spent"
//   bytes        bytes flow                                -> "recovered" or "flowing"
//   end          the player takes over                     -> "ended"
//   resumed      the connections go on                     -> "resumed"
//   newFile      the next file starts                      -> "new file"
//   course?      whether the course token taken at the start is still current -> "current" or "stale"
//   latest?      whether the last scheduled probe or resume is still wanted   -> "current" or "stale"
//   state?       "recovering waiting", "recovering", "waiting" or "calm"
QStringList play(const QString &script)
{
    RecoveryIncident incident;
    const quint64 course = incident.course();
    quint64 latest = incident.resumeToken();
    QStringList said;
    const auto announced = [&said](const std::optional<RecoveryIncident::Announcement> &a) {
        if (!a)
            said.append(QStringLiteral("quiet"));
        else if (a->delayMs < 0)
            said.append(QStringLiteral("said %1/%2 when up").arg(a->attempt).arg(a->attempts));
        else
            said.append(QStringLiteral("said %1/%2 in %3").arg(a->attempt).arg(a->attempts).arg(a->delayMs));
    };
    for (const QString &event : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = event.split(QLatin1Char(':'));
        const QString name = parts.first();
        if (name == QLatin1String("retry")) {
            announced(incident.retry(parts.at(1).toInt(), parts.at(2).toInt()));
        } else if (name == QLatin1String("probe")) {
            said.append(QStringLiteral("probe %1").arg(incident.nextProbeAttempt()));
            latest = incident.resumeToken();
        } else if (name == QLatin1String("resume")) {
            said.append(QStringLiteral("resume %1").arg(incident.nextResume()));
            latest = incident.resumeToken();
        } else if (name == QLatin1String("interface")) {
            announced(incident.waitForInterface());
        } else if (name == QLatin1String("back")) {
            incident.stopWaitingForInterface();
            said.append(QStringLiteral("back"));
        } else if (name == QLatin1String("stall")) {
            const auto stall = incident.stall();
            said.append(stall ? QStringLiteral("stall %1/%2").arg(stall->attempt).arg(stall->attempts)
                              : QStringLiteral("spent"));
        } else if (name == QLatin1String("bytes")) {
            said.append(incident.receiving() ? QStringLiteral("recovered") : QStringLiteral("flowing"));
        } else if (name == QLatin1String("end")) {
            incident.end();
            said.append(QStringLiteral("ended"));
        } else if (name == QLatin1String("resumed")) {
            incident.resumed();
            said.append(QStringLiteral("resumed"));
        } else if (name == QLatin1String("newFile")) {
            incident.newFile();
            said.append(QStringLiteral("new file"));
        } else if (name == QLatin1String("course?")) {
            said.append(course == incident.course() ? QStringLiteral("current") : QStringLiteral("stale"));
        } else if (name == QLatin1String("latest?")) {
            said.append(latest == incident.resumeToken() ? QStringLiteral("current") : QStringLiteral("stale"));
        } else if (name == QLatin1String("state?")) {
            QStringList state;
            if (incident.isRecovering())
                state.append(QStringLiteral("recovering"));
            if (incident.isWaitingForInterface())
                state.append(QStringLiteral("waiting"));
            if (incident.waitsForResume())
                state.append(QStringLiteral("resume due"));
            said.append(state.isEmpty() ? QStringLiteral("calm") : state.join(QLatin1Char(' ')));
        } else {
            said.append(QStringLiteral("? ") + event);
        }
    }
    return said;
}

} // namespace

// What the download says of its automatic attempts, and which of them still run.
class TestRecoveryIncident : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
    void stallsAreSpentAfterTheirBound();
};

void TestRecoveryIncident::script_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("each attempt is said once, whichever range fails")
        << "retry:1:1000 retry:1:1000 retry:2:2000 retry:1:1000 state?"
        << QStringList{"said 1/13 in 1000", "quiet", "said 2/13 in 2000", "quiet", "recovering"};
    QTest::newRow("the resumes of the whole download count on after a range's retries")
        << "retry:1:1000 resume resume state?"
        << QStringList{"said 1/13 in 1000", "resume 4", "resume 5", "recovering resume due"};
    QTest::newRow("the wait for an interface is said once, as the next attempt, and holds the incident")
        << "retry:2:2000 interface interface bytes state? back bytes state?"
        << QStringList{"said 2/13 in 2000", "said 3/13 when up", "quiet", "flowing", "recovering waiting", "back",
                       "recovered", "calm"};
    QTest::newRow("bytes that flow end the incident: its next failure is the first attempt again")
        << "retry:1:1000 retry:2:2000 bytes retry:1:1000 bytes bytes"
        << QStringList{"said 1/13 in 1000", "said 2/13 in 2000", "recovered", "said 1/13 in 1000", "recovered",
                       "flowing"};
    QTest::newRow("bytes without an incident say nothing") << "bytes state?" << QStringList{"flowing", "calm"};
    QTest::newRow("the player's resume ends the incident and what it scheduled")
        << "probe latest? end latest? state? retry:1:1000"
        << QStringList{"probe 1", "current", "ended", "stale", "calm", "said 1/13 in 1000"};
    QTest::newRow("a later attempt makes the earlier one stale")
        << "probe latest? probe latest? resume latest?"
        << QStringList{"probe 1", "current", "probe 2", "current", "resume 4", "current"};
    QTest::newRow("ending the incident counts the resumes afresh") << "resume resume end resume"
                                                                   << QStringList{"resume 4", "resume 5", "ended",
                                                                                  "resume 4"};
    QTest::newRow("connections that go on take a new course; a range's retries of the last go stale")
        << "course? retry:1:1000 course? resume resumed course? state?"
        << QStringList{"current", "said 1/13 in 1000", "current", "resume 4", "resumed", "stale", "recovering"};
    QTest::newRow("bytes keep a range's scheduled retry: the other ranges go on")
        << "retry:1:1000 bytes course?" << QStringList{"said 1/13 in 1000", "recovered", "current"};
    QTest::newRow("stalls are said with the file's count and outlive incidents")
        << "stall stall bytes stall end stall" << QStringList{"stall 1/10", "stall 2/10", "recovered", "stall 3/10",
                                                              "ended", "stall 4/10"};
    QTest::newRow("a new file counts its stalls and probe attempts afresh")
        << "stall probe newFile stall probe" << QStringList{"stall 1/10", "probe 1", "new file", "stall 1/10", "probe 1"};
}

void TestRecoveryIncident::script()
{
    QFETCH(QString, events);
    QFETCH(QStringList, said);
    QCOMPARE(play(events), said);
}

void TestRecoveryIncident::stallsAreSpentAfterTheirBound()
{
    QStringList events;
    for (int i = 0; i <= RetryPolicy::kMaxStallsPerFile; ++i)
        events.append(QStringLiteral("stall"));
    const QStringList said = play(events.join(QLatin1Char(' ')));
    QCOMPARE(said.mid(said.size() - 2),
             (QStringList{QStringLiteral("stall %1/%1").arg(RetryPolicy::kMaxStallsPerFile), QStringLiteral("spent")}));
}

QTEST_GUILESS_MAIN(TestRecoveryIncident)
#include "tst_recoveryincident.moc"
