/*
 * Builds a launcher folder as an interrupted update would leave it, starts the real launcher
 * program there and checks that the update is either finished or undone. Each data row gives the
 * phase written to the journal and the content both replaced files must end with. The files are
 * written first, the journal is saved next, and the launcher starts last, so it finds a complete
 * picture.
 */
#include "LauncherSandbox.h"
#include "UpdaterFixture.h"

#include "platform/CopyJournal.h"

#include <QtTest>

// Needed for Phase to be used as a column type in the test data.
Q_DECLARE_METATYPE(Platform::CopyJournal::Phase)

namespace {

using Phase = Platform::CopyJournal::Phase;

} // namespace

// The launcher's own start settles an update of its folder that was cut short,
// before anything reads the folder.
class TestLauncherRecovery : public QObject
{
    Q_OBJECT

private slots:
    void startSettlesAnInterruptedUpdate_data();
    void startSettlesAnInterruptedUpdate();
};

void TestLauncherRecovery::startSettlesAnInterruptedUpdate_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QByteArray>("expected");

    // Only a committing update goes forward. In the other two phases the old files must come back
    // and the added file must go.
    QTest::newRow("an update cut short while committing is finished") << Phase::Committing << QByteArray("new");
    QTest::newRow("an update cut short while staging is undone") << Phase::Staging << QByteArray("old");
    QTest::newRow("an update cut short while rolling back is undone") << Phase::RollingBack << QByteArray("old");
}

void TestLauncherRecovery::startSettlesAnInterruptedUpdate()
{
    QFETCH(Phase, phase);
    QFETCH(QByteArray, expected);

    LauncherSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(sandbox.installProgram("ZarvekLauncher"));
    const QString dir = sandbox.dir();
    const QString staged = Platform::CopyJournal::stagedSuffix();
    const QString backup = Platform::CopyJournal::backupSuffix();

    // Two files replaced and one added: the first already renamed (its old
    // content kept as the backup), the others still staged.
    Platform::CopyJournal journal(dir);
    // The journal lists relative paths, while the package and the extract folder are given in
    // full.
    journal.phase = phase;
    journal.packagePath = dir + "/release.zip";
    journal.extractDir = dir + "/" + Platform::CopyJournal::newExtractFolderName();
    journal.replacedFiles = QStringList{"a.txt", "lib/b.txt"};
    journal.addedFiles = QStringList{"new/c.txt"};
    journal.createdFolders = QStringList{"new"};
    // While staging nothing has been renamed yet, so a.txt still has its old content and no
    // backup. Committing and rolling back start from the same files on disk, and only the phase
    // tells them apart.
    if (phase == Phase::Staging) {
        LauncherFolder::writeFile(dir + "/a.txt", "old");
    } else {
        LauncherFolder::writeFile(dir + "/a.txt", "new");
        LauncherFolder::writeFile(dir + "/a.txt" + backup, "old");
    }
    LauncherFolder::writeFile(dir + "/lib/b.txt", "old");
    LauncherFolder::writeFile(dir + "/lib/b.txt" + staged, "new");
    // A backup being copied under its passing name when the update was cut.
    LauncherFolder::writeFile(dir + "/lib/b.txt" + backup + ".part", "ol");
    LauncherFolder::writeFile(dir + "/new/c.txt" + staged, "new");
    LauncherFolder::writeFile(journal.packagePath, "the package");
    LauncherFolder::writeFile(journal.extractDir + "/a.txt", "unpacked");
    QVERIFY(journal.save());

    QProcess launcher;
    launcher.setProcessEnvironment(sandbox.environment());
    launcher.setWorkingDirectory(dir);
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.start(sandbox.filePath(Platform::executableName("ZarvekLauncher")), QStringList());
    QVERIFY(launcher.waitForStarted(10000));
    // Ends as soon as the journal is gone, or early if the launcher exits by itself. The checks
    // below rely on the journal being removed only after the rest is settled, because the launcher
    // is killed right away.
    QTRY_VERIFY_WITH_TIMEOUT(!journal.exists() || launcher.state() == QProcess::NotRunning, 30000);
    launcher.kill();
    launcher.waitForFinished(10000);

    // Tells a settled update from a launcher that ended without touching the journal.
    QVERIFY(!journal.exists());
    QCOMPARE(LauncherFolder::readFile(dir + "/a.txt"), expected);
    QCOMPARE(LauncherFolder::readFile(dir + "/lib/b.txt"), expected);
    // When undone, the added file and the folder created for it must both vanish. When finished,
    // c.txt must have taken the place of its staged copy.
    QCOMPARE(QFile::exists(dir + "/new/c.txt"), expected == "new");
    QCOMPARE(QFile::exists(dir + "/new"), expected == "new");
    // Holds for every row: whichever way the update is settled, no staged file, backup, partial
    // backup, package or extract folder may stay.
    for (const QString &leftover : {dir + "/a.txt" + backup, dir + "/lib/b.txt" + staged,
                                    dir + "/lib/b.txt" + backup + ".part", dir + "/new/c.txt" + staged,
                                    journal.packagePath, journal.extractDir})
        QVERIFY2(!QFile::exists(leftover), qPrintable(leftover));
}

// The test itself needs no GUI application, as the launcher runs in its own process.
QTEST_GUILESS_MAIN(TestLauncherRecovery)
#include "tst_launcherrecovery.moc"
