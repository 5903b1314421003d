#include "MultithreadedDownloaderWriter.h"

#include "DownloaderFixture.h"
#include "MultithreadedDownloader.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Zarvek::MultithreadedDownloaderWriter;
using namespace DownloaderFixture;

namespace {

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Descriptors of this process that point at path (Linux names a removed file "path (deleted)").
int openHandlesOf(const QString &path)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target == path || target == path + QStringLiteral(" (deleted)"))
            ++count;
    }
    return count;
}

} // namespace

class TestDownloadWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void blocksLandAtTheirOffsets_data();
    void blocksLandAtTheirOffsets();
    void openKeepsAnOpenFile();
    void openTruncatesAndPresizes();
    void fileNotGrownHoldsOnlyWhatIsWritten();
    void openFailsWhenTheFolderCannotBeMade();
    void closeWithoutFileDoesNothing();
    void queuedBlocksNeverReachTheNextFile();
    void queueIsBoundedByItsMarks();
    void blockCountsWithItsMemory();
    void blocksAreUsedAgain_data();
    void blocksAreUsedAgain();
    void closeEndsTheDigestAndItsHandle();
    void discardRemovesTheFileAfterItsBlocks();
    void digestsComeInTheOrderFilesFinished();
    void forgottenDigestsAreNotSaid();
    void writeFailureIsReported();
    void digestComesFromMemoryOnlyInOrder_data();
    void digestComesFromMemoryOnlyInOrder();
    void unreadableFileEndsAsFailed_data();
    void unreadableFileEndsAsFailed();
    void unreadableFileFailsAfterTheAttempts();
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
    QTest::newRow("three pieces, later ones first, blocks clipped at their ends") << 300000 << 7000 << "pieces";
    QTest::newRow("a resume of the open file") << 100000 << 3000 << "resume";
    QTest::newRow("a resume that fetches again from the first byte") << 100000 << 3000 << "refetch";
    QTest::newRow("a first byte fetched again with other contents") << 100000 << 3000 << "changed";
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

    if (order == QLatin1String("pieces")) {
        // Three connections each fetch a third; blocks are clipped at the
        // piece's end, and the later pieces run ahead of the first.
        const int piece = size / 3;
        QList<QPair<int, int>> spans; // offset, length
        for (int i = 0; i < 3; ++i) {
            const int first = i * piece;
            const int end = i == 2 ? size : first + piece;
            for (int offset = first; offset < end; offset += block)
                spans.append({offset, qMin(block, end - offset)});
        }
        std::stable_sort(spans.begin(), spans.end(), [piece, block](const QPair<int, int> &a, const QPair<int, int> &b) {
            return (a.first % piece) / block + (a.first < piece ? 3 : 0) < (b.first % piece) / block + (b.first < piece ? 3 : 0);
        });
        for (const auto &span : qAsConst(spans))
            writer.write(content.mid(span.first, span.second), span.first);
    } else if (order == QLatin1String("resume") || order == QLatin1String("refetch")
               || order == QLatin1String("changed")) {
        // A third of the file arrives, the download pauses and resumes into the
        // open file: from the written byte, or over again from the first byte
        // (a server that ignores ranges), once with contents changed since.
        const int part = size / 3;
        const QByteArray earlier = order == QLatin1String("changed") ? TestFiles::randomBytes(size, 99) : content;
        for (int offset = 0; offset < part; offset += block)
            writer.write(earlier.mid(offset, qMin(block, part - offset)), offset);
        QVERIFY(writer.waitForIdle(10000));
        QVERIFY(writer.open());
        const int from = order == QLatin1String("resume") ? part : 0;
        for (int offset = from; offset < size; offset += block)
            writer.write(content.mid(offset, block), offset);
    } else {
        for (const int offset : qAsConst(offsets))
            writer.write(content.mid(offset, block), offset);
    }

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
    QVERIFY(TestFiles::writeFile(path, QByteArray(100, 'x')));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(20);
    QVERIFY(writer.open());
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(readFile(path), QByteArray(20, '\0'));
}

// A size in doubt is not reserved: the file holds what was written, and
// reaches its size only once its last bytes are written.
void TestDownloadWriter::fileNotGrownHoldsOnlyWhatIsWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QVERIFY(TestFiles::writeFile(path, QByteArray(100, 'x')));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(5LL * 1024 * 1024 * 1024);
    writer.setGrowOnOpen(false);
    QVERIFY(writer.open());
    QCOMPARE(QFileInfo(path).size(), 0);
    writer.write("abc", 2);
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(readFile(path), QByteArray("\0\0abc", 5));
}

