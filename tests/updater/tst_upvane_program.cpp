/*
 * Starts the built updater as a separate process and judges it from outside, by its exit code, its
 * log, the requests the server saw, what the started launcher recorded and snapshots of the
 * folder. Before each row init() lays out a new folder and server; the test then adds package and
 * version document, takes a snapshot, calls startUpdater() and waits for the end, and cleanup()
 * takes everything down. Three groups of rows cover a run with a right or wrong digest, runs that
 * fail and hand back to the old launcher, and command lines that are accepted or refused.
 */
#include "AdoptedProcesses.h"
#include "TestHttpServer.h"
#include "UpdaterFixture.h"

#include "platform/Paths.h"

#include <QtTest>

namespace {

const QString kZip = QStringLiteral("ZarvekLauncher_v12.zip");

} // namespace

// The built updater program, run as the launcher runs it: copied to
// "Upvane_temp" in a launcher folder and started with four arguments.
class TestUpvaneProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around each data row, not once per test function, so what
    // one row leaves in its folder or server cannot reach the next.
    void init();
    void cleanup();
    void updatesTheLauncherAndEnds_data();
    void updatesTheLauncherAndEnds();
    void refusalsRestartTheLauncherAndEnd_data();
    void refusalsRestartTheLauncherAndEnd();
    void takesOnlyItsOwnFolderAndLauncher_data();
    void takesOnlyItsOwnFolderAndLauncher();

private:
    void startUpdater(const QStringList &arguments);
    QStringList logLines() const;
    QString expanded(QString text) const;
    QString logPath() const { return m_folder->path("zarvekUpdater.log"); }

    // These three live for one row. The updater runs from inside the folder, so it has to be gone
    // before the folder is.
    std::unique_ptr<LauncherFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QProcess> m_updater;
};

void TestUpvaneProgram::initTestCase()
{
#ifdef Q_OS_LINUX
    // Done once, before the first updater starts: a program that outlives its updater is then
    // handed to this process, which is what lets the refused rows wait on
    // AdoptedProcesses::running().
    QVERIFY(AdoptedProcesses::adopt());
#endif
}

void TestUpvaneProgram::init()
{
    m_folder = std::make_unique<LauncherFolder>();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    // The running program is called Upvane_temp while the package brings a file called Upvane, so
    // the update can replace the updater without touching the copy that runs. QFile::copy does not
    // overwrite, so it needs the folder newly made above.
    const QString built = QDir(TestPaths::binDir()).filePath(Platform::executableName("Upvane"));
    QVERIFY(QFile::copy(built, m_folder->path(Platform::executableName("Upvane_temp"))));
    m_folder->installLauncher();
    // A log of an earlier run, which the new run must not continue.
    LauncherFolder::writeFile(logPath(), "an earlier run\n");
}

void TestUpvaneProgram::cleanup()
{
    // After a passed row the updater has already ended. A row that failed midway may leave it
    // running, and one that failed before startUpdater(), for instance at making the link, leaves
    // the pointer null.
    if (m_updater && m_updater->state() != QProcess::NotRunning) {
        m_updater->kill();
        m_updater->waitForFinished(10000);
    }
    m_updater.reset();
    m_server.reset();
    m_folder.reset();
}

void TestUpvaneProgram::startUpdater(const QStringList &arguments)
{
    m_updater = std::make_unique<QProcess>();
    // The updater's output goes straight to the test's own, so there is no pipe to read and its
    // messages appear beside the failure they explain.
    m_updater->setProcessChannelMode(QProcess::ForwardedChannels);
    // A runtime folder of its own: Qt's fallback would land in TMPDIR and read as a leftover.
    m_updater->setProcessEnvironment(m_folder->updaterEnvironment());
    // As the launcher leaves it: its own folder is the working folder.
    m_updater->setWorkingDirectory(m_folder->dir());
    // The list holds the arguments alone, since QProcess passes the program itself; this is why
    // callers drop the first entry of args() with mid(1).
    m_updater->start(m_folder->path(Platform::executableName("Upvane_temp")), arguments);
    QVERIFY(m_updater->waitForStarted(10000));
}

