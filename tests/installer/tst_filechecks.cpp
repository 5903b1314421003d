// What the installer reads of the disk before it goes on: the packages left in
// "temp" and the game's program. The reading keeps its order and results, runs
// off the GUI thread, and nothing the player can press races it.
#include "FileChecks.h"
#include "InstallerFixture.h"
#include "MultithreadedDownloader.h"
#include "TestFiles.h"
#include "platform/ExecutableName.h"

#include <QMutex>
#include <QSemaphore>
#include <QStorageInfo>

using namespace Zarvek;
using InstallerTest::Fixture;

namespace {

const QString kCdnPath = QStringLiteral("/cdn/");

// What "temp" holds of a package before the check.
enum class Left { Verified, Missing, Damaged, Larger, Shorter };

Left leftFrom(QChar letter)
{
    switch (letter.unicode()) {
    case 'v': return Left::Verified;
    case 'm': return Left::Missing;
    case 'd': return Left::Damaged;
    case 'l': return Left::Larger;
    default: return Left::Shorter;
    }
}

QByteArray md5Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Package i: its name and the bytes the publisher lists.
QString packageName(int i)
{
    return QStringLiteral("p%1.bin").arg(i);
}

QByteArray packageBytes(int i)
{
    return TestFiles::randomBytes(3000 + 100 * i, quint32(40 + i));
}

// Puts into folder what is left of package i.
void leave(const QString &folder, int i, Left left)
{
    const QString path = QDir(folder).filePath(packageName(i));
    const QByteArray bytes = packageBytes(i);
    switch (left) {
    case Left::Verified: QVERIFY(TestFiles::writeFile(path, bytes)); break;
    case Left::Missing: break;
    case Left::Damaged: QVERIFY(TestFiles::writeFile(path, QByteArray(bytes.size(), 'd'))); break;
    case Left::Larger: QVERIFY(TestFiles::writeFile(path, bytes + QByteArray(10, 'x'))); break;
    case Left::Shorter: QVERIFY(TestFiles::writeFile(path, bytes.left(bytes.size() - 1))); break;
    }
}

// A digest that notes where and on what it was asked, and can hold each
// reading until the test lets it go. A reading on the GUI thread is never
// held: the test would wait for itself; the thread it noted fails the test.
class NotingDigest
{
public:
    FileDigest function()
    {
        return [this](const QString &path, const std::atomic<bool> &stop) {
            {
                QMutexLocker lock(&m_mutex);
                m_threads.append(QThread::currentThread());
                m_paths.append(QFileInfo(path).fileName());
            }
            m_entered.release();
            if (m_held && QThread::currentThread() != qApp->thread())
                m_gate.acquire();
            {
                QMutexLocker lock(&m_mutex);
                if (m_known.contains(QFileInfo(path).fileName()))
                    return m_known.value(QFileInfo(path).fileName());
            }
            return FileChecks::systemDigest(path, stop);
        };
    }
    void hold() { m_held = true; }
    // The digest of a file too large to read here (a sparse one).
    void know(const QString &name, const QByteArray &md5)
    {
        QMutexLocker lock(&m_mutex);
        m_known.insert(name, md5);
    }
    void letGo() { m_gate.release(1000); }
    int entered() const { return m_entered.available(); }
    QStringList paths() const
    {
        QMutexLocker lock(&m_mutex);
        return m_paths;
    }
    bool allOffTheGuiThread() const
    {
        QMutexLocker lock(&m_mutex);
        for (QThread *thread : m_threads)
            if (thread == qApp->thread())
                return false;
        return !m_threads.isEmpty();
    }

private:
    mutable QMutex m_mutex;
    QList<QThread *> m_threads;
    QStringList m_paths;
    QMap<QString, QByteArray> m_known;
    QSemaphore m_gate;
    QSemaphore m_entered;
    std::atomic<bool> m_held{false};
};

} // namespace

class FileChecksTest : public QObject
{
    Q_OBJECT

    Fixture f;
    std::unique_ptr<NotingDigest> m_noted;

    QString temp() const { return f.installPath(QStringLiteral("temp")); }

