/*
 * Checks how a file's size is settled from two sources, the package list and the probe's answer,
 * and what that does to the writer. Each case describes a file with begin(), hands a hand-made
 * probe outcome to take(), and compares what the file reports with what the writer was given. No
 * server is needed, as the outcome is filled in directly. The test opens the writer itself after
 * take(), because the path and size must be set by then and the length on disk shows whether the
 * file was grown at once.
 */
#include "FileInProgress.h"
#include "MultithreadedDownloaderWriter.h"

#include "DownloaderFixture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zarvek;

// What the download takes the file in progress to be, and the writer it sets up.
class TestFileInProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void take_data();
    void take();
    void answersSizeIsAdoptedAndTheFileLetGo();
};

void TestFileInProgress::initTestCase()
{
    DownloaderFixture::isolateLog();
}

void TestFileInProgress::take_data()
{
    QTest::addColumn<qint64>("listed");  // the package list's size; 0: none
    QTest::addColumn<qint64>("stated");  // the probe's Content-Length; -1: none
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("askedByGet");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<qint64>("size");    // written at
    QTest::addColumn<bool>("decided");
    QTest::addColumn<qint64>("onDisk");  // once the writer opens: grown at once, or not

    const QString name = QStringLiteral("f.bin");
    // Values follow the column order, and their types must match the columns exactly, so plain
    // numbers are wrapped in qint64.
    QTest::newRow("the list's size, and the probe agrees: grown at once")
        << qint64(1000) << qint64(1000) << name << false << true << qint64(1000) << true << qint64(1000);
    // Listed 1000 against stated 5000: size() is 1000 and counts as decided, yet the opened file
    // stays at 0 bytes because the two disagree.
    QTest::newRow("the list's size, the probe states more: the list's, not grown before an answer agrees")
        << qint64(1000) << qint64(5000) << name << false << true << qint64(1000) << true << qint64(0);
    QTest::newRow("the list's size, a first GET states less: the list's, not grown")
        << qint64(2000) << qint64(1000) << name << true << true << qint64(2000) << true << qint64(0);
    // A missing length is no disagreement, so the file is grown to the listed 800, unlike the row
    // above.
    QTest::newRow("the list's size, a first GET states none: the list's, grown")
        << qint64(800) << qint64(-1) << name << true << true << qint64(800) << true << qint64(800);
    QTest::newRow("no size in the list: the probe's, not decided")
        << qint64(0) << qint64(700) << name << false << true << qint64(700) << false << qint64(700);
    // Zero means "none" only for the list; from the probe it is a real length, and -1 means none.
    QTest::newRow("a file of zero bytes is a file too")
        << qint64(0) << qint64(0) << name << false << true << qint64(0) << false << qint64(0);
    // The -1 under onDisk is never compared, since take() leaves before the writer opens.
    QTest::newRow("no size anywhere, asked by HEAD: not taken")
        << qint64(0) << qint64(-1) << name << false << false << qint64(-1) << false << qint64(-1);
    QTest::newRow("no name: not taken")
        << qint64(1000) << qint64(1000) << QString() << false << false << qint64(-1) << false << qint64(-1);
}

void TestFileInProgress::take()
{
    QFETCH(qint64, listed);
    QFETCH(qint64, stated);
    QFETCH(QString, name);
    QFETCH(bool, askedByGet);
    QFETCH(bool, taken);
    QFETCH(qint64, size);
    QFETCH(bool, decided);
    QFETCH(qint64, onDisk);

    // A fresh directory for each row, so no earlier file can lend its length. It is declared
    // before the writer and so outlives it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    MultithreadedDownloaderWriter writer;
    FileInProgress file(&writer);
    file.begin(DownloadTask{QStringLiteral("http://127.0.0.1/f.bin"), QString(), path, listed, QString()});
    FileProbe::Outcome outcome;
    outcome.answered = true;
    outcome.statedLength = stated;
    outcome.name = name;
    outcome.servesRanges = true;

    QCOMPARE(file.take(outcome, askedByGet), taken);
    QCOMPARE(file.isPrepared(), taken);
    QCOMPARE(file.size(), size);
    QCOMPARE(file.sizeDecided(), decided);
    // The outcome says ranges are served in every row, so a file not taken must not pass that on.
    QCOMPARE(file.servesRanges(), taken);
    if (!taken) {
        QVERIFY(writer.fileName().isEmpty()); // untouched
        return;
    }
    QCOMPARE(writer.fileName(), path);
    QCOMPARE(writer.size(), size);
    QVERIFY(writer.open());
    // QFileInfo gives 0 for a missing file too, so the rows expecting 0 lean on open() having
    // succeeded.
    QCOMPARE(QFileInfo(path).size(), onDisk);
    writer.close();
}

// The answers give the size the probe did not: it is decided, and the file
// is set up again at it; let go, the writer holds no file.
void TestFileInProgress::answersSizeIsAdoptedAndTheFileLetGo()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    MultithreadedDownloaderWriter writer;
    FileInProgress file(&writer);
    file.begin(DownloadTask{QStringLiteral("http://127.0.0.1/f.bin"), QString(), path, 0, QString()});
    FileProbe::Outcome outcome;
    outcome.answered = true;
    outcome.statedLength = 900;
    outcome.name = QStringLiteral("f.bin");
    QVERIFY(file.take(outcome, false));
    QVERIFY(!file.sizeDecided());

    // Comes before open(), so the 600 replaces the probe's 900 and the file is grown to 600 only.
    file.adoptSize(600);
    QVERIFY(file.sizeDecided());
    QCOMPARE(file.size(), qint64(600));
    QCOMPARE(writer.size(), qint64(600));
    QVERIFY(writer.open());
    QCOMPARE(QFileInfo(path).size(), qint64(600));

    // Called with the writer still open: it has to close it as well as clear its name.
    file.release();
    QVERIFY(!file.isPrepared());
    QCOMPARE(file.size(), qint64(-1));
    QVERIFY(writer.fileName().isEmpty());
    QVERIFY(!writer.isOpen());

    // The next file knows nothing yet.
    file.begin(DownloadTask{QStringLiteral("http://127.0.0.1/g.bin"), QString(), dir.filePath(QStringLiteral("g.bin")),
                            300, QString()});
    // Even the listed 300 does not count yet: size() stays -1 until an outcome is taken.
    QVERIFY(!file.sizeDecided());
    QVERIFY(!file.servesRanges());
    QCOMPARE(file.size(), qint64(-1));
}

QTEST_GUILESS_MAIN(TestFileInProgress)
#include "tst_fileinprogress.moc"