QStringList TestUpvaneProgram::logLines() const
{
    return LauncherFolder::readLines(logPath(), true);
}

void TestUpvaneProgram::updatesTheLauncherAndEnds_data()
{
    QTest::addColumn<bool>("digestMatches");
    // The marker tells which launcher ran: the packaged script records "new launcher", the one
    // installed beforehand "old launcher". The argument is the last value it was started with, the
    // document's packageVersion after success and -1 after failure.
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("argument");

    QTest::newRow("a good release is installed and the new launcher started with its version")
        << true << "new launcher" << "12";
    QTest::newRow("a release with a wrong digest leaves the old launcher, started with -1")
        << false << "old launcher" << "-1";
}

void TestUpvaneProgram::updatesTheLauncherAndEnds()
{
    // Both rows share the whole setup and differ only in the digest the document states, so a
    // different outcome can come only from the digest.
    QFETCH(bool, digestMatches);
    QFETCH(QString, marker);
    QFETCH(QString, argument);

    m_folder->linkSevenZip();
    // The package carries a configure.dll too. The player's file must survive in both rows,
    // whereas Upvane below must be replaced when the update succeeds.
    LauncherFolder::writeFile(m_folder->path("configure.dll"), "player settings");
    LauncherFolder::writeFile(m_folder->path("Upvane"), "old updater");
    // Built beside the launcher's folder, not in it, so that a package found in the folder
    // afterwards could only be the updater's own download.
    const QString built = m_folder->root() + "/" + kZip;
    // Written without execute modes, as an archive made on Windows carries none.
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                                  {"Upvane", "new updater"},
                                  {"configure.dll", "package default"},
                                  {"translations/en/launcher.qm", "new translation"}});
    // The name in the document is resolved against the base as a relative address, so it replaces
    // the last segment: "/cdn/launcher" with the package name gives "/cdn/" and that name. The
    // version document, in contrast, lies below the whole base.
    m_server->setFile("/cdn/" + kZip, built); // the base has no final slash
    // Thirty-two hex digits have the form of an MD5, so this row fails on the comparison and not
    // on a malformed value.
    const QString md5 = digestMatches ? LauncherFolder::md5Of(built) : QString(32, QLatin1Char('f'));
    // The version is a JSON string here and a number in the refusals test. The fileSize is the
    // archive's true size in both rows, so it cannot be what makes the second one fail.
    m_server->setJson("/cdn/launcher/version/version.json",
                      "{\"packageVersion\":\"12\",\"launcher_name\":\"" + kZip.toUtf8() + "\",\"md5\":\""
                          + md5.toUtf8() + "\",\"fileSize\":" + QByteArray::number(QFileInfo(built).size()) + "}");
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    startUpdater(m_folder->args("11", m_server->url("/cdn/launcher")).mid(1));

    QVERIFY(m_updater->waitForFinished(60000));
    QCOMPARE(m_updater->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_updater->exitCode(), 0);
    // Polled, because the updater does not wait for the launcher it starts: the script may record
    // its arguments only after the updater has ended.
    QTRY_COMPARE_WITH_TIMEOUT(m_folder->started(), (QStringList{marker, "1", argument}), 15000);
    QCOMPARE(LauncherFolder::readFile(m_folder->path("configure.dll")), QByteArray("player settings"));
    QVERIFY(!QFile::exists(m_folder->path(kZip)));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());

    const QStringList log = logLines();
    QVERIFY(!log.contains("an earlier run"));
    // The log opens with the program and its four arguments, one to a line and each in quotes, so
    // version 11 reads "11" with the quotes included.
    QCOMPARE(log.mid(0, 5), (QStringList{'"' + m_folder->path("Upvane_temp") + '"', "\"11\"",
                                         '"' + m_server->url("/cdn/launcher") + '"', '"' + m_folder->dir() + '"',
                                         '"' + m_folder->exePath() + '"'}));
    QCOMPARE(log.mid(log.size() - 2), (QStringList{digestMatches ? "更新完成" : "更新失败",
                                                   "exePath :  \"" + m_folder->exePath() + '"'}));

    if (digestMatches) {
        QVERIFY(log.contains("解压缩完成"));
        QCOMPARE(LauncherFolder::readFile(m_folder->path("Upvane")), QByteArray("new updater"));
        // The archive carries no execute modes, so the updater has to set them itself; without
        // that the new Upvane could not be started for the next update.
        QVERIFY(QFileInfo(m_folder->path("Upvane")).isExecutable());
        QCOMPARE(LauncherFolder::readFile(m_folder->path("translations/en/launcher.qm")),
                 QByteArray("new translation"));
    } else {
        QVERIFY(!log.filter(QRegularExpression("^Download failed: ")).isEmpty());
        // The log is rewritten by each run and is left out on both sides. Everything else must
        // match the earlier snapshot in path and content, so a stray file fails the row as surely
        // as a changed one.
        QMap<QString, QByteArray> after = m_folder->snapshot();
        after.remove("zarvekUpdater.log");
        QMap<QString, QByteArray> expected = before;
        expected.remove("zarvekUpdater.log");
        QCOMPARE(after, expected);
    }
}

