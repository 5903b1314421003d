#include "InstallerFixture.h"
#include "TestFiles.h"

using namespace Zarvek;
using InstallerTest::Fixture;

namespace {

QString builtGame()
{
    // The platform's executable suffix matters only for finding the built program; installGame
    // gives the copy whatever name the test asks for.
    return QDir(TestPaths::binDir()).filePath(Platform::executableName(QStringLiteral("QuarloGame")));
}

// Reads the first argument of each recorded signal, in the order of emission, so a test can
// compare the whole series and not just the final status.
QList<GameStatus> statusesOf(const QSignalSpy &spy)
{
    QList<GameStatus> statuses;
    for (const QList<QVariant> &args : spy)
        statuses.append(args.value(0).value<GameStatus>());
    return statuses;
}

} // namespace

class GameStartTest : public QObject
{
    Q_OBJECT

    Fixture f;
    // Lives as long as the test object, so files in it outlast a single row; init removes the old
    // record for that reason.
    QTemporaryDir m_records;

    // Installs the stand-in game as name inside the game folder of install.
    QString installGame(const QString &install, const QString &name)
    {
        // QFile::copy does not overwrite, so a copy already at the target is removed first. An
        // empty result means the copy failed.
        const QString target = QDir(install).filePath(kGameDirName + QLatin1Char('/') + name);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(builtGame(), target))
            return QString();
        return target;
    }

private slots:
    void initTestCase() { f.initOnce(); }
    // Runs before every data row. The exit code and hold file are cleared here because only some
    // tests set them, and a leftover value would change how the next game behaves.
    void init()
    {
        f.setUp();
        qunsetenv("ZARVEK_GAME_EXIT_CODE");
        qunsetenv("ZARVEK_GAME_HOLD_FILE");
        qputenv("ZARVEK_GAME_RECORD", m_records.filePath(QStringLiteral("record.txt")).toUtf8());
        // A record left by an earlier row could satisfy the comparison even if this row's game
        // never ran.
        QFile::remove(m_records.filePath(QStringLiteral("record.txt")));
    }
    void cleanup()
    {
        f.tearDown();
        qunsetenv("ZARVEK_GAME_EXIT_CODE");
        qunsetenv("ZARVEK_GAME_RECORD");
    }

    // Only exit code 0 counts as a normal end. Exit code 1 and a crash lead to the same outcome:
    // an error report and no gameClosed.
    void gameRunsAndEnds_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<bool>("upperCaseDigest");
        QTest::addColumn<bool>("closedNormally");

        QTest::newRow("exit 0") << "install" << QByteArray("0") << false << true;
        // The digest is stored in capitals, so the match with the computed one must ignore case.
        QTest::newRow("exit 0, digest in capitals, blanks in the path") << "my games" << QByteArray("0") << true << true;
#ifndef Q_OS_WIN
        // A command line built as one text would split this path apart.
        QTest::newRow("quotes and blanks in the path") << "my \"best\" games" << QByteArray("0") << false << true;
        QTest::newRow("a path that looks like switches") << "-x \"\"\" -y" << QByteArray("0") << false << true;
#endif
        QTest::newRow("exit 1") << "install" << QByteArray("1") << false << false;
        QTest::newRow("crash") << "install" << QByteArray("crash") << false << false;
    }

    void gameRunsAndEnds()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, exitCode);
        QFETCH(bool, upperCaseDigest);
        QFETCH(bool, closedNormally);

        const QString install = f.installPath(folder);
        const QString game = installGame(install, QStringLiteral("QuarloGame"));
        QVERIFY(!game.isEmpty());
        // A second file beside the game, with another digest, shows that the search picks the
        // matching file and not simply whatever lies in the folder.
        QVERIFY(InstallerTest::writeFile(QDir(install).filePath(kGameDirName + QStringLiteral("/readme.txt")), "x"));
        const QByteArray md5 = TestFiles::md5OfFile(game);
        f.store->SetValue(kGameInstallDir, install);
        f.store->SetValue(kGameExeMd5, QString::fromLatin1(upperCaseDigest ? md5.toUpper() : md5));
        const QString hold = m_records.filePath(QStringLiteral("hold"));
        // The hold file must exist before the game starts. Without it the game could end before
        // the polling below ever sees Playing.
        QVERIFY(InstallerTest::writeFile(hold, "hold"));
        qputenv("ZARVEK_GAME_HOLD_FILE", hold.toUtf8());
        qputenv("ZARVEK_GAME_EXIT_CODE", exitCode);

        QSignalSpy statuses(f.installer.get(), &GameInstaller::gameStatusChange);
        QSignalSpy started(f.installer.get(), &GameInstaller::gameStarted);
        QSignalSpy closed(f.installer.get(), &GameInstaller::gameClosed);
        f.installer->StartGame();
        QTRY_COMPARE(f.installer->GetGameStatus(), GameStatus::Playing);
        QCOMPARE(started.count(), 1);
        // Removing the file lets the game go on to its end, with the exit code chosen by the row.
        QFile::remove(hold);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->GetGameStatus(), GameStatus::Ready, 30000);

        // The full series is compared, so a repeated or an additional status between Playing and
        // Ready fails the test.
        QCOMPARE(statusesOf(statuses), (QList<GameStatus>{GameStatus::Playing, GameStatus::Ready}));
        QCOMPARE(closed.count(), closedNormally ? 1 : 0);
        const auto reports = f.errorReports();
        QCOMPARE(reports.size(), closedNormally ? 0 : 1);
        if (!closedNormally) {
            QCOMPARE(reports[0].step, 200);
            QCOMPARE(reports[0].code, 21);
        }
        // The game got exactly one argument and ran in its folder.
        const QStringList record = QString::fromUtf8(InstallerTest::readFile(m_records.filePath(QStringLiteral("record.txt"))))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(record, (QStringList{QStringLiteral("cwd=") + QDir(install).absoluteFilePath(kGameDirName),
                                      QStringLiteral("arg=-single-instance")}));
        // Polled, because the report of step 200 may reach the server after the status has already
        // changed.
        QTRY_COMPARE(f.stepReports().count(200), 1);
        // The QProcess is a child of the installer. It has to disappear after the run, or every
        // start would leave one more behind.
        QTRY_VERIFY(f.installer->findChildren<QProcess *>().isEmpty());
    }

    void gameNotFound_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("other digest") << "other digest";