void TestDownloadWriter::openFailsWhenTheFolderCannotBeMade()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    QVERIFY(TestFiles::writeFile(blocker, QByteArray()));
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

// A block holds the memory it was given, which may be more than its bytes.
void TestDownloadWriter::blockCountsWithItsMemory()
{
    QTemporaryDir dir;
    MultithreadedDownloaderWriter writer;
    writer.setQueueMarks(512 * 1024, 0);
    writer.setFileName(dir.filePath(QStringLiteral("file.bin")));
    writer.setSize(10);
    QVERIFY(writer.open());
    QSignalSpy drained(&writer, &MultithreadedDownloaderWriter::drained);
    QByteArray block("0123456789");
    block.reserve(1024 * 1024);
    writer.write(block, 0);
    // Ten bytes in a megabyte went over the high mark, and back under the low one.
    QVERIFY(drained.count() == 1 || drained.wait(10000));
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(writer.queuedBytes(), 0);
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("file.bin"))), QByteArray("0123456789"));
}

// A block taken from the writer goes back to it once written and digested,
// and the next block is the same memory.
void TestDownloadWriter::blocksAreUsedAgain_data()
{
    QTest::addColumn<int>("offset");

    QTest::newRow("a block digested from memory") << 0;
    QTest::newRow("a block ahead of a gap, read back") << 1000;
}

void TestDownloadWriter::blocksAreUsedAgain()
{
    QFETCH(int, offset);

    QTemporaryDir dir;
    MultithreadedDownloaderWriter writer;
    const int length = writer.blockSize();
    writer.setFileName(dir.filePath(QStringLiteral("file.bin")));
    writer.setSize(offset + length);
    QVERIFY(writer.open());
    const QByteArray content = TestFiles::randomBytes(offset + length, 3);
    QByteArray block = writer.takeBlock(length);
    QCOMPARE(block.size(), length);
    memcpy(block.data(), content.constData() + offset, size_t(length));
    const char *memory = block.constData();
    writer.write(std::move(block), offset);
    if (offset > 0)
        writer.write(content.left(offset), 0);
    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    writer.finishFile();
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QCOMPARE(finished.at(0).at(1).toByteArray(), md5Hex(content));
    QVERIFY(writer.waitForIdle(10000));

    // The same memory, still holding what was written from it.
    const QByteArray next = writer.takeBlock(length);
    QVERIFY(next.constData() == memory);
    QCOMPARE(next, content.mid(offset, length));
    QCOMPARE(next.size(), length);
    // A block of a few bytes holds no more than its own.
    QCOMPARE(writer.takeBlock(100).capacity(), 100);
}

// A file closed without a digest: the digest drops it and lets go of its
// read handle, and nothing is reported for it.
void TestDownloadWriter::closeEndsTheDigestAndItsHandle()
{
#ifndef Q_OS_LINUX
    QSKIP("counts open handles through /proc");
#endif
    QTemporaryDir dir;
    const int size = 200000;
    const QByteArray content = TestFiles::randomBytes(size, 8);
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(size);
    QVERIFY(writer.open());
    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    // The later half first: it is read back for the digest once the gap is filled.
    writer.write(content.mid(size / 2), size / 2);
    writer.write(content.left(size / 2), 0);
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(openHandlesOf(path), 2);
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(openHandlesOf(path), 0);
    QCoreApplication::processEvents(); // what the writer's threads had to say is delivered
    QCOMPARE(finished.count(), 0);
    QCOMPARE(readFile(path), content);
}

// A file whose contents are worth nothing is removed once its queued blocks
// are written and every handle on it, the digest's too, is closed.
void TestDownloadWriter::discardRemovesTheFileAfterItsBlocks()
{
    QTemporaryDir dir;
    const int size = 200000;
    const QByteArray content = TestFiles::randomBytes(size, 9);
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(size);
    QVERIFY(writer.open());
    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    QSignalSpy failed(&writer, &MultithreadedDownloaderWriter::writeFailed);
    // The later half first: the digest reads it back, holding a handle of its own.
    writer.write(content.mid(size / 2), size / 2);
    writer.write(content.left(size / 2), 0);
    writer.discard();
    QVERIFY(!writer.isOpen());
    QVERIFY(writer.waitForIdle(10000));
    QVERIFY(!QFileInfo::exists(path));
    QCoreApplication::processEvents(); // what the writer's threads had to say is delivered
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 0);
    // The next file opens as ever.
    writer.setFileName(path);
    writer.setSize(10);
    QVERIFY(writer.open());
    writer.close();
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(QFileInfo(path).size(), 10);
}

