// An extraction that fails (a damaged package whose digest the package list
// vouches for, a disk that fills) leaves the game the player had: whole,
// Ready and startable, its version and digest stored, and says why.
#include "ExtractionJob.h"
#include "InstallerFixture.h"
#include "TestFiles.h"

#include <QDirIterator>
#include <QScopeGuard>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#endif

using namespace Zarvek;
using InstallerTest::Fixture;

namespace {

QString g_noPrivateMounts;

const QByteArray kOldExe = "#!/bin/sh\n# the installed version\nexit 0\n";
const QString kNoSpace = QStringLiteral("空间不足，解压失败，请清理磁盘空间后重试");
const QString kUnknown = QStringLiteral("解压失败，遇到未知错误，请重新下载");

} // namespace

class FailedExtractionTest : public QObject
{
    Q_OBJECT

    Fixture f;

    QString install() const { return f.installPath(QStringLiteral("install")); }
    QString game() const { return QDir(install()).filePath(kGameDirName); }

    // The installed version 1, its executable a script that ends at once.
    void installOldGame()
    {
        const QString exe = QDir(game()).filePath(QStringLiteral("game"));
        QVERIFY(TestFiles::writeFile(exe, kOldExe));
        QVERIFY(QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner));
        QVERIFY(TestFiles::writeFile(QDir(game()).filePath(QStringLiteral("data/level1.dat")), "level one"));
        f.store->SetValue(kCurrentGameVersion, QStringLiteral("1"));
        f.store->SetValue(kGameExeMd5,
                          QString::fromLatin1(QCryptographicHash::hash(kOldExe, QCryptographicHash::Md5).toHex()));
        f.store->SetValue(kGameStatus, QStringLiteral("8"));
    }

    // Version 2, its one package verified in "temp" already; its executable
    // has another digest than the installed one.
    void publishUpdate(const QByteArray &package)
    {
        f.store->SetValue(kGameInstallDir, install());
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        QVERIFY(TestFiles::writeFile(QDir(install()).filePath(QStringLiteral("temp/game.7z")), package));
        f.server->setContent(QStringLiteral("/cdn/v2/game.7z"), package);
        f.server->setJson(QStringLiteral("/cdn/Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 2, "
                          "\"startup_exe_md5\": \"0123456789abcdef0123456789abcdef\", \"sub_package_list\": "
                          "[{\"unpack_type\": \"7z\", \"md5\": \""
                              + QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex()
                              + "\", \"file_size\": " + QByteArray::number(package.size())
                              + ", \"sub_package_path\": \"v2/game.7z\"}]}]}");
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
    }

    static QByteArray archiveOf(const QMap<QString, QByteArray> &files)
    {
        QTemporaryDir staging;
        const QString archive = staging.filePath(QStringLiteral("a.7z"));
        return InstallerTest::makeArchive(archive, files) ? TestFiles::readFile(archive) : QByteArray();
    }

    // 7-Zip as it ends on a full volume: its words on the error output, exit code 2.
    void sevenZipFindsTheDiskFull()
    {
        const QString path = f.launcherPath(InstallerTest::sevenZipName());
        QFile::remove(path);
        QVERIFY(TestFiles::writeFile(path, "#!/bin/sh\nmkdir -p \"${2#-o}\"\necho partial > \"${2#-o}/partial.bin\"\n"
                                           "printf '\\n\\nSystem ERROR:\\nerrno=28 : No space left on device\\n' >&2\n"
                                           "exit 2\n"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Updates over the installed game (when there is one) and waits for the
    // extraction's end; checks what the player has then.
    void updateAndCheck(bool oldGame, const QString &notice)
    {
        const QMap<QString, QByteArray> before = TestFiles::filesBelow(game());
        f.installer->SetGameStatus(oldGame ? GameStatus::Updating : GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        QTRY_VERIFY_WITH_TIMEOUT(f.notifier->count() > 0, 60000);
        QCOMPARE(f.notifier->notices().first().text, notice);
        QCOMPARE(f.notifier->count(), 1);
        QTRY_COMPARE(f.installer->GetGameStatus(), oldGame ? GameStatus::Ready : GameStatus::NotInstalled);
        QCOMPARE(f.value(kGameStatus), oldGame ? QStringLiteral("6") : QStringLiteral("0"));
        // What was unpacked goes; the game folder is as it was.
        QTRY_VERIFY(!QFileInfo::exists(QDir(install()).filePath(kGameDirName + QStringLiteral(".new"))));
        QVERIFY(TestFiles::filesBelow(game()) == before);
        // The verified package stays for another try.
        QVERIFY(QFileInfo::exists(QDir(install()).filePath(QStringLiteral("temp/game.7z"))));
        QVERIFY(f.server->requests(QStringLiteral("/cdn/v2/game.7z")).isEmpty());
        const QList<InstallerTest::ErrorReport> reports = f.errorReports();
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last().step, 181);
        QCOMPARE(reports.last().code, 12);
        if (!oldGame)
            return;
        // The installed game is still the one stored, and it starts.
        QCOMPARE(f.value(kCurrentGameVersion), QStringLiteral("1"));
        QSignalSpy closed(f.installer.get(), &GameInstaller::gameClosed);
        f.installer->StartGame();
        QVERIFY(closed.wait(30000));
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::Ready);
    }

private slots:
    void initTestCase() { f.initOnce(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void failureKeepsTheGame_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("oldGame");
        QTest::addColumn<QString>("notice");
        QTest::newRow("damaged update archive: the old game stays") << "damaged" << true << kUnknown;
        QTest::newRow("disk full during an update: the old game stays, space is told")
            << "disk full" << true << kNoSpace;
        QTest::newRow("damaged archive of a first install: nothing installed") << "damaged" << false << kUnknown;
        QTest::newRow("disk full during a first install: space is told") << "disk full" << false << kNoSpace;
    }

    void failureKeepsTheGame()
    {
#ifdef Q_OS_WIN
        QSKIP("the installed game and the stand-in for 7-Zip are shell scripts");
#endif
        QFETCH(QString, failure);
        QFETCH(bool, oldGame);
        QFETCH(QString, notice);
        if (oldGame)
            installOldGame();
        QByteArray package = archiveOf({{QStringLiteral("game"), "#!/bin/sh\n# version 2\nexit 0\n"},
                                        {QStringLiteral("data/level2.dat"), TestFiles::randomBytes(300000, 2)}});
        QVERIFY(!package.isEmpty());
        if (failure == QLatin1String("damaged"))
            package.chop(package.size() / 3); // listed with its digest as it is
        else
            sevenZipFindsTheDiskFull();
        publishUpdate(package);
        updateAndCheck(oldGame, notice);
    }

    // A real volume that fills: a small file system of the test's own as the
    // install folder, the installed game and the update's package on it, too
    // little room left to unpack the update.
    void fullVolume()
    {
#ifndef Q_OS_LINUX
        QSKIP("a small file system of the test's own is made with Linux mounts");
#else
        if (!g_noPrivateMounts.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no mounts of the test's own: ") + g_noPrivateMounts));
        QVERIFY(QDir().mkpath(install()));
        if (::mount("tmpfs", QFile::encodeName(install()).constData(), "tmpfs", 0, "size=3m") != 0)
            QSKIP(qPrintable(QStringLiteral("mounting a small file system refused: ")
                             + QString::fromLocal8Bit(std::strerror(errno))));
        auto unmount = qScopeGuard([this] { ::umount2(QFile::encodeName(install()).constData(), MNT_DETACH); });
        installOldGame();
        // Random bytes do not pack: the package takes about what it unpacks to,
        // so the package fits and its contents do not fit beside it.
        const QByteArray package = archiveOf({{QStringLiteral("game"), "#!/bin/sh\n# version 2\nexit 0\n"},
                                              {QStringLiteral("data/level2.dat"), TestFiles::randomBytes(2000000, 5)}});
        QVERIFY(!package.isEmpty());
        publishUpdate(package);
        updateAndCheck(true, kNoSpace);
#endif
    }

    // Why a run failed, from its exit code and what it wrote on its error output.
    void causeOfAFailedRun_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<int>("cause");
        const int noSpace = int(ExtractionJob::Cause::NoSpace);
        const int unknown = int(ExtractionJob::Cause::Unknown);
        QTest::newRow("full volume, POSIX words") << 2 << QByteArray("\nSystem ERROR:\nerrno=28 : No space left on device\n")
                                                  << noSpace;
        QTest::newRow("full volume, Windows words") << 2 << QByteArray("ERROR: There is not enough space on the disk.\n")
                                                    << noSpace;
        QTest::newRow("damaged archive") << 2 << QByteArray("ERROR: Data Error : big.bin\n") << unknown;
        QTest::newRow("words of a full volume, but no fatal error") << 1 << QByteArray("No space left on device")
                                                                   << unknown;
        QTest::newRow("a file name that reads like it") << 2 << QByteArray("ERROR: errno=280 : odd\n") << unknown;
        QTest::newRow("nothing said") << 2 << QByteArray() << unknown;
    }

    void causeOfAFailedRun()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, errors);
        QFETCH(int, cause);
        QCOMPARE(int(ExtractionJob::causeOf(exitCode, errors)), cause);
    }
};

int main(int argc, char *argv[])
{
#ifdef Q_OS_LINUX
    // Before any thread starts: mounts made by the test stay in its own view
    // of the file systems and end with it, whatever happens to it.
    if (::unshare(CLONE_NEWNS) != 0)
        g_noPrivateMounts = QString::fromLocal8Bit(std::strerror(errno));
    else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_noPrivateMounts = QString::fromLocal8Bit(std::strerror(errno));
#else
    g_noPrivateMounts = QStringLiteral("not Linux");
#endif
    QCoreApplication app(argc, argv);
    FailedExtractionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_failedextraction.moc"
