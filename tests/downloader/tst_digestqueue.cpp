/*
 * Checks how DigestQueue pairs computed MD5 digests with the files awaiting them. A test hands in
 * a task with await(), then calls take() with a path, digest and error text, and compares the
 * verdict and what is still awaited. The table-driven test uses a new queue per row; the other
 * keeps one queue throughout, because failure counts build up from one take() to the next.
 */
#include "DigestQueue.h"
#include "RetryPolicy.h"

#include <QtTest>

using namespace Zarvek;

namespace {

// Lowercase, while task() stores the uppercase form as the expected digest, so each match here
// also depends on letter case being ignored.
const QByteArray kRight = "0123456789abcdef0123456789abcdef";
const QByteArray kWrong = "ffffffffffffffffffffffffffffffff";

DownloadTask task(const QString &path, qint64 size = 100)
{
    return DownloadTask{QStringLiteral("http://cdn/") + path, QString::fromLatin1(kRight).toUpper(), path, size,
                        QStringLiteral("None")};
}

} // namespace

// The digests on their way, found by their file's path, and what each says.
class TestDigestQueue : public QObject
{
    Q_OBJECT

private slots:
    void digestsAreFoundByPath_data();
    void digestsAreFoundByPath();
    void attemptsAreCountedPerFileUntilSpent();
};

void TestDigestQueue::digestsAreFoundByPath_data()
{
    QTest::addColumn<QStringList>("awaited");  // paths, in the order their files ended
    QTest::addColumn<QString>("path");         // of the digest that comes
    QTest::addColumn<QByteArray>("md5Hex");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("verdict");          // -1: none (not awaited)
    QTest::addColumn<QStringList>("left");     // still awaited afterwards

    // Held as int because QTest requires row values to have exactly the column's type.
    const int matched = DigestQueue::Verdict::Matched;
    const int again = DigestQueue::Verdict::Again;
    QTest::newRow("a matching digest, whatever its letters' case")
        << QStringList{"a", "b"} << "a" << kRight << "" << matched << QStringList{"b"};
    QTest::newRow("the second file's digest before the first's")
        << QStringList{"a", "b"} << "b" << kRight << "" << matched << QStringList{"a"};
    QTest::newRow("a digest that differs: the file comes again")
        << QStringList{"a"} << "a" << kWrong << "" << again << QStringList();
    QTest::newRow("a file that could not be read back counts as a mismatch")
        << QStringList{"a"} << "a" << QByteArray() << "the file is gone" << again << QStringList();
    QTest::newRow("a digest of a file not awaited (a stopped queue's) is none")
        << QStringList{"a"} << "old" << kRight << "" << -1 << QStringList{"a"};
    // One take() removes a single entry, so one "a" is still awaited.
    QTest::newRow("the same path twice: the earlier file's first")
        << QStringList{"a", "a"} << "a" << kRight << "" << matched << QStringList{"a"};
}

void TestDigestQueue::digestsAreFoundByPath()
{
    QFETCH(QStringList, awaited);
    QFETCH(QString, path);
    QFETCH(QByteArray, md5Hex);
    QFETCH(QString, error);
    QFETCH(int, verdict);
    QFETCH(QStringList, left);

    DigestQueue digests;
    for (const QString &each : awaited)
        digests.await(task(each), 100);
    const auto result = digests.take(path, md5Hex, error);
    QCOMPARE(result ? int(result->kind) : -1, verdict);
    if (result) {
        QCOMPARE(result->task.filePath, path);
        QCOMPARE(result->size, qint64(100));
        // A title comes with a failed digest only; a match leaves it empty.
        QCOMPARE(result->title.isEmpty(), verdict == DigestQueue::Verdict::Matched);
    }
    for (const QString &each : left)
        QVERIFY(digests.awaits(each));
    // Again also takes the entry out, so a file that is fetched again must be awaited again.
    QCOMPARE(digests.isEmpty(), left.isEmpty());
}

// A file whose digest keeps failing is given up after its attempts; a match
// forgets its failures, and so does a new queue.
void TestDigestQueue::attemptsAreCountedPerFileUntilSpent()
{
    DigestQueue digests;
    // Awaits the path afresh each time, since take() removes the entry; the failure count outlives
    // it.
    const auto fail = [&digests](const QString &path) {
        digests.await(task(path), 100);
        return digests.take(path, kWrong, QString());
    };
    // Stops one failure short of the limit. Alternating the paths shows the counts are separate:
    // with a limit of 3, a shared count would be spent on the second round's "a".
    for (int attempt = 1; attempt < RetryPolicy::kMaxDigestAttempts; ++attempt) {
        QCOMPARE(fail(QStringLiteral("a"))->kind, DigestQueue::Verdict::Again);
        QCOMPARE(fail(QStringLiteral("b"))->kind, DigestQueue::Verdict::Again);
    }
    const auto spent = fail(QStringLiteral("a"));
    QCOMPARE(spent->kind, DigestQueue::Verdict::Spent);
    QCOMPARE(spent->title, QStringLiteral("File md5 does not match after %1 attempts : a").arg(RetryPolicy::kMaxDigestAttempts));
    // The expected digest is reported in lowercase, although the task carried it in uppercase.
    QCOMPARE(spent->detail, QStringLiteral("expected %1, got %2").arg(QString::fromLatin1(kRight), QString::fromLatin1(kWrong)));

    // "b" is one failure from its limit here, so without the match its next failure would be
    // Spent.
    digests.await(task(QStringLiteral("b")), 100);
    QCOMPARE(digests.take(QStringLiteral("b"), kRight, QString())->kind, DigestQueue::Verdict::Matched);
    QCOMPARE(fail(QStringLiteral("b"))->kind, DigestQueue::Verdict::Again); // counts afresh after a match

    // "a" had used up its attempts; once failures are forgotten, the same path gets Again.
    digests.forgetFailures();
    QCOMPARE(fail(QStringLiteral("a"))->kind, DigestQueue::Verdict::Again);
}

QTEST_GUILESS_MAIN(TestDigestQueue)
#include "tst_digestqueue.moc"