void TestUpvaneProgram::refusalsRestartTheLauncherAndEnd_data()
{
    // The cause selects what the test leaves out or spoils; logLine is only the beginning of the
    // line expected in the log.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("an empty content-server address restarts the launcher with -1")
        << "empty address" << "launcherCdnUrl is null or empty";
    QTest::newRow("a document without digest restarts the launcher with -1") << "no digest" << "error: ";
    QTest::newRow("a missing 7-Zip restarts the launcher with -1") << "no 7-Zip" << "解压的7z.exe不存在：";
}

void TestUpvaneProgram::refusalsRestartTheLauncherAndEnd()
{
    QFETCH(QString, cause);
    QFETCH(QString, logLine);

    // No row here calls linkSevenZip(), so "no 7-Zip" needs no branch of its own. The other two
    // rows must log their own cause although 7-Zip is missing for them as well.
    const QString built = m_folder->root() + "/" + kZip;
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")}});
    m_server->setFile("/" + kZip, built); // the base has no final slash
    const QByteArray digest = cause == "no digest" ? QByteArray() : LauncherFolder::md5Of(built).toUtf8();
    m_server->setJson("/cdn/version/version.json",
                      "{\"packageVersion\":12,\"launcher_name\":\"" + kZip.toUtf8() + "\",\"md5\":\"" + digest + "\"}");

    QStringList arguments = m_folder->args("11", m_server->url("/cdn")).mid(1);
    // With the program dropped, index 0 is the version and index 1 the content server. Clearing
    // the text keeps the count at four, so this is a failed update that exits with 0, not a
    // refused command line that exits with 2.
    if (cause == "empty address")
        arguments[1].clear();
    const QMap<QString, QByteArray> before = m_folder->snapshot();
    startUpdater(arguments);

    // The launcher had ended: it is started again, and the updater's window goes with the updater.
    QVERIFY(m_updater->waitForFinished(60000));
    QCOMPARE(m_updater->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_updater->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_folder->started(), (QStringList{"old launcher", "1", "-1"}), 15000);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    QMap<QString, QByteArray> after = m_folder->snapshot();
    after.remove("zarvekUpdater.log");
    QMap<QString, QByteArray> expected = before;
    expected.remove("zarvekUpdater.log");
    QCOMPARE(after, expected);
    const QStringList log = logLines();
    // The text is escaped because it is no pattern: the dot in "7z.exe" must match only a dot. The
    // anchor fixes the start of the line and leaves its end open for details such as a path.
    QVERIFY2(!log.filter(QRegularExpression("^" + QRegularExpression::escape(logLine))).isEmpty(),
             qPrintable(log.join('\n')));
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"更新失败", "exePath :  \"" + m_folder->exePath() + '"'}));
}