#ifndef Q_OS_WIN
        QTest::newRow("not executable") << "not executable";
#endif
        // This row matches neither condition in the test body: the game is installed, but no
        // digest is stored to recognise it by.
        QTest::newRow("no digest stored") << "no digest";
        QTest::newRow("empty game folder") << "empty folder";
    }

    void gameNotFound()
    {
        QFETCH(QString, setup);
        const QString install = f.installPath(QStringLiteral("install"));
        f.store->SetValue(kGameInstallDir, install);
        if (setup == QLatin1String("empty folder")) {
            QDir().mkpath(QDir(install).filePath(kGameDirName));
            f.store->SetValue(kGameExeMd5, QStringLiteral("0123456789abcdef0123456789abcdef"));
        } else {
            const QString game = installGame(install, QStringLiteral("QuarloGame"));
            const QByteArray md5 = TestFiles::md5OfFile(game);
            if (setup == QLatin1String("other digest"))
                f.store->SetValue(kGameExeMd5, QStringLiteral("0123456789abcdef0123456789abcdef"));
            if (setup == QLatin1String("not executable")) {
                f.store->SetValue(kGameExeMd5, QString::fromLatin1(md5));
                // The digest matches here, so the missing execute permission is the only thing
                // that rules the file out.
                QFile::setPermissions(game, QFile::ReadOwner | QFile::WriteOwner);
            }
        }
        // Starting from Ready makes the NotInstalled expected below a real change and not the
        // status a new installer begins with.
        f.installer->SetGameStatus(GameStatus::Ready);

        f.installer->StartGame();
        QTRY_COMPARE(f.installer->GetGameStatus(), GameStatus::NotInstalled);
        const auto reports = f.errorReports();
        // A game that is not found gives code 29 and a notice for the player, unlike code 21 for a
        // game that was found but failed.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].step, 200);
        QCOMPARE(reports[0].code, 29);
        QCOMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices()[0].text, QStringLiteral("游戏不完整，请卸载并重新下载安装游戏！"));
        QVERIFY(f.installer->findChildren<QProcess *>().isEmpty());
    }

    // With no game folder present, the game is found directly in the install folder and also runs
    // there. The newline in the expected prefix keeps a longer path from passing as this one.
    void searchesTheInstallFolderWithoutGameFolder()
    {
        const QString install = f.installPath(QStringLiteral("install"));
        QDir().mkpath(install);
        const QString game = QDir(install).filePath(QStringLiteral("QuarloGame"));
        QVERIFY(QFile::copy(builtGame(), game));
        f.store->SetValue(kGameInstallDir, install);
        f.store->SetValue(kGameExeMd5, QString::fromLatin1(TestFiles::md5OfFile(game)));
        QSignalSpy closed(f.installer.get(), &GameInstaller::gameClosed);
        f.installer->StartGame();
        // The wait counts only signals that arrive after it begins, so StartGame has to return
        // before the game ends.
        QVERIFY(closed.wait(30000));
        QVERIFY(InstallerTest::readFile(m_records.filePath(QStringLiteral("record.txt")))
                    .startsWith("cwd=" + QDir(install).absolutePath().toUtf8() + "\n"));
    }

    void gameThatCannotStart()
    {
#ifdef Q_OS_WIN
        QSKIP("relies on POSIX execute modes");
#endif
        // Executable and matching, but no program the system can run.
        const QString install = f.installPath(QStringLiteral("install"));
        // The name differs from the other tests' QuarloGame, so the file is found through its
        // digest.
        const QString game = QDir(install).filePath(kGameDirName + QStringLiteral("/broken"));
        QVERIFY(InstallerTest::writeFile(game, QByteArray(64, '\x01')));
        QFile::setPermissions(game, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        f.store->SetValue(kGameInstallDir, install);
        f.store->SetValue(kGameExeMd5, QString::fromLatin1(TestFiles::md5OfFile(game)));
        f.installer->SetGameStatus(GameStatus::Ready);

        QSignalSpy started(f.installer.get(), &GameInstaller::gameStarted);
        f.installer->StartGame();
        QTRY_COMPARE(f.errorReports().size(), 1);
        QCOMPARE(f.errorReports()[0].step, 200);
        // A failed start shares step 200 and code 21 with a bad exit. The difference is that
        // gameStarted is not sent and the status stays Ready, without passing through Playing.
        QCOMPARE(f.errorReports()[0].code, 21);
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::Ready);
        QCOMPARE(started.count(), 0);
        QTRY_VERIFY(f.installer->findChildren<QProcess *>().isEmpty());
        QTRY_COMPARE(f.stepReports().count(200), 1);
    }
};

QTEST_GUILESS_MAIN(GameStartTest)
#include "tst_gamestart.moc"