    // Publishes packages 0..count-1 and loads their list; listed sizes may be
    // replaced (index -> size) with their digests (index -> md5).
    void publish(int count, const QMap<int, qint64> &sizes = {}, const QMap<int, QByteArray> &digests = {},
                 const QByteArray &unpackSize = "100")
    {
        f.store->SetValue(kGameCdnUrl, f.server->url(kCdnPath));
        QByteArray list;
        for (int i = 0; i < count; ++i) {
            const QByteArray bytes = packageBytes(i);
            f.server->setContent(kCdnPath + packageName(i), bytes);
            list += QByteArray(i ? "," : "") + "{\"unpack_type\": \"" + (i ? "None" : "7z") + "\", \"md5\": \""
                    + digests.value(i, md5Of(bytes)) + "\", \"file_size\": "
                    + QByteArray::number(sizes.value(i, bytes.size())) + ", \"sub_package_path\": \""
                    + packageName(i).toUtf8() + "\"}";
        }
        f.server->setJson(kCdnPath + QStringLiteral("Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": " + unpackSize
                              + ", \"game_version\": 2, \"startup_exe_md5\": \"aa\", \"sub_package_list\": [" + list
                              + "]}]}");
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
    }

    // A sparse file of size bytes: listed at that size, it holds no room.
    static bool sparseFile(const QString &path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    }

    // More than the install folder's volume holds, as a sparse file may be.
    qint64 moreThanTheVolume() const
    {
        return QStorageInfo(f.installDir->path()).bytesAvailable() + (qint64(1) << 40);
    }

    // Starts what entry names the way the launcher does.
    void start(const QString &entry)
    {
        if (entry == QLatin1String("start-up resume")) {
            f.store->SetValue(kGameStatus, QStringLiteral("2"));
            f.installer->RestoreGameStatus({});
        } else if (entry == QLatin1String("resume after a stop")) {
            f.installer->SetGameStatus(GameStatus::DownloadPaused);
            QCOMPARE(f.installer->ReStartDownload(), ErrorCode::Success);
        } else {
            f.installer->SetGameStatus(GameStatus::Downloading);
            QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        }
    }

private slots:
    void initTestCase() { f.initOnce(); }
    void init()
    {
        f.setUp(false); // no 7-Zip: the extraction stops at its start
        m_noted = std::make_unique<NotingDigest>();
        f.installer->setFileDigest(m_noted->function());
    }
    void cleanup()
    {
        m_noted->letGo(); // a failed row may leave a reading held
        f.tearDown();
    }

    // The packages still to fetch, in queue order; only a file of its listed
    // size is read, and one of another size goes.
    void packagesToFetch_data()
    {
        QTest::addColumn<QString>("left"); // per package: verified, missing, damaged, larger, shorter
        QTest::newRow("all verified") << "vvv";
        QTest::newRow("one missing in the middle") << "vmv";
        QTest::newRow("a damaged one first, verified ones after") << "dvv";
        QTest::newRow("a file grown larger than listed is not read and goes") << "vlv";
        QTest::newRow("a shorter file is not read and goes") << "svv";
        QTest::newRow("every kind, in queue order") << "lmdvs";
    }

    void packagesToFetch()
    {
        QFETCH(QString, left);
        QQueue<DownloadTask> tasks;
        QStringList toFetch;
        QStringList read;
        for (int i = 0; i < left.size(); ++i) {
            const Left state = leftFrom(left.at(i));
            leave(temp(), i, state);
            DownloadTask task;
            task.filePath = QDir(temp()).filePath(packageName(i));
            task.size = packageBytes(i).size();
            task.md5 = QString::fromLatin1(md5Of(packageBytes(i)).toUpper());
            tasks.enqueue(task);
            if (state != Left::Verified)
                toFetch << packageName(i);
            if (state == Left::Verified || state == Left::Damaged)
                read << packageName(i);
        }
        const std::atomic<bool> stop{false};
        QStringList fetched;
        for (const DownloadTask &task : FileChecks::packagesToFetch(tasks, m_noted->function(), stop))
            fetched << QFileInfo(task.filePath).fileName();
        QCOMPARE(fetched, toFetch);
        QCOMPARE(m_noted->paths(), read);
        for (int i = 0; i < left.size(); ++i) {
            const Left state = leftFrom(left.at(i));
            const bool kept = state == Left::Verified || state == Left::Damaged;
            QVERIFY2(QFileInfo::exists(tasks.at(i).filePath) == kept, qPrintable(packageName(i)));
        }
    }

    // The first program in listing order whose digest is the expected one;
    // other files are not read.
    void findGameProgram_data()
    {
        QTest::addColumn<QStringList>("programs"); // name:content, executable
        QTest::addColumn<QStringList>("others");   // name:content, not executable
        QTest::addColumn<QString>("expected");     // the content whose digest is stored; "" none
        QTest::newRow("the one program") << QStringList{"game:G"} << QStringList{"readme:G"} << "G";
        QTest::newRow("two copies: the first listed") << QStringList{"a:G", "b:X", "c:G"} << QStringList() << "G";
        QTest::newRow("no program matches") << QStringList{"a:X", "b:Y"} << QStringList{"data:G"} << "G";
        QTest::newRow("no digest stored: nothing read") << QStringList{"a:X"} << QStringList() << "";
    }

    void findGameProgram()
    {
#ifdef Q_OS_WIN
        QSKIP("programs are told by their execute mode here");
#endif
        QFETCH(QStringList, programs);
        QFETCH(QStringList, others);
        QFETCH(QString, expected);
        const QString folder = f.installPath(kGameDirName);
        QMap<QString, QByteArray> contents;
        for (const QStringList &group : {programs, others}) {
            for (const QString &entry : group) {
                const QString name = entry.section(QLatin1Char(':'), 0, 0);
                contents.insert(name, entry.section(QLatin1Char(':'), 1).toUtf8());
                const QString path = QDir(folder).filePath(name);
                QVERIFY(TestFiles::writeFile(path, contents.value(name)));
                if (&group == &programs)
                    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
            }
        }
        // What is read, and what is found: the programs in the folder's own
        // listing order, up to the first that matches.
        QStringList read;
        QString found;
        const QFileInfoList listing = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : listing) {
            if (expected.isEmpty() || !entry.isExecutable())
                continue;
            read << entry.fileName();
            if (contents.value(entry.fileName()) == expected.toUtf8()) {
                found = entry.absoluteFilePath();
                break;
            }
        }
        const std::atomic<bool> stop{false};
        const QString stored = expected.isEmpty() ? QString() : QString::fromLatin1(md5Of(expected.toUtf8()));
        QCOMPARE(FileChecks::findGameProgram(folder, stored, m_noted->function(), stop), found);
        QCOMPARE(m_noted->paths(), read);
    }

