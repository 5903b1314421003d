/*
 * Checks the rules that decide what follows a failed request: whether the failure is passing, how
 * long to wait before the next attempt, and when to wait for an interface, resume later or give
 * up. Except for the loopback check, each rule is a static function called on plain values, so its
 * rows need no server. The rules meet in the step tables, where a transient flag stands beside the
 * counts of attempts already spent. Many rows sit just on either side of a limit, where an
 * off-by-one would show.
 */
#include "RetryPolicy.h"

#include "DownloaderFixture.h"

#include <QtTest>

using namespace Zarvek;
using Step = RetryPolicy::Step;

// A test column's type must be known to Qt's metatype system, since QtTest stores and fetches the
// cells by type. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(RetryPolicy::Step)

// Whether a failure is tried again by itself, after how long, and when the
// download gives up.
class TestRetryPolicy : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots as tests and takes a slot ending in _data as the table of the
    // slot it is named after, so the two names must change together.
    void isTransient_data();
    void isTransient();
    void waitBeforeAttempt_data();
    void waitBeforeAttempt();
    void afterRangeFailure_data();
    void afterRangeFailure();
    void afterProbeFailure_data();
    void afterProbeFailure();
    void boundsOfAFile();
    void loopbackNeedsNoInterface_data();
    void loopbackNeedsNoInterface();
};

// The status decides when there is one: ProtocolFailure is final with 405 but passing with 0.
// Status 0 stands for a request that got no HTTP status, where the error alone has to tell.
void TestRetryPolicy::isTransient_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("transient");
    // Qt has no error of its own for 502 and 504, nor for 408, 425 and 429; it reports them under
    // these two general codes, so only the status can tell them apart.
    const int server = QNetworkReply::UnknownServerError;
    const int content = QNetworkReply::UnknownContentError;
    QTest::newRow("503 Service Unavailable") << int(QNetworkReply::ServiceUnavailableError) << 503 << true;
    QTest::newRow("502 Bad Gateway") << server << 502 << true;
    QTest::newRow("500 Internal Server Error") << int(QNetworkReply::InternalServerError) << 500 << true;
    QTest::newRow("504 Gateway Timeout") << server << 504 << true;
    QTest::newRow("408 Request Timeout") << content << 408 << true;
    QTest::newRow("425 Too Early") << content << 425 << true;
    QTest::newRow("429 Too Many Requests") << content << 429 << true;
    QTest::newRow("404 Not Found") << int(QNetworkReply::ContentNotFoundError) << 404 << false;
    QTest::newRow("403 Forbidden") << int(QNetworkReply::ContentAccessDenied) << 403 << false;
    QTest::newRow("405 whatever Qt calls it") << int(QNetworkReply::ProtocolFailure) << 405 << false;
    QTest::newRow("501 Not Implemented") << int(QNetworkReply::OperationNotImplementedError) << 501 << false;
    QTest::newRow("connection refused") << int(QNetworkReply::ConnectionRefusedError) << 0 << true;
    QTest::newRow("connection closed by the server") << int(QNetworkReply::RemoteHostClosedError) << 0 << true;
    QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << 0 << true;
    QTest::newRow("no answer in time") << int(QNetworkReply::TimeoutError) << 0 << true;
    QTest::newRow("an answer that could not be read") << int(QNetworkReply::ProtocolFailure) << 0 << true;
    // From here on the failures have no status either, yet asking again would meet the same
    // refusal, so they are final.
    QTest::newRow("a redirect to a non-web address") << int(QNetworkReply::ProtocolUnknownError) << 0 << false;
    QTest::newRow("a TLS handshake that failed") << int(QNetworkReply::SslHandshakeFailedError) << 0 << false;
    QTest::newRow("too many redirects") << int(QNetworkReply::TooManyRedirectsError) << 0 << false;
}

