/*
 * Tests a mission that fetches one byte range of a file over HTTP and hands it to a file writer.
 * Most cases build a fresh rig with a local server, script how that server misbehaves, set the
 * range, start the mission, and then wait on its signals in the Qt event loop. The outcome is
 * checked from three sides: the mission's signals and counters, the Range headers the server
 * received, and the bytes on disk. Faults must be set before the mission starts, and the file is
 * read back only after the writer has been drained and closed.
 */
#include "AbstractMission.h"
#include "DownloadMission.h"
#include "DownloadTask.h"
#include "MultithreadedDownloaderWriter.h"
#include "ServerAnswer.h"

#include "DownloaderFixture.h"
#include "RedirectedReply.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zarvek;
using namespace DownloaderFixture;

namespace {

// The smallest concrete mission: its overrides do no work and report success, so tests that use it
// see just what the base class does with the url, the state and the finished flag.
class PlainMission : public AbstractMission
{
public:
    ErrorCode start() override { return ErrorCode::Success; }
    ErrorCode pause() override { return ErrorCode::Success; }
    ErrorCode stop() override { return ErrorCode::Success; }
};

// One mission on a served file, with its own writer and manager.
struct MissionRig
{
    // Members are destroyed in reverse order, so the mission goes first, while the writer,
    // manager, server and clock it was given by pointer or works with still exist. Keep the
    // mission below them when adding or moving members.
    HeldAnswerClock clock;
    TestHttpServer server;
    QTemporaryDir dir;
    QByteArray content;
    QNetworkAccessManager manager;
    MultithreadedDownloaderWriter writer;
    DownloadMission mission;
    QString path;

    explicit MissionRig(int size)
        : content(TestFiles::randomBytes(size, 3))
    {
        server.setContent(QStringLiteral("/file.bin"), content);
        path = dir.filePath(QStringLiteral("file.bin"));
        writer.setFileName(path);
        // The writer and the mission are given the same total, so the file on disk covers the
        // whole content even when a mission fetches just part of it. Tests rely on this when they
        // look for zeros outside the range.
        writer.setSize(size);
        writer.open();
        mission.setManager(&manager);
        mission.setWriter(&writer);
        mission.setFileSize(size);
        mission.setUrl(QUrl(server.url(QStringLiteral("/file.bin"))));
    }

    // The mission's watches, with these limits, and the server's waits run on
    // the rig's clock, which moves once every answer is held.
    void watchOnTheClock(RequestLimits limits)
    {
        // The limits come by value, so the caller's copy keeps its own clock. Call this before the
        // mission starts, because the request's watches are set from these limits.
        limits.clock = &clock.requests;
        mission.setLimits(limits);
        clock.drive(server);
    }

    // Drains the writer, closes it and reads the file back. This ends the rig's writing, so call
    // it after the last step that may still write.
    QByteArray written()
    {
        writer.waitForIdle(10000);
        writer.close();
        // The second wait lets the close itself finish before the file is read.
        writer.waitForIdle(10000);
        return readFile(path);
    }

    // Lists the Range header of each request for the file, in the order of the server's record. A
    // request without that header adds an empty entry, so the list's length is also the number of
    // requests.
    QList<QByteArray> ranges() const
    {
        QList<QByteArray> result;
        for (const auto &request : server.requests(QStringLiteral("/file.bin")))
            result.append(request.header("Range"));
        return result;
    }
};

} // namespace

// Qt Test runs the private slots as test cases, and a slot whose name ends in _data supplies the
// rows for the slot of the same name without that ending. A new case must be declared here to run.
class TestDownloadMission : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadTaskIsAPlainValue();
    void invalidUrlIsKeptAndLogged();
    void finishedIsEmittedForEveryTrue();
    void resumeAsksForTheRestOfTheRange();
    void unrangedRequestWritesFromTheStart();
    void completeRangeFinishesWithoutRequest();
    void refusedAnswersWriteNothing_data();
    void refusedAnswersWriteNothing();
    void answerBeyondTheRangeIsClipped();
    void lengthAfterARedirectIsTheFinalAnswers_data();
    void lengthAfterARedirectIsTheFinalAnswers();
    void redirectsFollowTheRule_data();
    void redirectsFollowTheRule();
    void shortAnswerResumesFromTheWrittenByte();
    void pauseEmitsNothing();
    void watchesRunOnTheirClock_data();
    void watchesRunOnTheirClock();
    void setRangeOnlyWhileStopped();
};