// Files take turns on the digest threads: a small file finished right after a
// large one has its digest first (the large one arrived backwards and is read
// back once complete), and is reported after it all the same.
void TestDownloadWriter::digestsComeInTheOrderFilesFinished()
{
    QTemporaryDir dir;
    MultithreadedDownloaderWriter writer;
    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    QList<QPair<QString, QByteArray>> expected;
    const int sizes[] = {24 * 1024 * 1024, 10, 3 * 1024 * 1024, 1};
    for (int i = 0; i < 4; ++i) {
        const QString path = dir.filePath(QStringLiteral("file%1.bin").arg(i));
        const QByteArray content = TestFiles::randomBytes(sizes[i], quint32(40 + i));
        writer.setFileName(path);
        writer.setSize(content.size());
        QVERIFY(writer.open());
        for (int block = (content.size() - 1) / (1024 * 1024); block >= 0; --block)
            writer.write(content.mid(block * 1024 * 1024, 1024 * 1024), block * 1024 * 1024);
        writer.finishFile();
        expected.append({path, md5Hex(content)});
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 20000);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(finished.at(i).at(0).toString(), expected.at(i).first);
        QCOMPARE(finished.at(i).at(1).toByteArray(), expected.at(i).second);
    }
}

// A stopped queue's digests are not said: a later file at the same path is
// never taken for the one before it.
void TestDownloadWriter::forgottenDigestsAreNotSaid()
{
    QTemporaryDir dir;
    MultithreadedDownloaderWriter writer;
    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    const QString path = dir.filePath(QStringLiteral("a.bin"));
    const QByteArray before = TestFiles::randomBytes(3 * 1024 * 1024, 60);
    const QByteArray after = TestFiles::randomBytes(1000, 61);
    for (const QByteArray &content : {before, after}) {
        writer.setFileName(path);
        writer.setSize(content.size());
        QVERIFY(writer.open());
        writer.write(content, 0);
        writer.finishFile();
        if (content == before) {
            writer.forgetFinishedFiles(); // as a stop does, before anything was said
            // Its digest is computed and waits to be said (on this thread's
            // event loop) when the next file at the path opens.
            QVERIFY(writer.waitForIdle(20000));
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QVERIFY(writer.waitForIdle(20000));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), path);
    QCOMPARE(finished.at(0).at(2).toString(), QString());
    QCOMPARE(finished.at(0).at(1).toByteArray(), md5Hex(after));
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

// Bytes that continue the digested start are hashed as they are written; bytes
// that arrived ahead of a gap are read back from the disk once it is filled. A
// byte changed on disk behind the writer's back shows which way each went.
void TestDownloadWriter::digestComesFromMemoryOnlyInOrder_data()
{
    QTest::addColumn<bool>("tamperAhead");
    QTest::addColumn<bool>("digestSeesTheChange");
    QTest::addColumn<int>("handlesWhileOpen");

    QTest::newRow("a written start is hashed from memory, never read") << false << false << 1;
    QTest::newRow("bytes beyond a gap are read back") << true << true << 2;
}

void TestDownloadWriter::digestComesFromMemoryOnlyInOrder()
{
#ifndef Q_OS_LINUX
    QSKIP("counts open handles through /proc");
#endif
    QFETCH(bool, tamperAhead);
    QFETCH(bool, digestSeesTheChange);
    QFETCH(int, handlesWhileOpen);

    QTemporaryDir dir;
    const int size = 200000;
    const int half = size / 2;
    const QByteArray content = TestFiles::randomBytes(size, 5);
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(size);
    QVERIFY(writer.open());

    // One half is written and settled; a byte of it is changed on disk; then
    // the other half arrives.
    const int settled = tamperAhead ? half : 0;
    const int later = tamperAhead ? 0 : half;
    writer.write(content.mid(settled, half), settled);
    QVERIFY(writer.waitForIdle(10000));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(settled + 10));
        QCOMPARE(file.write(QByteArray(1, char(content.at(settled + 10) ^ 0xff))), qint64(1));
    }
    writer.write(content.mid(later, half), later);
    QVERIFY(writer.waitForIdle(10000));
    // The writer's own handle, and a second one only when bytes were read back.
    QCOMPARE(openHandlesOf(path), handlesWhileOpen);

    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    writer.finishFile();
    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QCOMPARE(openHandlesOf(path), 0);
    const QByteArray onDisk = readFile(path);
    QVERIFY(onDisk != content);
    QCOMPARE(finished.at(0).at(1).toByteArray(), md5Hex(digestSeesTheChange ? onDisk : content));
}