// Placeholders of the argument rows: {own} the folder the updater runs from,
// {other} a folder beside it that holds a launcher, {link} a link to {own},
// {exe} the programs' suffix, {cdn} the content server; upper case for the
// same in upper case.
QString TestUpvaneProgram::expanded(QString text) const
{
    // Matching is case-sensitive, which keeps {own} and {OWN} apart. For example
    // "{link}/ZarvekLauncher{exe}" becomes the root, "/link/ZarvekLauncher" and the platform's
    // suffix.
    text.replace("{root}", m_folder->root());
    text.replace("{own}", m_folder->dir());
    text.replace("{OWN}", m_folder->dir().toUpper());
    text.replace("{other}", m_folder->root() + "/other");
    text.replace("{link}", m_folder->root() + "/link");
    text.replace("{exe}", Platform::executableSuffix());
    text.replace("{EXE}", Platform::executableSuffix().toUpper());
    text.replace("{cdn}", m_server->url("/cdn"));
    return text;
}

// Qt Test calls this before init() has made the folder and server for the first row, so neither
// their paths nor the server's address exist yet. The rows therefore hold placeholders, which the
// test expands once it runs.
void TestUpvaneProgram::takesOnlyItsOwnFolderAndLauncher_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("accepted");

    const QString cdn = "{cdn}";
    const QString ownLauncher = "{own}/ZarvekLauncher{exe}";
    const bool caseIgnored = Platform::fileNameCase() == Qt::CaseInsensitive;

    QTest::newRow("its own folder and the launcher in it, as the launcher hands them over, are taken")
        << QStringList{"11", cdn, "{own}", ownLauncher} << true;
    QTest::newRow("its own folder with a final slash is taken")
        << QStringList{"11", cdn, "{own}/", ownLauncher} << true;
    // The text differs from {own} but leads to the same folder, so comparing the plain strings
    // would wrongly refuse it.
    QTest::newRow("its own folder reached through dot-dot is taken")
        << QStringList{"11", cdn, "{root}/tmp/../Zarvek Launcher", "{root}/tmp/../Zarvek Launcher/ZarvekLauncher{exe}"}
        << true;
#ifndef Q_OS_WIN // QFile::link makes a shortcut there, not a link
    QTest::newRow("its own folder through a link to it is taken")
        << QStringList{"11", cdn, "{link}", "{link}/ZarvekLauncher{exe}"} << true;
#endif
    QTest::newRow("its own folder in upper case is taken only where names ignore case")
        << QStringList{"11", cdn, "{OWN}", ownLauncher} << caseIgnored;
    QTest::newRow("the launcher's name in upper case is taken only where names ignore case")
        << QStringList{"11", cdn, "{own}", "{own}/ZARVEKLAUNCHER{EXE}"} << caseIgnored;

    QTest::newRow("no argument is refused") << QStringList{} << false;
    QTest::newRow("three arguments are refused") << QStringList{"11", cdn, "{own}"} << false;
    QTest::newRow("five arguments are refused") << QStringList{"11", cdn, "{own}", ownLauncher, "extra"} << false;
    // Folder and launcher agree with each other here, so checking only that the launcher lies in
    // the given folder would let this row through. The next two rows each pair one right value
    // with one wrong one, so that both are tested alone.
    QTest::newRow("another folder holding a launcher is refused")
        << QStringList{"11", cdn, "{other}", "{other}/ZarvekLauncher{exe}"} << false;
    QTest::newRow("another folder with its own launcher is refused")
        << QStringList{"11", cdn, "{other}", ownLauncher} << false;
    QTest::newRow("a launcher elsewhere with its own folder is refused")
        << QStringList{"11", cdn, "{own}", "{other}/ZarvekLauncher{exe}"} << false;
    // This row and the next hold paths that contain, or are contained in, the right one; a check
    // that only compares how the paths begin would take one of them.
    QTest::newRow("the folder above its own is refused") << QStringList{"11", cdn, "{root}", ownLauncher} << false;
    QTest::newRow("a folder inside its own is refused")
        << QStringList{"11", cdn, "{own}/lib", "{own}/lib/ZarvekLauncher{exe}"} << false;
    QTest::newRow("another program in its own folder is refused")
        << QStringList{"11", cdn, "{own}", "{own}/7z{exe}"} << false;
    // startUpdater() makes the launcher's folder the working folder, so "." does name the right
    // place and is refused purely for being relative.
    QTest::newRow("a relative folder is refused, even the working folder")
        << QStringList{"11", cdn, ".", ownLauncher} << false;
    QTest::newRow("a relative launcher path is refused, even in the working folder")
        << QStringList{"11", cdn, "{own}", "ZarvekLauncher{exe}"} << false;
    QTest::newRow("an empty folder is refused") << QStringList{"11", cdn, "", ownLauncher} << false;
    QTest::newRow("an empty launcher path is refused") << QStringList{"11", cdn, "{own}", ""} << false;
}