void TestDownloadMission::initTestCase()
{
    // Runs once before the other cases, so the one that counts log lines reads the isolated log.
    isolateLog();
}

void TestDownloadMission::downloadTaskIsAPlainValue()
{
    const DownloadTask empty;
    QVERIFY(empty.url.isEmpty() && empty.md5.isEmpty() && empty.filePath.isEmpty() && empty.unpackType.isEmpty());
    QCOMPARE(empty.size, 0);
    // The values are given by position, so a change in the order of the fields would break this
    // line.
    DownloadTask task{QStringLiteral("http://h/a.zip"), QStringLiteral("ABC"), QStringLiteral("/tmp/a.zip"), 5,
                      QStringLiteral("zip")};
    const DownloadTask copy = task;
    QCOMPARE(copy, task);
    // The round trip through QVariant needs the type to be known to Qt's meta-type system. On a
    // type mismatch value() would return a default task, which differs from this one.
    QCOMPARE(QVariant::fromValue(task).value<DownloadTask>(), task);
}

void TestDownloadMission::invalidUrlIsKeptAndLogged()
{
    PlainMission mission;
    // The log may already hold lines, so the test checks for a growth of exactly one.
    const int before = logLines().size();
    const QUrl invalid(QStringLiteral("http://exa mple.com:-5/x"));
    // Checks the premise first: if QUrl accepted this text, the comparisons below would prove
    // nothing.
    QVERIFY(!invalid.isValid());
    QCOMPARE(mission.setUrl(invalid), ErrorCode::InvalidUrl);
    // The rejected url still replaces the old one, so url() alone doesn't tell whether setUrl
    // succeeded; its return value does.
    QCOMPARE(mission.url(), invalid);
    QCOMPARE(logLines().size(), before + 1);
    QVERIFY(logLines().last().endsWith(QStringLiteral("url is not valid")));
    QCOMPARE(mission.setUrl(QUrl(QStringLiteral("http://127.0.0.1/x"))), ErrorCode::Success);
    QCOMPARE(mission.state(), AbstractMission::Stopped);
}

// The signal follows each call with true, not a change of the flag: false gives 0 signals, and
// true twice gives 2. Listeners must therefore cope with a repeat.
void TestDownloadMission::finishedIsEmittedForEveryTrue()
{
    PlainMission mission;
    QSignalSpy finished(&mission, &AbstractMission::finished);
    mission.setFinished(false);
    QCOMPARE(finished.count(), 0);
    mission.setFinished(true);
    mission.setFinished(true);
    QCOMPARE(finished.count(), 2);
    QVERIFY(mission.isFinished());
}

void TestDownloadMission::resumeAsksForTheRestOfTheRange()
{
    MissionRig rig(2000);
    // The stall applies to the first request alone, so the one sent after the pause is answered in
    // full.
    rig.server.setFault(QStringLiteral("/file.bin"), TestHttpFault::stallAfterBodyBytes(300).forFirst(1));
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    rig.mission.setRange(1000, 1999);
    QCOMPARE(rig.mission.start(), ErrorCode::Success);
    // Pausing before all 300 bytes are written would make the resume offset unpredictable. The
    // count is relative to the range's start, not to the file's.
    QTRY_COMPARE_WITH_TIMEOUT(rig.mission.bytesWritten(), 300, 10000);
    QCOMPARE(rig.mission.pause(), ErrorCode::Success);
    QCOMPARE(rig.mission.state(), AbstractMission::Paused);
    QCOMPARE(rig.mission.start(), ErrorCode::Success);
    QVERIFY(finished.wait(10000));
    // The second request starts at 1000 + 300 = 1300 and keeps the old end, so no byte is asked
    // for twice.
    QCOMPARE(rig.ranges(), (QList<QByteArray>{"bytes=1000-1999", "bytes=1300-1999"}));
    const QByteArray written = rig.written();
    QCOMPARE(written.mid(1000), rig.content.mid(1000));
    QVERIFY(allZero(written.left(1000)));
}