void TestRetryPolicy::isTransient()
{
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(bool, transient);
    QCOMPARE(RetryPolicy::isTransient(QNetworkReply::NetworkError(error), status), transient);
}

// Two doubling series follow each other. Attempts 1 to 3 wait 1000, 2000 and 4000 ms; attempt 4
// starts anew at 5000, so attempt 9 waits 5000 * 32 = 160000. Attempt 10 would wait 320000 and is
// cut to 300000.
void TestRetryPolicy::waitBeforeAttempt_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("a range's first retry") << 1 << 1000;
    QTest::newRow("its second") << 2 << 2000;
    QTest::newRow("its third") << 3 << 4000;
    QTest::newRow("the first resume of the whole download") << 4 << 5000;
    QTest::newRow("the second") << 5 << 10000;
    QTest::newRow("the sixth") << 9 << 160000;
    QTest::newRow("the seventh reaches the longest wait") << 10 << 300000;
    QTest::newRow("the last stays there") << RetryPolicy::kIncidentAttempts << 300000;
    // Doubling 5000 once per attempt up to the hundredth would leave the range of an int long
    // before the end, so the limit has to apply before the multiplication can overflow.
    QTest::newRow("far past the bound, no overflow") << 100 << 300000;
    QTest::newRow("an attempt below one counts as the first") << 0 << 1000;
}

void TestRetryPolicy::waitBeforeAttempt()
{
    QFETCH(int, attempt);
    QFETCH(int, waitMs);
    QCOMPARE(RetryPolicy::waitBeforeAttempt(attempt), waitMs);
}

// The failures count includes the one being judged, so 3 still earns a retry and 4 moves on to a
// resume. The resumes count holds those already used: one below kAutoResumeAttempts leaves a last
// one, and the constant itself leaves none.
void TestRetryPolicy::afterRangeFailure_data()
{
    QTest::addColumn<bool>("transient");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("resumes");
    // The server answered, but brought nothing new or an answer refused for what it is.
    QTest::addColumn<bool>("answered");
    QTest::addColumn<Step>("step");
    QTest::newRow("a passing failure: the range again") << true << true << 1 << 0 << false << Step::TryAgain;
    QTest::newRow("its third failure in a row: the range again") << true << true << 3 << 0 << false << Step::TryAgain;
    QTest::newRow("its fourth: the whole download resumes later") << true << true << 4 << 0 << false
                                                                  << Step::ResumeLater;
    QTest::newRow("the last automatic resume") << true << true << 4 << RetryPolicy::kAutoResumeAttempts - 1 << false
                                               << Step::ResumeLater;
    QTest::newRow("every automatic resume spent: given up")
        << true << true << 4 << RetryPolicy::kAutoResumeAttempts << false << Step::GiveUp;
    // Being offline outranks both counts: the next row has 9 failures and 5 resumes and still
    // waits. It does not outrank a final failure, which gives up with or without an interface.
    QTest::newRow("a passing failure with no interface up: wait for one") << true << false << 1 << 0 << false
                                                                           << Step::WaitForInterface;
    QTest::newRow("no interface up, the retries spent: still wait") << true << false << 9 << 5 << false
                                                                    << Step::WaitForInterface;
    QTest::newRow("a failure that does not pass: given up at once") << false << true << 1 << 0 << false
                                                                    << Step::GiveUp;
    QTest::newRow("one that does not pass, no interface up: given up") << false << false << 1 << 0 << false
                                                                       << Step::GiveUp;
    // An answering server gets the same three retries, but the fourth failure gives up at once
    // where an unanswered one would resume later.
    QTest::newRow("a server that answered with nothing new: the range again") << true << true << 3 << 0 << true
                                                                              << Step::TryAgain;
    QTest::newRow("answered with nothing new once the retries are spent: given up, no resume")
        << true << true << 4 << 0 << true << Step::GiveUp;
}

