#include "MultithreadedDownloaderWriter.h"

#include "DownloaderFixture.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Zarvek::MultithreadedDownloaderWriter;
using namespace DownloaderFixture;

class TestDownloadWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void blocksLandAtTheirOffsets_data();
    void blocksLandAtTheirOffsets();
    void openKeepsAnOpenFile();
    void openTruncatesAndPresizes();
    void openFailsWhenTheFolderCannotBeMade();
    void closeWithoutFileDoesNothing();
    void queuedBlocksNeverReachTheNextFile();
    void queueIsBoundedByItsMarks();
    void writeFailureIsReported();
};

void TestDownloadWriter::initTestCase()
{
    isolateLog();
}

// Each row writes the content in blocks of the given size in the given order.
void TestDownloadWriter::blocksLandAtTheirOffsets_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("order");

    QTest::newRow("in order") << 100000 << 4096 << "forward";
    QTest::newRow("later offsets first") << 100000 << 4096 << "backward";
    QTest::newRow("ranges interleaved") << 100000 << 1000 << "interleaved";
    QTest::newRow("a span written twice") << 50000 << 5000 << "again";
    QTest::newRow("one byte") << 1 << 1 << "forward";
}

void TestDownloadWriter::blocksLandAtTheirOffsets()
{
    QFETCH(int, size);
    QFETCH(int, block);
    QFETCH(QString, order);

    QTemporaryDir dir;
    const QByteArray content = TestFiles::randomBytes(size, 7);
    const QString path = dir.filePath(QStringLiteral("sub/file.bin"));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(size);
    QVERIFY(writer.open());

    QList<int> offsets;
    for (int offset = 0; offset < size; offset += block)
        offsets.append(offset);
    if (order == QLatin1String("backward")) {
        std::reverse(offsets.begin(), offsets.end());
    } else if (order == QLatin1String("interleaved")) {
        // Four ranges whose blocks alternate, as four connections deliver them.
        QList<int> mixed;
        const int quarter = (offsets.size() + 3) / 4;
        for (int i = 0; i < quarter; ++i) {
            for (int r = 3; r >= 0; --r) {
                if (r * quarter + i < offsets.size())
                    mixed.append(offsets.at(r * quarter + i));
            }
        }
        offsets = mixed;
    } else if (order == QLatin1String("again")) {
        offsets.append(offsets.mid(0, offsets.size() / 2));
    }
    for (const int offset : qAsConst(offsets))
        writer.write(content.mid(offset, block), offset);

    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    writer.finishFile();
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toString(), path);
    QCOMPARE(finished.at(0).at(1).toByteArray(), QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    QCOMPARE(finished.at(0).at(2).toString(), QString());
    QCOMPARE(readFile(path), content);
}

void TestDownloadWriter::openKeepsAnOpenFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(10);
    QVERIFY(writer.open());
    writer.write("abc", 2);
    QVERIFY(writer.waitForIdle(10000));
    QVERIFY(writer.open());
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(readFile(path), QByteArray("\0\0abc\0\0\0\0\0", 10));
}

void TestDownloadWriter::openTruncatesAndPresizes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100, 'x'));
    }
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(20);
    QVERIFY(writer.open());
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(readFile(path), QByteArray(20, '\0'));
}

void TestDownloadWriter::openFailsWhenTheFolderCannotBeMade()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const int linesBefore = logLines().size();
    MultithreadedDownloaderWriter writer;
    writer.setFileName(blocker + QStringLiteral("/sub/file.bin"));
    writer.setSize(10);
    QVERIFY(!writer.open());
    QVERIFY(!writer.isOpen());
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), linesBefore + 1);
    QVERIFY2(lines.last().contains(QStringLiteral("Failed to create dir : ") + blocker + QStringLiteral("/sub")),
             qPrintable(lines.last()));
}

void TestDownloadWriter::closeWithoutFileDoesNothing()
{
    MultithreadedDownloaderWriter writer;
    writer.close();
    writer.write("ignored", 0);
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(writer.queuedBytes(), 0);
}

void TestDownloadWriter::queuedBlocksNeverReachTheNextFile()
{
    QTemporaryDir dir;
    const QByteArray first = TestFiles::randomBytes(2 * 1024 * 1024, 1);
    const QByteArray second = TestFiles::randomBytes(3000, 2);
    MultithreadedDownloaderWriter writer;
    writer.setFileName(dir.filePath(QStringLiteral("a.bin")));
    writer.setSize(first.size());
    QVERIFY(writer.open());
    for (int offset = 0; offset < first.size(); offset += 65536)
        writer.write(first.mid(offset, 65536), offset);
    writer.close();
    // The next file opens at once, with the first one's blocks still queued.
    writer.setFileName(dir.filePath(QStringLiteral("b.bin")));
    writer.setSize(second.size());
    QVERIFY(writer.open());
    writer.write(second, 0);
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("a.bin"))), first);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("b.bin"))), second);
}

void TestDownloadWriter::queueIsBoundedByItsMarks()
{
    QTemporaryDir dir;
    MultithreadedDownloaderWriter writer;
    writer.setQueueMarks(256 * 1024, 64 * 1024);
    writer.setFileName(dir.filePath(QStringLiteral("file.bin")));
    const int size = 8 * 1024 * 1024;
    writer.setSize(size);
    QVERIFY(writer.open());
    QSignalSpy drained(&writer, &MultithreadedDownloaderWriter::drained);
    const QByteArray block(128 * 1024, 'z');
    bool throttled = false;
    for (int offset = 0; offset < size; offset += block.size()) {
        writer.write(block, offset);
        throttled = throttled || writer.isThrottled();
        // A well-behaved producer stops above the high mark until drained.
        if (writer.isThrottled())
            QTRY_VERIFY_WITH_TIMEOUT(!writer.isThrottled(), 10000);
        QVERIFY(writer.queuedBytes() <= 256 * 1024 + block.size());
    }
    QVERIFY(throttled);
    QTRY_VERIFY_WITH_TIMEOUT(drained.count() >= 1, 10000);
    QVERIFY(writer.waitForIdle(10000));
}

void TestDownloadWriter::writeFailureIsReported()
{
#ifdef Q_OS_LINUX
    // /dev/full accepts the open and refuses every write with "no space left".
    MultithreadedDownloaderWriter writer;
    writer.setFileName(QStringLiteral("/dev/full"));
    writer.setSize(0);
    if (!writer.open())
        QSKIP("/dev/full cannot be opened here");
    QSignalSpy failed(&writer, &MultithreadedDownloaderWriter::writeFailed);
    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    writer.write(QByteArray(1 << 20, 'x'), 0);
    writer.write(QByteArray(10, 'y'), 1 << 20);
    writer.finishFile();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(finished.at(0).at(1).toByteArray(), QByteArray());
    QVERIFY(!finished.at(0).at(2).toString().isEmpty());
#else
    QSKIP("needs /dev/full");
#endif
}

QTEST_GUILESS_MAIN(TestDownloadWriter)
#include "tst_downloadwriter.moc"