void TestDownloadMission::unrangedRequestWritesFromTheStart()
{
    MissionRig rig(5000);
    rig.server.setFault(QStringLiteral("/file.bin"), TestHttpFault::noRanges());
    // Added beside the first fault, not in its place: the server offers no ranges, and its first
    // answer also stops after 1000 bytes.
    rig.server.addFault(QStringLiteral("/file.bin"), TestHttpFault::stallAfterBodyBytes(1000).forFirst(1));
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    // An end of -1 leaves the range open, and the request then carries no Range header.
    rig.mission.setRange(0, -1);
    rig.mission.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.mission.bytesWritten(), 1000, 10000);
    rig.mission.pause();
    rig.mission.start();
    QVERIFY(finished.wait(10000));
    // Two empty entries mean two requests, neither with a Range header. The second answer
    // therefore begins again at byte 0.
    QCOMPARE(rig.ranges(), (QList<QByteArray>{QByteArray(), QByteArray()}));
    // The count starts over with the second answer: adding to the first 1000 bytes would give
    // 6000.
    QCOMPARE(rig.mission.bytesWritten(), 5000);
    QCOMPARE(rig.written(), rig.content);
}

void TestDownloadMission::completeRangeFinishesWithoutRequest()
{
    MissionRig rig(1000);
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    rig.mission.setRange(500, 999);
    rig.mission.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(rig.server.requests().size(), 1);
    // All its bytes are in: a new start asks nothing (a server would answer 416).
    rig.mission.start();
    // The second signal may come during start() or later from the event loop. wait() sees just
    // signals that arrive while it runs, so the count is checked first.
    QVERIFY(finished.count() == 2 || finished.wait(10000));
    QCOMPARE(rig.server.requests().size(), 1);
    QCOMPARE(rig.mission.state(), AbstractMission::Stopped);
}

void TestDownloadMission::refusedAnswersWriteNothing_data()
{
    // Each row must stream its values in the order in which the columns are added here.
    QTest::addColumn<TestHttpFault>("fault");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("refusal");
    // The size the refused answer gives the file, which the owner may adopt (-1: none).
    QTest::addColumn<qint64>("total");

    const int none = ServerAnswer::NoRefusal;
    const qint64 noSize = -1;
    QTest::newRow("404 with body") << TestHttpFault::statusCode(404) << int(QNetworkReply::ContentNotFoundError) << none
                                   << noSize;
    QTest::newRow("403 with body") << TestHttpFault::statusCode(403) << int(QNetworkReply::ContentAccessDenied) << none
                                   << noSize;
    QTest::newRow("503 with body") << TestHttpFault::statusCode(503) << int(QNetworkReply::ServiceUnavailableError)
                                   << none << noSize;
    QTest::newRow("200 to a ranged request") << TestHttpFault::ignoreRange() << int(QNetworkReply::ProtocolFailure)
                                             << int(ServerAnswer::RangeIgnored) << noSize;
    // The answer states a start 10 bytes away from the one asked for. Its bytes would land in the
    // wrong place, so it is refused, and it offers no total to adopt.
    QTest::newRow("Content-Range from another byte") << TestHttpFault::wrongContentRange(10)
                                                     << int(QNetworkReply::ProtocolFailure)
                                                     << int(ServerAnswer::RangeMisplaced) << noSize;
    // The start is right but the stated size is 4000 + 1 = 4001. That total is still reported
    // through answerTotal(), although the answer is refused.
    QTest::newRow("Content-Range of another size") << TestHttpFault::wrongContentRange(0, 1)
                                                   << int(QNetworkReply::ProtocolFailure)
                                                   << int(ServerAnswer::SizeMismatch) << qint64(4001);
    QTest::newRow("416 stating the file's size as bytes */N") << TestHttpFault::refuseRanges()
                                                              << int(QNetworkReply::ProtocolFailure)
                                                              << int(ServerAnswer::RangeNotSatisfiable) << qint64(4000);
}

// HTTP errors and answers that break the range's terms take the same path: one replyError, one
// counted failure, no finished signal and a mission left Paused. The refusal value tells the two
// kinds apart, since plain HTTP errors leave it at NoRefusal.
void TestDownloadMission::refusedAnswersWriteNothing()
{
    QFETCH(TestHttpFault, fault);
    QFETCH(int, error);
    QFETCH(int, refusal);
    QFETCH(qint64, total);

    MissionRig rig(4000);
    rig.server.setFault(QStringLiteral("/file.bin"), fault);
    QSignalSpy failed(&rig.mission, &DownloadMission::replyError);
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    rig.mission.setRange(1000, 2999);
    rig.mission.start();
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.count(), 1);
    // The first index picks the emission, the second its argument.
    QCOMPARE(failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::NetworkError(error));
    QCOMPARE(int(rig.mission.refusal()), refusal);
    QCOMPARE(rig.mission.answerTotal(), total);
    QCOMPARE(rig.mission.consecutiveFailures(), 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(rig.mission.bytesWritten(), 0);
    QCOMPARE(rig.mission.state(), AbstractMission::Paused);
    QVERIFY(!rig.mission.errorString().isEmpty());
    // The whole file must still be zero, so the body of an error page never reached it.
    QVERIFY(allZero(rig.written()));
}