// The two counts are neighbouring ints, as are the two leading flags, so swapping them in the call
// would still compile; only the rows would show it.
void TestRetryPolicy::afterRangeFailure()
{
    QFETCH(bool, transient);
    QFETCH(bool, reachable);
    QFETCH(int, failures);
    QFETCH(int, resumes);
    QFETCH(bool, answered);
    QFETCH(Step, step);
    QCOMPARE(RetryPolicy::afterRangeFailure(transient, reachable, failures, resumes, answered), step);
}

// Attempts counts those already made, so the first failure comes with 0. With the incident's 13
// attempts, 12 allows one more and 13 gives up. No row expects ResumeLater: the probe spends the
// whole incident's count on TryAgain. An answered refusal has the shorter limit of kMaxRetries.
void TestRetryPolicy::afterProbeFailure_data()
{
    QTest::addColumn<bool>("transient");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<Step>("step");
    QTest::newRow("a passing failure: asked again") << true << true << 0 << false << Step::TryAgain;
    QTest::newRow("the incident's last attempt") << true << true << RetryPolicy::kIncidentAttempts - 1 << false
                                                 << Step::TryAgain;
    QTest::newRow("every attempt spent: the queue fails") << true << true << RetryPolicy::kIncidentAttempts << false
                                                          << Step::GiveUp;
    QTest::newRow("no interface up: wait for one") << true << false << 0 << false << Step::WaitForInterface;
    QTest::newRow("a failure that does not pass: the queue fails") << false << true << 0 << false << Step::GiveUp;
    QTest::newRow("an answer refused for what it is: asked again as a range is")
        << true << true << RetryPolicy::kMaxRetries - 1 << true << Step::TryAgain;
    QTest::newRow("refused once more than a range's retries: the queue fails")
        << true << true << RetryPolicy::kMaxRetries << true << Step::GiveUp;
}

void TestRetryPolicy::afterProbeFailure()
{
    QFETCH(bool, transient);
    QFETCH(bool, reachable);
    QFETCH(int, attempts);
    QFETCH(bool, answered);
    QFETCH(Step, step);
    QCOMPARE(RetryPolicy::afterProbeFailure(transient, reachable, attempts, answered), step);
}

// The two limits are counted differently. The stall that reaches kMaxStallsPerFile is still
// allowed and the next one is too many, while the digest attempts are spent as soon as their count
// reaches kMaxDigestAttempts.
void TestRetryPolicy::boundsOfAFile()
{
    QVERIFY(!RetryPolicy::stallsSpent(RetryPolicy::kMaxStallsPerFile));
    QVERIFY(RetryPolicy::stallsSpent(RetryPolicy::kMaxStallsPerFile + 1));
    QVERIFY(!RetryPolicy::digestAttemptsSpent(RetryPolicy::kMaxDigestAttempts - 1));
    QVERIFY(RetryPolicy::digestAttemptsSpent(RetryPolicy::kMaxDigestAttempts));
}

// The loopback is the whole 127.x.x.x range, ::1 and localhost in any case. Comparing the start of
// the text would not do: 127.example begins like an address but is a name that needs an interface.
void TestRetryPolicy::loopbackNeedsNoInterface_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reached");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("another address of the loopback range") << "127.3.2.1" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("localhost in capitals") << "LOCALHOST" << true;
    QTest::newRow("a private address") << "10.0.0.1" << false;
    QTest::newRow("a name") << "cdn.example" << false;
    QTest::newRow("a name that starts like the loopback") << "127.example" << false;
    QTest::newRow("no host") << "" << false;
}

// A machine with the loopback alone is offline, but a server on it is reached.
void TestRetryPolicy::loopbackNeedsNoInterface()
{
    QFETCH(QString, host);
    QFETCH(bool, reached);
    LoopbackOnlyMachine machine;
    QCOMPARE(machine.reaches(host), reached);
}

// Builds a main with a QCoreApplication and no GUI. The include below it brings in the moc code
// for the Q_OBJECT class, which is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
