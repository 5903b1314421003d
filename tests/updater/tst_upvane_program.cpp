#include "TestHttpServer.h"
#include "UpdaterFixture.h"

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
    void init();
    void cleanup();
    void updatesTheLauncherAndEnds_data();
    void updatesTheLauncherAndEnds();
    void staysOpenWhereItCannotBegin_data();
    void staysOpenWhereItCannotBegin();

private:
    void startUpdater(const QStringList &arguments);
    QStringList logLines() const;
    QString logPath() const { return m_folder->path("zarvekUpdater.log"); }

    std::unique_ptr<LauncherFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QProcess> m_updater;
};

void TestUpvaneProgram::init()
{
    m_folder = std::make_unique<LauncherFolder>();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    const QString built = QDir(TestPaths::binDir()).filePath(Platform::executableName("Upvane"));
    QVERIFY(QFile::copy(built, m_folder->path(Platform::executableName("Upvane_temp"))));
    m_folder->installLauncher();
    // A log of an earlier run, which the new run must not continue.
    LauncherFolder::writeFile(logPath(), "an earlier run\n");
}

void TestUpvaneProgram::cleanup()
{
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
    m_updater->setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", m_folder->tempDir());
    // Qt's fallback runtime folder would land in TMPDIR and read as a leftover.
    const QString runtimeDir = m_folder->root() + "/runtime";
    QDir().mkpath(runtimeDir);
    QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtimeDir);
    m_updater->setProcessEnvironment(environment);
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
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("argument");

    QTest::newRow("a good release is installed and the new launcher started with its version")
        << true << "new launcher" << "12";
    QTest::newRow("a release with a wrong digest leaves the old launcher, started with -1")
        << false << "old launcher" << "-1";
}

void TestUpvaneProgram::updatesTheLauncherAndEnds()
{
    QFETCH(bool, digestMatches);
    QFETCH(QString, marker);
    QFETCH(QString, argument);

    m_folder->linkSevenZip();
    LauncherFolder::writeFile(m_folder->path("configure.dll"), "player settings");
    LauncherFolder::writeFile(m_folder->path("Upvane"), "old updater");
    const QString built = m_folder->root() + "/" + kZip;
    // Written without execute modes, as an archive made on Windows carries none.
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                                  {"Upvane", "new updater"},
                                  {"configure.dll", "package default"},
                                  {"translations/en/launcher.qm", "new translation"}});
    m_server->setFile("/cdn/" + kZip, built); // the base has no final slash
    const QString md5 = digestMatches ? LauncherFolder::md5Of(built) : QString(32, QLatin1Char('f'));
    m_server->setJson("/cdn/launcher/version/version.json",
                      "{\"packageVersion\":\"12\",\"launcher_name\":\"" + kZip.toUtf8() + "\",\"md5\":\""
                          + md5.toUtf8() + "\",\"fileSize\":" + QByteArray::number(QFileInfo(built).size()) + "}");
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    startUpdater(m_folder->args("11", m_server->url("/cdn/launcher")).mid(1));

    QVERIFY(m_updater->waitForFinished(60000));
    QCOMPARE(m_updater->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_updater->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_folder->started(), (QStringList{marker, "1", argument}), 15000);
    QCOMPARE(LauncherFolder::readFile(m_folder->path("configure.dll")), QByteArray("player settings"));
    QVERIFY(!QFile::exists(m_folder->path(kZip)));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());

    const QStringList log = logLines();
    QVERIFY(!log.contains("an earlier run"));
    QCOMPARE(log.mid(0, 5), (QStringList{'"' + m_folder->path("Upvane_temp") + '"', "\"11\"",
                                         '"' + m_server->url("/cdn/launcher") + '"', '"' + m_folder->dir() + '"',
                                         '"' + m_folder->exePath() + '"'}));
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"更新完成", "exePath :  \"" + m_folder->exePath() + '"'}));

    if (digestMatches) {
        QVERIFY(log.contains("解压缩完成"));
        QCOMPARE(LauncherFolder::readFile(m_folder->path("Upvane")), QByteArray("new updater"));
        QVERIFY(QFileInfo(m_folder->path("Upvane")).isExecutable());
        QCOMPARE(LauncherFolder::readFile(m_folder->path("translations/en/launcher.qm")),
                 QByteArray("new translation"));
    } else {
        QVERIFY(!log.filter(QRegularExpression("^Download failed: ")).isEmpty());
        QMap<QString, QByteArray> after = m_folder->snapshot();
        after.remove("zarvekUpdater.log");
        QMap<QString, QByteArray> expected = before;
        expected.remove("zarvekUpdater.log");
        QCOMPARE(after, expected);
    }
}

void TestUpvaneProgram::staysOpenWhereItCannotBegin_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("lastLogLine");

    QTest::newRow("three arguments leave the window open")
        << "three arguments" << "launcherCdnUrl is null or empty";
    QTest::newRow("an empty content-server address leaves the window open")
        << "empty address" << "launcherCdnUrl is null or empty";
    QTest::newRow("a missing 7-Zip leaves the window open") << "no 7-Zip" << "解压的7z.exe不存在：";
}

void TestUpvaneProgram::staysOpenWhereItCannotBegin()
{
    QFETCH(QString, cause);
    QFETCH(QString, lastLogLine);

    const QString built = m_folder->root() + "/" + kZip;
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")}});
    m_server->setFile("/" + kZip, built); // the base has no final slash
    m_server->setJson("/cdn/version/version.json",
                      "{\"packageVersion\":12,\"launcher_name\":\"" + kZip.toUtf8() + "\",\"md5\":\""
                          + LauncherFolder::md5Of(built).toUtf8() + "\"}");

    QStringList arguments = m_folder->args("11", m_server->url("/cdn")).mid(1);
    if (cause == "three arguments")
        arguments.removeLast();
    else if (cause == "empty address")
        arguments[1].clear();
    const QMap<QString, QByteArray> before = m_folder->snapshot();
    startUpdater(arguments);

    QTRY_VERIFY_WITH_TIMEOUT(!logLines().isEmpty() && logLines().last().startsWith(lastLogLine), 30000);
    QVERIFY(!m_updater->waitForFinished(300));
    QCOMPARE(m_updater->state(), QProcess::Running);
    QVERIFY(m_folder->started().isEmpty());
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    if (cause != "no 7-Zip") {
        QVERIFY(m_server->requests().isEmpty());
        QMap<QString, QByteArray> after = m_folder->snapshot();
        after.remove("zarvekUpdater.log");
        QMap<QString, QByteArray> expected = before;
        expected.remove("zarvekUpdater.log");
        QCOMPARE(after, expected);
    }
}

QTEST_GUILESS_MAIN(TestUpvaneProgram)
#include "tst_upvane_program.moc"