void TestDownloadMission::answerBeyondTheRangeIsClipped()
{
    MissionRig rig(4000);
    rig.server.setFault(QStringLiteral("/file.bin"), TestHttpFault::ignoreRangeEnd());
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    rig.mission.setRange(1000, 1999);
    rig.mission.start();
    QVERIFY(finished.wait(10000));
    // The range 1000-1999 holds 1000 bytes, and the count stops there even though the server goes
    // on past 1999.
    QCOMPARE(rig.mission.bytesWritten(), 1000);
    const QByteArray written = rig.written();
    QCOMPARE(written.mid(1000, 1000), rig.content.mid(1000, 1000));
    QVERIFY(allZero(written.left(1000)));
    // Bytes from 2000 on lie outside the range and must stay untouched.
    QVERIFY(allZero(written.mid(2000)));
}

void TestDownloadMission::lengthAfterARedirectIsTheFinalAnswers_data()
{
    QTest::addColumn<QList<qint64>>("lengths");
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("taken");
    QTest::newRow("redirect page's 140 before the file's 4000: the file is taken") << QList<qint64>{140, 4000}
                                                                                << 4000 << true;
    // The mission expects a file of 4000 bytes, so a final length of 140 is a size mismatch, even
    // though the first length listed would have matched.
    QTest::newRow("4000 before a final answer of 140: nothing is written") << QList<qint64>{4000, 140} << 140
                                                                           << false;
}

// Qt followed a redirect and kept the redirect page's length beside the final
// answer's, and parsed only the first: the final answer's length is the last.
void TestDownloadMission::lengthAfterARedirectIsTheFinalAnswers()
{
    QFETCH(QList<qint64>, lengths);
    QFETCH(int, sent);
    QFETCH(bool, taken);

    MissionRig rig(4000);
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    QSignalSpy failed(&rig.mission, &DownloadMission::replyError);
    rig.mission.setRange(0, -1);
    // The reply is built by hand and passed straight to the mission, so start() isn't called; the
    // server's address just fills in the request.
    auto *reply = new RedirectedReply(QNetworkRequest(QUrl(rig.server.url(QStringLiteral("/file.bin")))), lengths,
                                      rig.content.left(sent), &rig.manager);
    // Confirms the premise that Qt's parsed header holds the first length, so a mission relying on
    // it would judge by the wrong number.
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), lengths.first());
    QCOMPARE(rig.mission.adopt(reply), ErrorCode::Success); // the mission owns the reply now
    if (taken) {
        // Polling the count also works if the signal was already emitted inside adopt(), where
        // waiting for a new one would time out.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(rig.mission.refusal(), ServerAnswer::NoRefusal);
        QCOMPARE(rig.written(), rig.content);
    } else {
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(rig.mission.refusal(), ServerAnswer::SizeMismatch);
        QCOMPARE(rig.mission.answerTotal(), lengths.last());
        QVERIFY(allZero(rig.written()));
    }
}

void TestDownloadMission::redirectsFollowTheRule_data()
{
    QTest::addColumn<QString>("target"); // where the file's address redirects
    QTest::addColumn<int>("error");      // of the mission's failure; NoError: the range arrives
    QTest::addColumn<int>("asked");      // requests of the file's address
    QTest::addColumn<QString>("reason");

    const int none = QNetworkReply::NoError;
    QTest::newRow("to a mirror: the range is asked there") << "/mirror.bin" << none << 1 << "";
    QTest::newRow("to a file address: refused, nothing written")
        << "file:///etc/passwd" << int(QNetworkReply::ProtocolUnknownError) << 1
        << "a redirect to a non-web address was refused: file:///etc/passwd";
    // The first request and the ten redirects followed all reach the same address, which makes 11
    // requests; the redirect in the eleventh answer is the one refused.
    QTest::newRow("to itself for ever: the eleventh is refused")
        << "/file.bin" << int(QNetworkReply::TooManyRedirectsError) << 11 << "too many redirects (10)";
}