// The file cannot be read back for its digest: the file ends as failed with
// the reason, the writer goes on with the next file, and no handle stays open.
void TestDownloadWriter::unreadableFileEndsAsFailed_data()
{
    QTest::addColumn<QString>("harm");
    QTest::addColumn<bool>("gap");

    QTest::newRow("removed before bytes beyond a gap are read back") << "remove" << true;
    QTest::newRow("cut short before bytes beyond a gap are read back") << "truncate" << true;
    QTest::newRow("removed after every block was written") << "remove" << false;
    QTest::newRow("cut short after every block was written") << "truncate" << false;
}

void TestDownloadWriter::unreadableFileEndsAsFailed()
{
#ifndef Q_OS_LINUX
    QSKIP("counts open handles through /proc");
#endif
    QFETCH(QString, harm);
    QFETCH(bool, gap);

    QTemporaryDir dir;
    const int size = 300000;
    const int half = size / 2;
    const QByteArray content = TestFiles::randomBytes(size, 11);
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    MultithreadedDownloaderWriter writer;
    writer.setFileName(path);
    writer.setSize(size);
    QVERIFY(writer.open());
    QSignalSpy finished(&writer, &MultithreadedDownloaderWriter::fileFinished);
    QSignalSpy writeFailed(&writer, &MultithreadedDownloaderWriter::writeFailed);

    // With a gap, the later half settles first and the harm comes before the
    // gap is filled; otherwise the whole file is in before the harm.
    writer.write(content.mid(half), half);
    if (!gap)
        writer.write(content.left(half), 0);
    QVERIFY(writer.waitForIdle(10000));
    if (harm == QLatin1String("remove"))
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(QFile::resize(path, half + 100));
    if (gap)
        writer.write(content.left(half), 0);
    writer.finishFile();

    QVERIFY(finished.count() == 1 || finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toString(), path);
    QCOMPARE(finished.at(0).at(1).toByteArray(), QByteArray());
    QVERIFY(!finished.at(0).at(2).toString().isEmpty());
    QCOMPARE(writeFailed.count(), 0);
    QVERIFY(writer.waitForIdle(10000));
    QCOMPARE(openHandlesOf(path), 0);

    // Nothing is left stuck: the next file is written and digested.
    const QString next = dir.filePath(QStringLiteral("next.bin"));
    writer.setFileName(next);
    writer.setSize(1000);
    QVERIFY(writer.open());
    writer.write(content.left(1000), 0);
    writer.finishFile();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    QCOMPARE(finished.at(1).at(1).toByteArray(), md5Hex(content.left(1000)));
}

// Through the downloader: a file that is gone every time it is checked is
// fetched again up to the attempt bound, then the download fails with the reason.
void TestDownloadWriter::unreadableFileFailsAfterTheAttempts()
{
    TestHttpServer server;
    QVERIFY(server.isListening());
    const QByteArray content = TestFiles::randomBytes(100000, 3);
    server.setContent(QStringLiteral("/game.pak"), content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("game.pak"));

    FakeNetworkStatus online;
    Zarvek::MultithreadedDownloader downloader(&online);
    downloader.setThreadCount(1);
    QSignalSpy errors(&downloader, &Zarvek::MultithreadedDownloader::error);
    QSignalSpy done(&downloader, &Zarvek::MultithreadedDownloader::downloadFinished);
    // The file is removed as soon as it is opened, before any byte arrives:
    // its mission, the only child the downloader gains once built, is created
    // right after the open (too early in its construction to tell its class).
    const ChildWatch watch(&downloader, [&](QEvent::Type type, QObject *) {
        if (type == QEvent::ChildAdded)
            QFile::remove(path);
    });
    const Zarvek::DownloadTask task{server.url(QStringLiteral("/game.pak")), QString::fromLatin1(md5Hex(content)), path,
                                    content.size(), QStringLiteral("None")};
    downloader.downloadTasks(queueOf({task}), 0, content.size());

    QVERIFY(errors.count() == 1 || errors.wait(20000));
    QCOMPARE(errors.at(0).at(0).value<Zarvek::MultithreadedDownloader::Error>(),
             Zarvek::MultithreadedDownloader::Md5MismatchError);
    QVERIFY2(downloader.lastErrorString().contains(QStringLiteral("could not be verified")),
             qPrintable(downloader.lastErrorString()));
    QCOMPARE(done.count(), 0);
    int gets = 0;
    for (const auto &request : server.requests(QStringLiteral("/game.pak")))
        gets += request.method == "GET" ? 1 : 0;
    QCOMPARE(gets, Zarvek::RetryPolicy::kMaxDigestAttempts);
}

QTEST_GUILESS_MAIN(TestDownloadWriter)
#include "tst_downloadwriter.moc"