void TestUpvaneProgram::takesOnlyItsOwnFolderAndLauncher()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, accepted);

    // Every program a row names is one that records being started.
    const auto installRecorder = [this](const QString &path) {
        LauncherFolder::writeFile(path, m_folder->launcherScript("other program"));
        // A written file is not executable. Without this mode a wrongly chosen program could not
        // start, and the refused rows would pass without proving anything.
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
    };
    installRecorder(expanded("{other}/ZarvekLauncher{exe}"));
    installRecorder(expanded("{own}/lib/ZarvekLauncher{exe}"));
    installRecorder(expanded("{own}/7z{exe}"));
    installRecorder(expanded("{root}/ZarvekLauncher{exe}"));
    // Where names ignore case this path is the real launcher, and writing the recorder would
    // overwrite the "old launcher" that the accepted rows expect.
    if (Platform::fileNameCase() == Qt::CaseSensitive)
        installRecorder(expanded("{own}/ZARVEKLAUNCHER{EXE}"));
#ifndef Q_OS_WIN
    QVERIFY(QFile::link(m_folder->dir(), expanded("{link}")));
#endif
    // Taken, the updater asks for the version document and, finding no package, restarts the launcher.
    m_server->setJson("/cdn/version/version.json", "{}");
    for (QString &argument : arguments)
        argument = expanded(argument);
    // Taken after the recorders are in place, so that they count as part of the folder and not as
    // changes made by the updater.
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    startUpdater(arguments);
    QVERIFY(m_updater->waitForFinished(60000));
    QCOMPARE(m_updater->exitStatus(), QProcess::NormalExit);

    const QStringList log = logLines();
    QVERIFY(!log.contains("an earlier run"));
    if (accepted) {
        QCOMPARE(m_updater->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_folder->started(), (QStringList{"old launcher", "1", "-1"}), 15000);
        // The one request is for the version document; an empty document names no package, so
        // nothing further is fetched.
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(log.filter(QRegularExpression("^arguments refused: ")).isEmpty());
        return;
    }
    // Refused before anything began: no window, no request, no program, no
    // change, and an exit code of its own (2, a refused command line), apart
    // from a run that ended (0) and from a crash.
    QCOMPARE(m_updater->exitCode(), 2);
    QVERIFY2(!log.isEmpty() && log.last().startsWith("arguments refused: "), qPrintable(log.join('\n')));
    // With three arguments that makes five lines, and with none it makes two. An extra line would
    // mean the updater had gone on past the refusal.
    QCOMPARE(log.size(), arguments.size() + 2); // the program, its arguments and why
    QVERIFY(m_server->requests().isEmpty());
    // A program the updater started on its way out is handed to this test:
    // once none runs, one started has recorded itself.
    QTRY_VERIFY_WITH_TIMEOUT(AdoptedProcesses::running().isEmpty(), 15000);
    QVERIFY(m_folder->started().isEmpty());
    QMap<QString, QByteArray> after = m_folder->snapshot();
    after.remove("zarvekUpdater.log");
    QMap<QString, QByteArray> expected = before;
    expected.remove("zarvekUpdater.log");
    QCOMPARE(after, expected);
}

QTEST_GUILESS_MAIN(TestUpvaneProgram)
#include "tst_upvane_program.moc"