// A range follows redirects by the rule and bound the probe and the documents
// follow them, asking each address for the same bytes.
void TestDownloadMission::redirectsFollowTheRule()
{
    QFETCH(QString, target);
    QFETCH(int, error);
    QFETCH(int, asked);
    QFETCH(QString, reason);

    MissionRig rig(4000);
    rig.server.setContent(QStringLiteral("/mirror.bin"), rig.content);
    rig.server.setFault(QStringLiteral("/file.bin"), TestHttpFault::redirect(target));
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    QSignalSpy failed(&rig.mission, &DownloadMission::replyError);
    rig.mission.setRange(1000, 2999);
    rig.mission.start();
    // Waits for either outcome, so a wrong one shows up in the comparisons below instead of as a
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() > 0, 10000);
    QCOMPARE(rig.server.requests(QStringLiteral("/file.bin")).size(), asked);
    if (error == QNetworkReply::NoError) {
        QCOMPARE(failed.count(), 0);
        const auto mirrored = rig.server.requests(QStringLiteral("/mirror.bin"));
        QCOMPARE(mirrored.size(), 1);
        QCOMPARE(mirrored.first().header("Range"), QByteArray("bytes=1000-2999"));
        QCOMPARE(rig.written().mid(1000, 2000), rig.content.mid(1000, 2000));
        return;
    }
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::NetworkError(error));
    // Just the beginning is compared, so the message may carry more text after the reason.
    QVERIFY2(rig.mission.errorString().startsWith(reason), qPrintable(rig.mission.errorString()));
    QCOMPARE(rig.mission.bytesWritten(), 0);
    QVERIFY(allZero(rig.written()));
}

void TestDownloadMission::shortAnswerResumesFromTheWrittenByte()
{
    MissionRig rig(4000);
    // Less than asked, as its Content-Range says: a server may.
    rig.server.setFault(QStringLiteral("/file.bin"), TestHttpFault::clampRange(1700).forFirst(1));
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    QSignalSpy failed(&rig.mission, &DownloadMission::replyError);
    rig.mission.setRange(1000, 2999);
    rig.mission.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(failed.count(), 0);
    // The first answer brings 1700 bytes, 1000 to 2699, so the mission asks for the remaining 300
    // from 2700. It does this by itself: the test calls start() once, and the short answer counts
    // neither as a failure nor as the end.
    QCOMPARE(rig.ranges(), (QList<QByteArray>{"bytes=1000-2999", "bytes=2700-2999"}));
    QCOMPARE(rig.written().mid(1000, 2000), rig.content.mid(1000, 2000));
}

void TestDownloadMission::pauseEmitsNothing()
{
    MissionRig rig(4000);
    rig.server.setFault(QStringLiteral("/file.bin"), TestHttpFault::stallAfterBodyBytes(100));
    QSignalSpy failed(&rig.mission, &DownloadMission::replyError);
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    rig.mission.setRange(0, 3999);
    rig.mission.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.mission.bytesWritten(), 100, 10000);
    rig.mission.pause();
    // Dropping the connections after the pause checks that a late network error from the abandoned
    // request isn't reported.
    rig.server.closeAllConnections();
    QTRY_COMPARE_WITH_TIMEOUT(rig.server.openConnections(), 0, 10000);
    // Gives events still queued a chance to be delivered; without this, the zero counts could be
    // read too early.
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 0);
    // The pause keeps the count, which is what a later start would resume from.
    QCOMPARE(rig.mission.bytesWritten(), 100);
}