    // Each check reads on a thread of its own while the event loop goes on;
    // a second press meanwhile starts nothing; the result is the same.
    void checksRunOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("start-up resume") << "start-up resume";
        QTest::newRow("resume after a stop") << "resume after a stop";
        QTest::newRow("a press") << "a press";
        QTest::newRow("the game's start") << "the game's start";
    }

    void checksRunOffTheGuiThread()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in game is a shell script");
#endif
        QFETCH(QString, entry);
        const bool game = entry == QLatin1String("the game's start");
        int reads = 0;
        if (game) {
            const QString program = f.installPath(kGameDirName + QStringLiteral("/game"));
            QVERIFY(TestFiles::writeFile(program, "#!/bin/sh\nexit 0\n"));
            QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
            f.store->SetValue(kGameExeMd5, QString::fromLatin1(TestFiles::md5OfFile(program)));
            f.installer->SetGameStatus(GameStatus::Ready);
            reads = 1;
        } else {
            publish(3);
            for (int i = 0; i < 3; ++i)
                leave(temp(), i, Left::Verified);
            reads = 3;
        }
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);
        QSignalSpy started(f.installer.get(), &GameInstaller::gameStarted);
        QSignalSpy running(f.installer.get(), &GameInstaller::checkRunning);
        m_noted->hold();

        if (game)
            f.installer->StartGame();
        else
            start(entry);
        // The first reading waits on its thread; the event loop turns meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(m_noted->entered(), 1, 30000);
        QVERIFY(f.installer->isChecking());
        QCOMPARE(running.count(), 1);
        // Presses meanwhile start no second check.
        f.installer->StartGame();
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Failed);
        QCOMPARE(f.installer->ReStartDownload(), ErrorCode::Failed);
        QCOMPARE(f.installer->PauseDownload(), ErrorCode::Failed);

        m_noted->letGo();
        if (game)
            QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 30000);
        QTRY_COMPARE(running.count(), 2);
        QVERIFY(!f.installer->isChecking());
        QVERIFY(m_noted->allOffTheGuiThread());
        QCOMPARE(m_noted->paths().size(), reads);
        QCoreApplication::processEvents();
        QCOMPARE(extract.count(), game ? 0 : 1);
        QVERIFY(f.server->requests(kCdnPath + packageName(0)).isEmpty());
    }

    // What the check finds missing or bad is fetched in queue order; verified
    // packages are not asked for; the extraction follows the last.
    void missingPackagesAreFetchedInQueueOrder_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("nothing missing: on to the extraction") << "vvvv";
        QTest::newRow("the first and the last") << "mvvd";
        QTest::newRow("grown and shortened files too") << "vlsm";
    }

    void missingPackagesAreFetchedInQueueOrder()
    {
        QFETCH(QString, left);
        publish(left.size());
        QStringList toFetch;
        for (int i = 0; i < left.size(); ++i) {
            leave(temp(), i, leftFrom(left.at(i)));
            if (leftFrom(left.at(i)) != Left::Verified)
                toFetch << packageName(i);
        }
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);
        QSignalSpy handed(f.installer->downloader(), &MultithreadedDownloader::startTaskSignal);

        start(QStringLiteral("a press"));
        QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 60000);
        QStringList fetched;
        for (const QList<QVariant> &args : qAsConst(handed))
            fetched << QFileInfo(args.first().value<DownloadTask>().filePath).fileName();
        QCOMPARE(fetched, toFetch);
        for (int i = 0; i < left.size(); ++i) {
            QCOMPARE(f.server->requests(kCdnPath + packageName(i)).isEmpty(), !toFetch.contains(packageName(i)));
            QCOMPARE(TestFiles::readFile(QDir(temp()).filePath(packageName(i))), packageBytes(i));
        }
        QVERIFY(m_noted->allOffTheGuiThread());
    }

    // The launcher's end does not wait for a check to read a large file to its
    // end: the reading stops at its next block. (Read whole, the 8 TiB here
    // would outlast the test's time limit.)
    void endDoesNotWaitForAReading()
    {
        const qint64 size = qint64(8) << 40;
        const QString path = QDir(temp()).filePath(packageName(0));
        if (!sparseFile(path, size))
            QSKIP("this file system holds no sparse file of 8 TiB");
        publish(1, {{0, size}});
        QSemaphore entered;
        f.installer->setFileDigest([&entered](const QString &file, const std::atomic<bool> &stop) {
            entered.release();
            return FileChecks::systemDigest(file, stop);
        });
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_COMPARE_WITH_TIMEOUT(entered.available(), 1, 30000);
        f.installer.reset();
    }

    // The volume is asked only for what is still to come: packages verified in
    // "temp" count for nothing, the unpacked game for all of it. Whoever asked,
    // a refusal tells the player.
    void spaceAsksOnlyForWhatIsToCome_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("largeVerified"); // the large package lies verified in "temp"
        QTest::addColumn<bool>("unpackFits");
        QTest::addColumn<bool>("refused");
        for (const char *entry : {"start-up resume", "resume after a stop", "a press"}) {
            QTest::addRow("%s: a large package verified, the unpacked game fits", entry)
                << entry << true << true << false;
            QTest::addRow("%s: a large package to fetch does not fit", entry) << entry << false << true << true;
            QTest::addRow("%s: all verified, the unpacked game does not fit", entry) << entry << true << false << true;
        }
    }

    void spaceAsksOnlyForWhatIsToCome()
    {
        QFETCH(QString, entry);
        QFETCH(bool, largeVerified);
        QFETCH(bool, unpackFits);
        QFETCH(bool, refused);
        // Package 0 is larger than the volume holds; package 1 is small and verified.
        const qint64 large = moreThanTheVolume();
        const QByteArray largeMd5 = "0123456789abcdef0123456789abcdef";
        publish(2, {{0, large}}, {{0, largeMd5}}, unpackFits ? "100" : "9000000000000000000");
        if (largeVerified)
            QVERIFY(sparseFile(QDir(temp()).filePath(packageName(0)), large));
        m_noted->know(packageName(0), largeMd5);
        leave(temp(), 1, Left::Verified);
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);
        QSignalSpy handed(f.installer->downloader(), &MultithreadedDownloader::startTaskSignal);
        QSignalSpy running(f.installer.get(), &GameInstaller::checkRunning);

        const auto spaceBoxes = [this] {
            int boxes = 0;
            for (const auto &notice : f.notifier->notices())
                boxes += notice.text == QStringLiteral("空间不足，请重新选择安装位置");
            return boxes;
        };
        start(entry);
        QTRY_COMPARE_WITH_TIMEOUT(running.count(), 2, 30000);
        // Told from the event loop, once the check's end has settled the status.
        QTRY_COMPARE(spaceBoxes() + extract.count(), 1);
        QCOMPARE(spaceBoxes(), refused ? 1 : 0);
        QCOMPARE(f.errorSteps().contains(toInt(LaunchStep::DownloadGame)), refused);
        if (refused) {
            // Nothing runs; the paused download goes on at the next press.
            QVERIFY(handed.isEmpty());
            QCOMPARE(f.installer->downloader()->state(), AbstractMission::Stopped);
            QCOMPARE(f.installer->GetGameStatus(), GameStatus::DownloadPaused);
        }
    }
};

QTEST_GUILESS_MAIN(FileChecksTest)
#include "tst_filechecks.moc"