void TestDownloadMission::watchesRunOnTheirClock_data()
{
    using F = TestHttpFault;
    QTest::addColumn<QList<TestHttpFault>>("faults");
    // With 0 no header watch reports a slow answer; those rows expect no answerSlow signal.
    QTest::addColumn<int>("headerWatchMs");
    // The Range of each request, once the range is written or the header was said slow.
    QTest::addColumn<QByteArrayList>("asked");
    QTest::addColumn<bool>("slowHeader");

    // The field's silence, far longer than the test waits: only the clock's
    // time can end it.
    const int silence = RetryPolicy::kSilenceMs;
    // Nothing was written before the silence ended, so the second request repeats the full range.
    QTest::newRow("no header within the silence: asked again")
        << QList<F>{F::stallBeforeHeaders().forFirst(1)} << 0 << QByteArrayList{"bytes=0-2999", "bytes=0-2999"}
        << false;
    // The first 1000 bytes are kept, so the second request begins at byte 1000.
    QTest::newRow("silent after its first bytes: asked again from the byte")
        << QList<F>{F::stallAfterBodyBytes(1000).forFirst(1)} << 0
        << QByteArrayList{"bytes=0-2999", "bytes=1000-2999"} << false;
    // The trickle's first byte comes with the first 1000, the next ones each
    // before the silence ends; over it, far below the floor.
    QTest::newRow("a byte now and then after the first: too slow, asked again from the byte")
        << QList<F>{F::trickle(1000, silence * 2 / 3).forFirst(1)} << 0
        << QByteArrayList{"bytes=0-2999", "bytes=1003-2999"} << false;
    // The header watch is two thirds of the silence, so it runs out first. It just reports: the
    // request stays open, which is why a single Range is expected.
    QTest::newRow("no header within the header watch: said, nothing asked again")
        << QList<F>{F::stallBeforeHeaders()} << silence * 2 / 3 << QByteArrayList{"bytes=0-2999"} << true;
}

// The request's watches end on the time of the clock the mission is given:
// a silence of the field's length ends a held answer at once, and only a held one.
void TestDownloadMission::watchesRunOnTheirClock()
{
    QFETCH(QList<TestHttpFault>, faults);
    QFETCH(int, headerWatchMs);
    QFETCH(QByteArrayList, asked);
    QFETCH(bool, slowHeader);

    MissionRig rig(3000);
    for (const TestHttpFault &fault : qAsConst(faults))
        rig.server.addFault(QStringLiteral("/file.bin"), fault);
    RequestLimits limits;
    limits.headerWatchMs = headerWatchMs;
    // Must precede start(), and comes after the faults are in place, as the clock moves by the
    // answers the server holds.
    rig.watchOnTheClock(limits);
    QSignalSpy finished(&rig.mission, &AbstractMission::finished);
    QSignalSpy slow(&rig.mission, &DownloadMission::answerSlow);
    QSignalSpy stalled(&rig.mission, &DownloadMission::stalled);
    rig.mission.setRange(0, 2999);
    rig.mission.start();
    // In this row the answer is held for good, so there is no finished signal or file content to
    // check.
    if (slowHeader) {
        QVERIFY(slow.wait(10000));
        QCOMPARE(stalled.count(), 0);
        QCOMPARE(rig.ranges(), asked);
        return;
    }
    QVERIFY(finished.wait(10000));
    // One stall gives one signal, and the mission then asks again without a new start() from the
    // test.
    QCOMPARE(stalled.count(), 1);
    QCOMPARE(slow.count(), 0);
    QCOMPARE(rig.ranges(), asked);
    QCOMPARE(rig.written(), rig.content);
}

// A range can be set just in the Stopped state. It is ignored both while the request runs and
// while it is paused, since the bytes already counted belong to the old range.
void TestDownloadMission::setRangeOnlyWhileStopped()
{
    MissionRig rig(3000);
    // Holding the headers back keeps the mission running while the calls below are made.
    rig.server.setFault(QStringLiteral("/file.bin"), TestHttpFault::stallBeforeHeaders());
    rig.mission.setRange(0, 99);
    rig.mission.start();
    rig.mission.setRange(5, 6);
    QCOMPARE(rig.mission.rangeStart(), 0);
    rig.mission.pause();
    rig.mission.setRange(5, 6);
    QCOMPARE(rig.mission.rangeEnd(), 99);
    QCOMPARE(rig.mission.start(), ErrorCode::Success);
    // Starting from Paused succeeds, but a second start while the mission runs is turned down.
    QCOMPARE(rig.mission.start(), ErrorCode::Failed);
    rig.mission.stop();
    // Unlike a pause, stop() forgets the range and the count, so a new range must be set before
    // the next start.
    QCOMPARE(rig.mission.rangeStart(), -1);
    QCOMPARE(rig.mission.bytesWritten(), 0);
}

// Runs the cases under a QCoreApplication, which supplies the event loop for the network and the
// signal spies without needing a display. The moc output is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDownloadMission)
#include "tst_downloadmission.moc"
