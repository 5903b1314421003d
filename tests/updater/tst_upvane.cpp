/*
 * Runs the whole updater inside the test process against a local HTTP server and a throwaway
 * launcher folder. A test either starts at checkVersion(), which asks for the version document and
 * goes on to download, unpack and copy, or emits unpackZip to begin with a package already in
 * place. A successful run starts the new launcher with a version number, a failed one the old
 * launcher with -1; both exit with code 0, so tests tell them apart by the launcher's own record,
 * the folder's snapshot, the requests served and the log. init() and cleanup() set up and tear
 * down state that is global to the process: the message handler, the log path and the user's
 * folders.
 */
#include "Upvane.h"
#include "UpdaterLog.h"

#include "AdoptedProcesses.h"
#include "DebugText.h"
#include "TestHttpServer.h"
#include "UpdaterFixture.h"

#include "platform/CopyJournal.h"
#include "platform/SingleInstanceGuard.h"

#include <QCloseEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QtTest>

namespace {

// Default name of the package on the server, and also the name under which the tests build it
// outside the launcher's folder.
const QString kZip = QStringLiteral("ZarvekLauncher_v12.zip");

// The real file system, except that no folder can be made.
class NoNewFolders : public Platform::FileOperations
{
public:
    bool replace(const QString &from, const QString &to, QString *error) override
    {
        return system().replace(from, to, error);
    }
    bool remove(const QString &path) override { return system().remove(path); }
    bool keepCopy(const QString &path, const QString &copyPath) override { return system().keepCopy(path, copyPath); }
    // Makes the updater fail at creating the folder it unpacks into, before 7-Zip can run; the
    // remaining operations are real.
    bool makeFolder(const QString &) override { return false; }
    void pause(int milliseconds) override { system().pause(milliseconds); }
};

} // namespace

// The updater class driven in-process: its exit step is replaced so the test
// lives on, everything else (7-Zip, the launcher start, the network) is real.
class TestUpvane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLineTakesExactlyFourArguments_data();
    void commandLineTakesExactlyFourArguments();
    void windowIsTheOneBarForm();

    void unpackedReleaseReplacesTheLauncher();
    void failedExtractionRestartsTheOldLauncher_data();
    void failedExtractionRestartsTheOldLauncher();
    void packageIsUnpackedWhereOnlyTheUpdaterWrites();
    void failedCopyRestartsTheWholeOldLauncher();
    void refusalsRestartTheOldLauncher_data();
    void refusalsRestartTheOldLauncher();

    void releaseFromTheContentServer_data();
    void releaseFromTheContentServer();
    void failedReleaseRestartsTheOldLauncher_data();
    void failedReleaseRestartsTheOldLauncher();
    void entriesLeavingThePackageStayInside_data();
    void entriesLeavingThePackageStayInside();
    void progressFollowsTheStatedSize_data();
    void progressFollowsTheStatedSize();

    void hostilePackageNamesFailTheDownload_data();
    void hostilePackageNamesFailTheDownload();
    void namesLikeSwitchesAreInstalledAsPlainFiles_data();
    void namesLikeSwitchesAreInstalledAsPlainFiles();
    void packageReachesSevenZipAsOneFileName_data();
    void packageReachesSevenZipAsOneFileName();
    void onlyUnsignedDecimalVersionsAreHandedOn_data();
    void onlyUnsignedDecimalVersionsAreHandedOn();
    void stalledRequestsRestartTheOldLauncher_data();
    void stalledRequestsRestartTheOldLauncher();
    void updaterHoldsTheLauncherOutWhileItWorks();
    void aRunningLauncherStaysTheOnlyOne_data();
    void aRunningLauncherStaysTheOnlyOne();
    void leftoversOfAnEarlierRunAreSettledFirst();
    void closingTheWindowRestartsTheOldLauncher_data();
    void closingTheWindowRestartsTheOldLauncher();
    void aFileLikeTheDownloadsLeftoverFromBeforeStays();

private:
    // The rig of a run: the launcher's folder, a release on the server, the
    // updater as the launcher hands over to it, and how the run ended.

    // The updater for the command line args (the program first); it lives
    // until the test ends, and its exit is recorded instead of ending the test.
    Upvane *makeUpdater(const QStringList &args);
    // The updater as launcher fromVersion starts it, the content server's
    // base at "/launcher/" of the test server.
    Upvane *handOver(const QString &fromVersion = QStringLiteral("11"));
    // The launcher's folder as the updater finds it: the old launcher with
    // the real 7-Zip beside it.
    void prepareFolder();
    // A release built by 7-Zip, served below "/launcher/" under launcherName
    // and announced by the version document (without "packageVersion" for a
    // null version); returns the package built.
    QString publishBuiltRelease(const QString &launcherName = kZip, const QByteArray &version = "12");
    // The updater has ended with exit code 0.
    bool ended();
    // ... and started the launcher again: the one marked marker, with the
    // single argument handedOn.
    bool restarts(const QString &marker, const QString &handedOn);
    // How the run ended, for a failure's message.
    QString runSummary() const;
    QString buildRelease(const QByteArray &marker = "new launcher");
    QByteArray releaseDocument(const QString &launcherName, const QString &built,
                               const QByteArray &version = "12") const;
    QStringList logLines() const;
    void publishRelease(const QByteArray &document);

    // Owned here and built anew for each row. The folder holds the paths the other members use, so
    // init() makes it first and cleanup() destroys it last.
    std::unique_ptr<LauncherFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<Upvane> m_updater;
    // Exit codes in the order the updater gave them. More than one entry means that it ended
    // twice, which ended() does not accept.
    QList<int> m_exits;
    std::unique_ptr<UserFolders::InThisProcess> m_userFolders;
    QtMessageHandler m_previousHandler = nullptr;
};

void TestUpvane::initTestCase()
{
#ifdef Q_OS_LINUX
    // Done once for the whole program. aRunningLauncherStaysTheOnlyOne later uses the same helper
    // to learn when no started process is left.
    QVERIFY(AdoptedProcesses::adopt());
#endif
}

void TestUpvane::init()
{
    m_folder = std::make_unique<LauncherFolder>();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    // The test object is shared by all rows, so the codes of the row before must go.
    m_exits.clear();
    // Sends the temporary and the runtime folder of this process into the throwaway folder, so
    // that leftovers can be found and the real ones are not touched.
    m_userFolders = std::make_unique<UserFolders::InThisProcess>(m_folder->tempDir(), m_folder->runtimeDir());
    UpdaterLog::setFilePath(m_folder->root() + "/zarvekUpdater.log");
    // Installed last, once the log path leads into this row's folder.
    m_previousHandler = qInstallMessageHandler(logMessageHandler);
}

void TestUpvane::cleanup()
{
    // The updater goes first, while the handler, the server and the folders it may still use
    // exist.
    m_updater.reset();
    qInstallMessageHandler(m_previousHandler);
    UpdaterLog::setFilePath(QString());
    m_userFolders.reset();
    m_server.reset();
    m_folder.reset();
}

Upvane *TestUpvane::makeUpdater(const QStringList &args)
{
    // A second call within a test would destroy the updater made before, so pointers returned
    // earlier must not be used after it.
    m_updater = std::make_unique<Upvane>(args);
    // Has to be set before the updater can reach its end, since its own exit step would end the
    // test program. The run only records its code here and control returns to the test.
    m_updater->setExitFunction([this](int exitCode) { m_exits.append(exitCode); });
    return m_updater.get();
}

Upvane *TestUpvane::handOver(const QString &fromVersion)
{
    // The list is the program, the version, the content-server address, the launcher's folder and
    // the launcher's path, so the folder has index 3.
    return makeUpdater(m_folder->args(fromVersion, m_server->url("/launcher/")));
}

void TestUpvane::prepareFolder()
{
    m_folder->installLauncher();
    m_folder->linkSevenZip();
}

QString TestUpvane::publishBuiltRelease(const QString &launcherName, const QByteArray &version)
{
    const QString built = buildRelease();
    // The name goes into the server path as it stands, folders included, while the file itself
    // always comes from the same built package.
    m_server->setFile("/launcher/" + launcherName, built);
    publishRelease(releaseDocument(launcherName, built, version));
    return built;
}

bool TestUpvane::ended()
{
    // The wait keeps the event loop turning, which the updater needs for its network, process and
    // timer events. The whole list is compared, so [0] passes, while an empty list, [1] and [0, 0]
    // do not. It returns as soon as the condition holds, within 30 seconds.
    return QTest::qWaitFor([this] { return m_exits == QList<int>{0}; }, 30000);
}

bool TestUpvane::restarts(const QString &marker, const QString &handedOn)
{
    // The launcher writes its record a moment after the updater has started it.
    return ended() && QTest::qWaitFor([&] { return m_folder->started() == QStringList{marker, "1", handedOn}; }, 15000);
}

QString TestUpvane::runSummary() const
{
    QStringList exits;
    for (const int code : m_exits)
        exits << QString::number(code);
    // Evaluated only for a failure's message: QVERIFY2 takes it as its second argument, and it
    // joins the exits, the launcher's record and the log, which together show how far the run
    // came.
    return "exit codes: [" + exits.join(", ") + "], launcher started as: [" + m_folder->started().join(", ")
           + "]\nlog:\n" + logLines().join('\n');
}

QString TestUpvane::buildRelease(const QByteArray &marker)
{
    // Built under root() and not in the launcher's folder, so it does not show up in the snapshots
    // that are compared later.
    const QString built = m_folder->root() + "/" + kZip;
    // The three entries cover a replaced launcher, a settings file that must not replace an
    // existing one, and a file in a folder the launcher lacks. The marker ends up in the
    // launcher's record and tells which launcher ran.
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript(marker)},
                                  {"configure.dll", "package default"},
                                  {"data/new.txt", "new data"}});
    return built;
}

QByteArray TestUpvane::releaseDocument(const QString &launcherName, const QString &built,
                                       const QByteArray &version) const
{
    QJsonObject document{{"launcher_name", launcherName},
                         {"md5", LauncherFolder::md5Of(built)},
                         {"fileSize", QFileInfo(built).size()}};
    // The version is spliced in as raw JSON text instead of being set as a value, so rows can send
    // 12.9, 1e30, true or a quoted string exactly as written. The closing brace is cut off, and
    // ,"packageVersion":12} is put in its place.
    QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact);
    // A null version leaves the member out altogether. An empty but non-null one would get past
    // this test and produce broken JSON.
    if (!version.isNull()) {
        text.chop(1);
        text += ",\"packageVersion\":" + version + "}";
    }
    return text;
}

// As the lines read, not as Qt's debug stream quotes their parts.
QStringList TestUpvane::logLines() const
{
    QStringList lines = LauncherFolder::readLines(UpdaterLog::filePath(), true);
    // Taken by reference, so that each line is changed within the list that is returned.
    for (QString &line : lines)
        line = DebugText::plain(line);
    return lines;
}

void TestUpvane::commandLineTakesExactlyFourArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("taken");

    // The lists below begin with the program, so a complete command line has five entries and the
    // folder and the launcher are at indexes 3 and 4.
    const QString program = QStringLiteral("/opt/zarvek/Upvane_temp");
    const QStringList four = {"12", "", "/opt/zarvek launcher", "/opt/zarvek launcher/ZarvekLauncher"};
    QTest::newRow("no argument leaves every member empty") << QStringList{program} << false;
    // A wrong count must discard the whole line; taking the first three would leave the updater
    // with a folder but no launcher to start.
    QTest::newRow("three arguments leave every member empty") << (QStringList{program} + four.mid(0, 3)) << false;
    QTest::newRow("five arguments leave every member empty")
        << (QStringList{program} + four + QStringList{"extra"}) << false;
    QTest::newRow("four arguments with an empty address are taken in order") << (QStringList{program} + four)
                                                                             << true;
}

void TestUpvane::commandLineTakesExactlyFourArguments()
{
    QFETCH(QStringList, args);
    QFETCH(bool, taken);

    Upvane *updater = makeUpdater(args);
    // Shown first, so that the check for an invisible window at the end proves it was closed.
    updater->show();
    QCOMPARE(updater->version(), taken ? args.at(1) : QString());
    // Empty in each row: the one complete command line passes an empty address, and the others are
    // not taken.
    QCOMPARE(updater->launcherCdnUrl(), QString());
    QCOMPARE(updater->launcherDir(), taken ? args.at(3) : QString());
    QCOMPARE(updater->exePath(), taken ? args.at(4) : QString());

    // True is returned even though nothing is asked, so the return value says nothing about the
    // outcome; only the log, the exit codes and the requests do.
    QVERIFY(updater->checkVersion());
    // The command line first, then why nothing was asked.
    QStringList expected = args;
    expected << "launcherCdnUrl is null or empty"
             << "更新失败" << "exePath : " + updater->exePath();
    // Compares the beginning of the log only, since the reason why no launcher was started follows
    // these lines.
    QCOMPARE(logLines().mid(0, expected.size()), expected);

    // Without an address nothing is asked; the updater ends all the same, and
    // says so when there is no launcher to start.
    QVERIFY(logLines().last().startsWith("launcher not started: "));
    QVERIFY(m_server->requests().isEmpty());
    QCOMPARE(m_exits, QList<int>{0});
    QVERIFY(!updater->isVisible());
}

void TestUpvane::windowIsTheOneBarForm()
{
    Upvane *updater = makeUpdater({});
    QCOMPARE(updater->objectName(), QStringLiteral("UpvaneClass"));
    QCOMPARE(updater->size(), QSize(677, 31));
    QCOMPARE(updater->windowTitle(), QStringLiteral("启动器更新程序"));
    // The bits of the window type are masked out, leaving the hints. Exactly one may be set, the
    // frameless one.
    QCOMPARE(updater->windowFlags() & ~Qt::WindowType_Mask, Qt::WindowFlags(Qt::FramelessWindowHint));

    const QList<QProgressBar *> bars = updater->findChildren<QProgressBar *>();
    QCOMPARE(bars.size(), 1);
    QProgressBar *bar = bars.first();
    QCOMPARE(bar->objectName(), QStringLiteral("progressBar"));
    QCOMPARE(bar->parentWidget(), updater);
    // The bar is larger than the window and starts outside it: it spans -10 to 681 across and -10
    // to 41 down, over a window of 677 by 31, so its own edges are never seen.
    QCOMPARE(bar->geometry(), QRect(-10, -10, 691, 51));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);

    // As the player sees it: the bar fills in its light blue up to the value,
    // the rest stays the pale ground.
    bar->setValue(50);
    // Renders the bar alone, with its style applied and without needing the window on the screen.
    const QImage look = bar->grab().toImage();
    const int middle = look.height() / 2;
    // At 50 of 100 the fill ends near the middle. The samples at one eighth and three eighths of
    // the width lie inside it, and the one at seven eighths lies well beyond it, so small
    // differences in the style's margins do not matter.
    QCOMPARE(look.pixelColor(look.width() / 8, middle), QColor(38, 210, 254));
    QCOMPARE(look.pixelColor(look.width() * 3 / 8, middle), QColor(38, 210, 254));
    const QColor rest = look.pixelColor(look.width() * 7 / 8, middle);
    // The unfilled part is checked only for being pale, above 200 of 255 in lightness, and not for
    // an exact colour.
    QVERIFY2(rest != QColor(38, 210, 254) && rest.lightness() > 200, qPrintable(rest.name()));
}

void TestUpvane::unpackedReleaseReplacesTheLauncher()
{
    prepareFolder();
    LauncherFolder::writeFile(m_folder->path("configure.dll"), "player settings");
    // Not in the package, so it has to be there still after the copy.
    LauncherFolder::writeFile(m_folder->path("lib/old.so"), "old library");
    const QString package = m_folder->path(kZip);
    m_folder->makePackage(package, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                                    {"configure.dll", "package default"},
                                    {"lib/core.so", "new library"},
                                    {"lib/plugins/p.so", "new plugin"}});

    // No version document is read when the run begins at unpackZip, so the version handed to the
    // launcher is the one from the command line. That is why 12 is given here and expected below.
    Upvane *updater = handOver("12");
    emit updater->unpackZip(package);

    QVERIFY2(restarts("new launcher", "12"), qPrintable(runSummary()));
    QVERIFY(!updater->isVisible());
    QCOMPARE(LauncherFolder::readFile(m_folder->path("configure.dll")), QByteArray("player settings"));
    QCOMPARE(LauncherFolder::readFile(m_folder->path("lib/old.so")), QByteArray("old library"));
    QCOMPARE(LauncherFolder::readFile(m_folder->path("lib/core.so")), QByteArray("new library"));
    QCOMPARE(LauncherFolder::readFile(m_folder->path("lib/plugins/p.so")), QByteArray("new plugin"));
    QVERIFY(!QFile::exists(package));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());

    const QStringList log = logLines();
    const int begin = log.indexOf("开始unpack");
    // Greater than 0 and not merely found, as the command line is logged before it.
    QVERIFY(begin > 0);
    // Unpacked into a folder of the launcher's own, never the user's temporary folder.
    const QString sevenZipCall = m_folder->path("7z") + " x -o" + m_folder->dir();
    // The folder name ends in 16 hexadecimal digits that change with each run, so the line is
    // matched by a pattern. -y answers 7-Zip's questions, -spd turns off wildcards in file names,
    // and -- ends the switches, so that the package is read as a name whatever it looks like.
    const QRegularExpression command('^' + QRegularExpression::escape(sevenZipCall) + "/Upvane-[0-9a-f]{16} -y -spd -- "
                                     + QRegularExpression::escape(package) + '$');
    QVERIFY2(command.match(log.at(begin + 1)).hasMatch(), qPrintable(log.at(begin + 1)));
    QCOMPARE(log.at(begin + 2), "结束解压 : " + package + " , 7z： " + m_folder->path("7z"));
    // Compared to the very end of the log: nothing may be logged after the launcher's path, such
    // as a launcher that did not start.
    QCOMPARE(log.mid(begin + 3),
             (QStringList{"解压缩完成", "更新完成", "exePath : " + m_folder->exePath()}));
}

void TestUpvane::failedExtractionRestartsTheOldLauncher_data()
{
    QTest::addColumn<int>("sevenZipExit");

    QTest::newRow("7-Zip ending with an error restarts with -1") << 2;
    // 7-Zip uses 1 for warnings, for instance when some files could not be handled. A partly
    // unpacked release must not be installed, so this counts as a failure too.
    QTest::newRow("7-Zip ending with warnings restarts with -1") << 1;
    QTest::newRow("a damaged package that the real 7-Zip refuses restarts with -1") << -1;
    QTest::newRow("a folder to unpack into that cannot be made restarts with -1") << -2;
}

void TestUpvane::failedExtractionRestartsTheOldLauncher()
{
    QFETCH(int, sevenZipExit);

    m_folder->installLauncher();
    const QString package = m_folder->path(kZip);
    if (sevenZipExit == -1) {
        m_folder->linkSevenZip();
        // Begins with the signature of a zip entry and goes on as plain text, so the file looks
        // like an archive only at its first bytes.
        LauncherFolder::writeFile(package, "PK\x03\x04 this is no zip archive");
    } else if (sevenZipExit == -2) {
        m_folder->linkSevenZip();
        m_folder->makePackage(package, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")}});
    } else {
        m_folder->installSevenZipExitingWith(sevenZipExit);
        // The package itself is good here, so the exit code alone has to cause the failure.
        m_folder->makePackage(package, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")}});
    }
    QMap<QString, QByteArray> expected = m_folder->snapshot();
    expected.remove(kZip); // a package that cannot be unpacked is of no use at the next try

    NoNewFolders noNewFolders;
    Upvane *updater = handOver("12");
    // Only this row needs the failing operations; they must be in place before the signal starts
    // the run.
    if (sevenZipExit == -2)
        updater->setFileOperations(&noNewFolders);
    emit updater->unpackZip(package);

    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    // Nothing but the package may differ from before, so the folder made for unpacking and the
    // journal must be gone as well.
    QCOMPARE(m_folder->snapshot(), expected);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    // Exactly one failure is logged: an error and an exit reported for the same process must not
    // be handled twice.
    QVERIFY(logLines().filter("解压缩失败：").size() == 1);
}

// The updater runs elevated and the launcher runs what it unpacks: only who
// may change the launcher's folder may change the unpacked files between the
// digest check and the copy, so they lie in a new folder inside it, which the
// updater alone may enter, and nothing of them in the user's temporary folder.
void TestUpvane::packageIsUnpackedWhereOnlyTheUpdaterWrites()
{
#ifdef Q_OS_WIN
    QSKIP("records the folder through a shell script");
#endif
    m_folder->installLauncher();
    // A 7-Zip that records the folder it is asked to unpack into, its modes and
    // the temporary folder's content, then unpacks with the real one.
    const QString record = m_folder->root() + "/unpacked-into.txt";
    const QString realSevenZip = QDir(TestPaths::binDir()).filePath(Platform::executableName("7z"));
    const QString sevenZip = m_folder->path(Platform::executableName("7z"));
    // The loop finds the -o argument and strips the switch, leaving the folder. The record then
    // gets the folder's path, its mode in octal and a listing of the temporary folder, which adds
    // no line when empty. At the end exec hands the unchanged arguments to the real program, so
    // the run goes on as usual.
    LauncherFolder::writeFile(sevenZip, "#!/bin/sh\n"
                                        "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                                        "{ printf '%s\\n' \"$out\"; stat -c %a \"$out\"; ls -A '"
                                            + QFile::encodeName(m_folder->tempDir()) + "'; } > '"
                                            + QFile::encodeName(record) + "'\n"
                                        "exec '" + QFile::encodeName(realSevenZip) + "' \"$@\"\n");
    QVERIFY(QFile::setPermissions(sevenZip, QFile::permissions(sevenZip) | QFileDevice::ExeOwner));
    const QString package = m_folder->path(kZip);
    m_folder->makePackage(package, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                                    {"lib/core.so", "new library"}});

    emit handOver("12")->unpackZip(package);

    QVERIFY2(restarts("new launcher", "12"), qPrintable(runSummary()));
    QCOMPARE(LauncherFolder::readFile(m_folder->path("lib/core.so")), QByteArray("new library"));
    const QStringList recorded = LauncherFolder::readLines(record);
    QCOMPARE(recorded.size(), 2); // the folder, its modes, and nothing in the temporary folder
    QVERIFY2(QRegularExpression('^' + QRegularExpression::escape(m_folder->dir()) + "/Upvane-[0-9a-f]{16}$")
                 .match(recorded.at(0))
                 .hasMatch(),
             qPrintable(recorded.at(0)));
    // Only the owner may read, write or enter the folder, and this already holds when 7-Zip
    // starts, not just after unpacking.
    QCOMPARE(recorded.at(1), QStringLiteral("700"));
    // Gone with the run.
    QVERIFY(!QFileInfo::exists(recorded.at(0)));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
}

void TestUpvane::failedCopyRestartsTheWholeOldLauncher()
{
    prepareFolder();
    LauncherFolder::writeFile(m_folder->path("b.txt"), "old b");
    // A folder where the release has a file: the copy fails after other files were placed.
    LauncherFolder::writeFile(m_folder->path("zz.dat/inner"), "old inner");
    const QString package = m_folder->path(kZip);
    m_folder->makePackage(package, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                                    {"b.txt", "new b"},
                                    {"a/new.txt", "new folder"},
                                    {"zz.dat", "new data"}});
    // Taken with the package in place and then corrected, because the updater deletes a package it
    // could not install.
    QMap<QString, QByteArray> expected = m_folder->snapshot();
    expected.remove(kZip);

    emit handOver("12")->unpackZip(package);

    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    // The old b.txt and the old launcher must be back, the folder a must be gone, and zz.dat must
    // still be a folder holding its file.
    QCOMPARE(m_folder->snapshot(), expected);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
}

void TestUpvane::refusalsRestartTheOldLauncher_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("document"); // empty: the release's own
    // The number of requests tells how far the run came: 0 means nothing was asked, 1 only the
    // version document, 2 the document and the package.
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("an empty content-server address restarts with -1")
        << "no address" << QByteArray() << 0 << "launcherCdnUrl is null or empty";
    QTest::newRow("a document without package name restarts with -1")
        << "" << QByteArray(R"({"packageVersion":12,"md5":"abc","fileSize":5})") << 1 << "error: ";
    // The document is otherwise usable; without a digest the package could not be checked, so the
    // run stops before any download.
    QTest::newRow("a document without digest restarts with -1")
        << "" << QByteArray(R"({"packageVersion":12,"launcher_name":"p.zip"})") << 1 << "error: ";
    QTest::newRow("a numeric digest restarts with -1")
        << "" << QByteArray(R"({"packageVersion":12,"launcher_name":"p.zip","md5":5})") << 1 << "error: ";
    QTest::newRow("a body that is not JSON restarts with -1")
        << "" << QByteArray("<html>hello</html>") << 1 << "error: ";
    // The folder is checked between the two requests, so the package is never asked for.
    QTest::newRow("a missing launcher folder restarts with -1")
        << "no folder" << QByteArray() << 1 << "Download failed: ";
    // A missing or unusable 7-Zip is noticed only after the download, hence two requests in these
    // rows.
    QTest::newRow("a missing 7-Zip restarts with -1") << "no 7-Zip" << QByteArray() << 2 << "解压的7z.exe不存在：";
    QTest::newRow("a 7-Zip that cannot start restarts with -1")
        << "7-Zip no program" << QByteArray() << 2 << "解压缩失败：";
    // 7-Zip would wait for a password that nobody can type. The run must still come to its end, so
    // the prompt has to fail instead of blocking.
    QTest::newRow("a package that 7-Zip asks a password for restarts with -1")
        << "password" << QByteArray() << 2 << "解压缩失败：";
}

void TestUpvane::refusalsRestartTheOldLauncher()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, document);
    QFETCH(int, requests);
    QFETCH(QString, logLine);

    m_folder->installLauncher();
    if (fault == "7-Zip no program") // present, but no program
        LauncherFolder::writeFile(m_folder->path(Platform::executableName("7z")), "not a program");
    else if (fault != "no 7-Zip")
        m_folder->linkSevenZip();
    const QString built = m_folder->root() + "/" + kZip;
    // Only the password row encrypts the package; the null string leaves it open.
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")}},
                          fault == "password" ? QStringLiteral("secret") : QString());
    m_server->setFile("/launcher/" + kZip, built);
    publishRelease(document.isEmpty() ? releaseDocument(kZip, built) : document);
    QStringList args = m_folder->args("11", fault == "no address" ? QString() : m_server->url("/launcher/"));
    // Index 3 is the launcher's folder. The launcher's own path stays right, so the old launcher
    // can still be started.
    if (fault == "no folder")
        args[3] = m_folder->root() + "/no such folder";
    // Taken after 7-Zip and the launcher are placed; no package lies in the folder yet, so the
    // snapshot needs no correction.
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    Upvane *updater = makeUpdater(args);
    // Shown so that the later check for an invisible window means something; a window never shown
    // would pass it anyway.
    updater->show();
    QVERIFY(updater->checkVersion());

    // The launcher has ended before the updater began: it is started again, and the updater ends.
    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    QVERIFY(!updater->isVisible());
    QCOMPARE(m_folder->snapshot(), before);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    // Counts the requests to all paths, so one sent after the refusal, or repeated, would be
    // noticed.
    QCOMPARE(m_server->requests().size(), requests);
    const QStringList log = logLines();
    // Qt matches a whole entry against the pattern.
    const int why = log.indexOf(QRegularExpression(QRegularExpression::escape(logLine) + ".*"));
    QVERIFY2(why >= 0, qPrintable(log.join('\n')));
    // After the line with the reason, the log must name the failure and the launcher's path, once
    // each and in this order, and must not report success.
    QCOMPARE(log.mid(why + 1).filter(QRegularExpression("^(更新完成|更新失败|exePath : )")),
             (QStringList{"更新失败", "exePath : " + m_folder->exePath()}));
}

void TestUpvane::publishRelease(const QByteArray &document)
{
    m_server->setJson("/launcher/version/version.json", document);
}

void TestUpvane::releaseFromTheContentServer_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("launcherName");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("versionPath");
    QTest::addColumn<QString>("packagePath");
    QTest::addColumn<QString>("restartedWith");

    QTest::newRow("a numeric version with a slashed base and a name with folders")
        << "/launcher/" << "rel/v12/" + kZip << QByteArray("12")
        << "/launcher/version/version.json" << "/launcher/rel/v12/" + kZip << "12";
    // The two addresses treat the missing slash differently. The version document lies below the
    // whole base, in /launcher/base/version/, while the package name replaces the last segment, so
    // base drops out and the package is asked for under /launcher/. The quoted version must give
    // the same argument as the number 12.
    QTest::newRow("a string version with a base without final slash")
        << "/launcher/base" << kZip << QByteArray("\"12\"")
        << "/launcher/base/version/version.json" << "/launcher/" + kZip << "12";
}

void TestUpvane::releaseFromTheContentServer()
{
    QFETCH(QString, base);
    QFETCH(QString, launcherName);
    QFETCH(QByteArray, version);
    QFETCH(QString, versionPath);
    QFETCH(QString, packagePath);
    QFETCH(QString, restartedWith);

    prepareFolder();
    LauncherFolder::writeFile(m_folder->path("configure.dll"), "player settings");
    const QString built = m_folder->root() + "/" + kZip;
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                                  {"configure.dll", "package default"},
                                  {"data/sub/d.txt", "new data"}});
    const QString md5 = LauncherFolder::md5Of(built);
    const qint64 size = QFileInfo(built).size();
    m_server->setFile(packagePath, built);
    // The digest is sent in capitals although md5Of gives the form compared elsewhere. The updater
    // must compare it without regard to case, but pass it on in the request exactly as the
    // document states it.
    QByteArray document = "{\"launcher_name\":\"" + launcherName.toUtf8() + "\",\"md5\":\"" + md5.toUpper().toUtf8()
                          + "\",\"fileSize\":" + QByteArray::number(size);
    if (!version.isEmpty())
        document += ",\"packageVersion\":" + version;
    document += "}";
    m_server->setJson(versionPath, document);

    // Started from version 11 while the document says 12: the request must carry the old version
    // and the restarted launcher the new one.
    Upvane *updater = makeUpdater(m_folder->args("11", m_server->url(base)));
    updater->show();
    QVERIFY(updater->checkVersion());

    QVERIFY2(restarts("new launcher", restartedWith), qPrintable(runSummary()));
    // The new launcher must have its execute bit, or it could not have been started from the
    // copied file.
    QVERIFY(QFileInfo(m_folder->exePath()).isExecutable());
    QCOMPARE(LauncherFolder::readFile(m_folder->path("configure.dll")), QByteArray("player settings"));
    QCOMPARE(LauncherFolder::readFile(m_folder->path("data/sub/d.txt")), QByteArray("new data"));
    QVERIFY(!QFile::exists(m_folder->path(kZip)));
    // Folders in the package's name belong to the address only; locally the package is saved under
    // the last segment, directly in the launcher's folder.
    QVERIFY(!QFile::exists(m_folder->path("rel")));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    // The document states the true size, so the bar ends full.
    QCOMPARE(updater->findChild<QProgressBar *>("progressBar")->value(), 100);

    const QList<TestHttpRequestRecord> versionRequests = m_server->requests(versionPath);
    QCOMPARE(versionRequests.size(), 1);
    // The time changes with each run, so it is only required to consist of digits. The sign item
    // stays empty in a version request.
    QVERIFY2(QRegularExpression("^data=11&sign=&time=\\d+$").match(versionRequests.first().query).hasMatch(),
             qPrintable(versionRequests.first().query));
    const QList<TestHttpRequestRecord> packageRequests = m_server->requests(packagePath);
    QCOMPARE(packageRequests.size(), 1);
    QCOMPARE(packageRequests.first().query, "sign=" + md5.toUpper());

    const QStringList log = logLines();
    const QString versionLine = "versionUrl : " + m_server->url(versionPath) + "?data=11&sign=&time=";
    // Logged once, in line with the single request above.
    QCOMPARE(log.filter(versionLine).size(), 1);
    QVERIFY(log.contains("m_fileSize : " + QString::number(size)));
    QVERIFY(log.contains("下载zip : " + m_server->url(packagePath) + "?sign=" + md5.toUpper()));
    QVERIFY(log.contains("解压缩完成"));
}

void TestUpvane::failedReleaseRestartsTheOldLauncher_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("a failed version request restarts with -1") << "version-404" << "error: ";
    QTest::newRow("a failed package download restarts with -1") << "package-404" << "Download failed: ";
    QTest::newRow("a package whose digest differs is deleted and restarts with -1")
        << "digest" << "Download failed: ";
    QTest::newRow("a package named like the configuration file is refused") << "name-configure"
                                                                             << "Download failed: ";
    QTest::newRow("a package named like the launcher is refused") << "name-launcher" << "Download failed: ";
    QTest::newRow("a package leaving the launcher folder is refused") << "name-parent" << "Download failed: ";
    QTest::newRow("a package address of another scheme is refused") << "scheme-file" << "Download failed: ";
}

void TestUpvane::failedReleaseRestartsTheOldLauncher()
{
    QFETCH(QString, fault);
    QFETCH(QString, logLine);

    // Each fault changes one detail of a release that would otherwise install, so that detail
    // alone must cause the failure.
    prepareFolder();
    LauncherFolder::writeFile(m_folder->path("configure.dll"), "player settings");
    const QString built = m_folder->root() + "/" + kZip;
    m_folder->makePackage(built, {{"ZarvekLauncher", m_folder->launcherScript("new launcher")},
                                  {"configure.dll", "package default"}});
    QString md5 = LauncherFolder::md5Of(built);
    QString launcherName = kZip;
    // Still 32 characters long, so the document is accepted and the package downloaded; the
    // mismatch is found only when the content is compared.
    if (fault == "digest")
        md5 = QString(32, QLatin1Char('0'));
    else if (fault == "name-configure")
        launcherName = "rel/configure.dll";
    else if (fault == "name-launcher")
        launcherName = Platform::executableName("ZarvekLauncher");
    else if (fault == "name-parent")
        launcherName = "rel/..";
    else if (fault == "scheme-file")
        launcherName = "file://" + built;
    // The package is served under the refused names too. Were the name not refused, the request
    // would be answered, and the run could not fail merely because the file is not found.
    if (fault != "package-404")
        m_server->setFile("/launcher/" + QUrl(launcherName).path(), built);
    if (fault != "version-404") {
        publishRelease("{\"packageVersion\":12,\"launcher_name\":\"" + launcherName.toUtf8() + "\",\"md5\":\""
                       + md5.toUtf8() + "\",\"fileSize\":100}");
    }
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    QVERIFY(handOver()->checkVersion());

    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    // For a digest that does not match, this also shows that the downloaded package was deleted
    // again.
    QCOMPARE(m_folder->snapshot(), before);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    const QStringList log = logLines();
    QVERIFY2(!log.filter(QRegularExpression("^" + QRegularExpression::escape(logLine))).isEmpty(),
             qPrintable(log.join('\n')));
    // These are the last two lines, so no late event of the download may log anything once the run
    // has ended.
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"更新失败", "exePath : " + m_folder->exePath()}));
    QVERIFY(!log.contains("更新完成"));
    if (fault == "version-404")
        QCOMPARE(m_server->requests("/launcher/version/version.json").size(), 4); // three retries
    if (fault == "package-404")
        QCOMPARE(m_server->requests("/launcher/" + kZip).size(), 3); // two retries
}

void TestUpvane::entriesLeavingThePackageStayInside_data()
{
    QTest::addColumn<QString>("extra");
    // The package brings no launcher, so the old one starts in each row. Only the argument it is
    // given, 12 or -1, tells an installed package from a failed one.
    QTest::addColumn<QString>("restartedWith");

    QTest::newRow("parent and absolute names land inside and link entries are not copied") << "" << "12";
    QTest::newRow("a link leading up out of the package fails the extraction") << "link-up" << "-1";
    QTest::newRow("a file written through a link entry fails the extraction") << "through" << "-1";
}

void TestUpvane::entriesLeavingThePackageStayInside()
{
    QFETCH(QString, extra);
    QFETCH(QString, restartedWith);

    prepareFolder();
    const QString outside = m_folder->root() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    // Each entry is a name, its content and whether it is a link; for a link the content is its
    // target. The names are written as they stand, which an ordinary zip program would not do for
    // parent or absolute paths.
    QList<LauncherFolder::RawEntry> entries = {
        {"good.txt", "good", false},
        {"../escape.txt", "escaped", false},
        {"../../escape.txt", "escaped", false},
        {"/abs-escape.txt", "absolute", false},
        {"link", outside.toUtf8(), true},
        {"link-beside", "good.txt", true},
    };
    if (extra == "link-up")
        entries.append({"link-up", "../../outside", true});
    // Placed after the entry called link, so a program that has already made that link would write
    // this file into the outside folder.
    if (extra == "through")
        entries.append({"link/through.txt", "through the link", false});
    const QString package = m_folder->path(kZip);
    LauncherFolder::makeRawZip(package, entries);

    emit handOver("12")->unpackZip(package);

    QVERIFY2(ended(), qPrintable(runSummary()));
    // Index 2 is the argument handed on. value() gives an empty string while the record is not
    // written yet, so the check simply repeats until it is there or 15 seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(m_folder->started().value(2), restartedWith, 15000);
    // Hidden files and system entries, which include dangling links, are counted as well; by
    // default isEmpty() would overlook them.
    QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    QVERIFY(!QFile::exists(m_folder->root() + "/escape.txt"));
    QVERIFY(!QFile::exists("/abs-escape.txt"));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    for (const QString &entry : m_folder->snapshot().keys()) {
        // The 7z beside the launcher is left out because linkSevenZip() may have made it a link
        // itself.
        if (entry != Platform::executableName("7z"))
            QVERIFY2(!QFileInfo(m_folder->path(entry)).isSymLink(), qPrintable(entry));
    }
    if (extra.isEmpty()) {
        QCOMPARE(LauncherFolder::readFile(m_folder->path("good.txt")), QByteArray("good"));
        // Both ../escape.txt and ../../escape.txt lose their leading parts and land on this one
        // name. Their content is equal, so it does not matter which is written last.
        QCOMPARE(LauncherFolder::readFile(m_folder->path("escape.txt")), QByteArray("escaped"));
    }
}

void TestUpvane::progressFollowsTheStatedSize_data()
{
    // An empty value means that the size is worked out in the test as the real size times the
    // factor. In the rows with a stated text the factor is not used.
    QTest::addColumn<QByteArray>("statedSize");
    QTest::addColumn<int>("sizeFactor");
    QTest::addColumn<int>("barValue");

    QTest::newRow("the true size fills the bar") << QByteArray() << 1 << 100;
    // With twice the real size stated, the whole package is just half of it, so the bar stops at
    // 50.
    QTest::newRow("a size twice the package stops the bar at half") << QByteArray() << 2 << 50;
    // A size of 0 must not be divided by; the bar stays at its start while the download goes on.
    QTest::newRow("a size of 0 leaves the bar at 0") << QByteArray("0") << 0 << 0;
    QTest::newRow("a negative size leaves the bar at 0") << QByteArray("-5") << 0 << 0;
    QTest::newRow("a size that is no number leaves the bar at 0") << QByteArray("\"big\"") << 0 << 0;
}

void TestUpvane::progressFollowsTheStatedSize()
{
    QFETCH(QByteArray, statedSize);
    QFETCH(int, sizeFactor);
    QFETCH(int, barValue);

    prepareFolder();
    const QString built = m_folder->root() + "/" + kZip;
    m_folder->makePackage(built, {{"big.bin", QByteArray(256 * 1024, 'x')}});
    m_server->setFile("/launcher/" + kZip, built);
    // Worked out only here because the size of the package is not known until it is built.
    if (statedSize.isEmpty())
        statedSize = QByteArray::number(QFileInfo(built).size() * sizeFactor);
    publishRelease("{\"packageVersion\":12,\"launcher_name\":\"" + kZip.toUtf8() + "\",\"md5\":\""
                   + LauncherFolder::md5Of(built).toUtf8() + "\",\"fileSize\":" + statedSize + "}");

    Upvane *updater = handOver();
    QVERIFY(updater->checkVersion());
    // Only the end of the run is waited for, since the bar keeps its last value and the updater is
    // still alive to be asked for it.
    QVERIFY2(ended(), qPrintable(runSummary()));
    QCOMPARE(updater->findChild<QProgressBar *>("progressBar")->value(), barValue);
}

void TestUpvane::hostilePackageNamesFailTheDownload_data()
{
    QTest::addColumn<QString>("launcherName");

    QTest::newRow("a star wildcard that would pick up an old archive fails") << "*.zip";
    QTest::newRow("a question-mark wildcard fails") << "?";
    // After the folder is cut off, ?ld.zip would match the old.zip that the test places in the
    // launcher's folder.
    QTest::newRow("a wildcard after folders fails") << "rel/?ld.zip";
    // Qt reads a path that begins with a colon as one of its built-in resources, not as a file on
    // the disk.
    QTest::newRow("a Qt resource path fails") << ":x.zip";
    // Windows drops a final dot or blank when it opens a file, so this name and the next would
    // both reach configure.dll there. They are refused on each platform.
    QTest::newRow("a trailing dot that Windows drops fails") << "configure.dll.";
    QTest::newRow("a trailing blank that Windows drops fails") << "configure.dll ";
    QTest::newRow("a library of the launcher folder fails") << "Qt5Core.dll";
    QTest::newRow("an old archive of the launcher folder fails") << "old.zip";
    // The last segment is lib, which is a folder of the launcher, as the test puts a library into
    // it.
    QTest::newRow("a folder of the launcher folder fails") << "rel/lib";
    QTest::newRow("the copy journal's name fails") << "upvane-copy.journal";
}

void TestUpvane::hostilePackageNamesFailTheDownload()
{
    QFETCH(QString, launcherName);

    prepareFolder();
    LauncherFolder::writeFile(m_folder->path("configure.dll"), "player settings");
    LauncherFolder::writeFile(m_folder->path("Qt5Core.dll"), "the launcher's library");
    LauncherFolder::writeFile(m_folder->path("lib/a.so"), "a library");
    // An old archive lying in the folder, which a wildcard would unpack unchecked.
    m_folder->makePackage(m_folder->path("old.zip"), {{"ZarvekLauncher", m_folder->launcherScript("stale launcher")},
                                                      {"stale.txt", "stale"}});
    // The package is served under the hostile name, so a run that accepted the name could go on.
    publishBuiltRelease(launcherName);
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    QVERIFY(handOver()->checkVersion());

    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    QCOMPARE(m_folder->snapshot(), before);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    // The name is checked as soon as the document is read, so the package itself is never
    // requested.
    QCOMPARE(m_server->requests().size(), 1); // the version document only
    // A package saved under :x.zip could have ended up as x.zip in the working directory of the
    // test.
    QVERIFY(!QFile::exists(QDir::currentPath() + "/x.zip"));
    QVERIFY(!logLines().filter(QRegularExpression("^Download failed: ")).isEmpty());
}

void TestUpvane::namesLikeSwitchesAreInstalledAsPlainFiles_data()
{
    QTest::addColumn<QString>("launcherName");

    // Such names are valid file names and pass the name check. They are to be installed like any
    // other package, which works only if 7-Zip never takes them for switches.
    QTest::newRow("a name like the delete switch is a plain package") << "-sdel.zip";
    QTest::newRow("a name like the output switch is a plain package") << "-otmp.zip";
    QTest::newRow("a name like the end of switches is a plain package") << "--";
}

void TestUpvane::namesLikeSwitchesAreInstalledAsPlainFiles()
{
    QFETCH(QString, launcherName);

    prepareFolder();
    publishBuiltRelease(launcherName);

    QVERIFY(handOver()->checkVersion());

    QVERIFY2(restarts("new launcher", "12"), qPrintable(runSummary()));
    QCOMPARE(LauncherFolder::readFile(m_folder->path("data/new.txt")), QByteArray("new data"));
    QVERIFY(!QFile::exists(m_folder->path(launcherName)));
    // Read as the output switch, -otmp.zip would have unpacked into a folder called tmp.zip.
    QVERIFY(!QFile::exists(m_folder->path("tmp.zip")));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
}

void TestUpvane::packageReachesSevenZipAsOneFileName_data()
{
    QTest::addColumn<QString>("packageName");
    // The signal is emitted directly, which passes by the name check of the download and tests
    // only how the command line for 7-Zip is built.
    QTest::addColumn<bool>("relative");

    // Past the name check nothing such reaches 7-Zip; the command line holds all the same.
    QTest::newRow("a literal star in the path matches no other archive") << "*.zip" << false;
    QTest::newRow("a literal question mark in the path matches no other archive") << "?ld.zip" << false;
    // With a full path the argument would begin with a slash; only a relative one puts the dash
    // first, where a switch is expected.
    QTest::newRow("a relative path like a switch is read as the archive") << "-sdel.zip" << true;
}

void TestUpvane::packageReachesSevenZipAsOneFileName()
{
    QFETCH(QString, packageName);
    QFETCH(bool, relative);

    prepareFolder();
    // The bait: taken as wildcards, the names *.zip and ?ld.zip would match this archive as well.
    m_folder->makePackage(m_folder->path("old.zip"), {{"ZarvekLauncher", m_folder->launcherScript("stale launcher")},
                                                      {"stale.txt", "stale"}});
    m_folder->makePackage(m_folder->path(packageName), {{"ZarvekLauncher", m_folder->launcherScript("new launcher")}});
    const QString workingDir = QDir::currentPath();
    // The relative name must be found from the working directory, which 7-Zip takes over from this
    // process.
    if (relative)
        QVERIFY(QDir::setCurrent(m_folder->dir()));

    Upvane *updater = handOver("12");
    emit updater->unpackZip(relative ? packageName : m_folder->path(packageName));

    QVERIFY2(ended(), qPrintable(runSummary()));
    // Put back only after the run has ended, since the updater still needs the relative path for
    // deleting the package.
    QDir::setCurrent(workingDir);
    QTRY_COMPARE_WITH_TIMEOUT(m_folder->started(), (QStringList{"new launcher", "1", "12"}), 15000);
    // The stale file would be here had old.zip been unpacked; that archive itself must also stay,
    // as only the package may be deleted.
    QVERIFY(!QFile::exists(m_folder->path("stale.txt")));
    QVERIFY(QFile::exists(m_folder->path("old.zip")));
    QVERIFY(!QFile::exists(m_folder->path(packageName)));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
}

void TestUpvane::onlyUnsignedDecimalVersionsAreHandedOn_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("restartedWith");

    QTest::newRow("a number is handed on") << QByteArray("12") << "12";
    QTest::newRow("a decimal string is handed on") << QByteArray("\"12\"") << "12";
    // The fraction is cut off and not rounded: 12.9 gives 12 and not 13.
    QTest::newRow("a number with a fraction is handed on whole") << QByteArray("12.9") << "12";
    QTest::newRow("a switch of the launcher's web engine fails the update")
        << QByteArray("\"--renderer-cmd-prefix=/bin/sh -c 'touch pwned'\"") << "-1";
    QTest::newRow("a missing version fails the update") << QByteArray() << "-1";
    QTest::newRow("an empty version fails the update") << QByteArray("\"\"") << "-1";
    QTest::newRow("a negative number fails the update") << QByteArray("-5") << "-1";
    QTest::newRow("a truth value fails the update") << QByteArray("true") << "-1";
    // An unsigned 64-bit number ends near 1.8e19, so this one must be refused and not squeezed
    // into the range.
    QTest::newRow("a number past 64 bits fails the update") << QByteArray("1e30") << "-1";
    QTest::newRow("a version with a blank fails the update") << QByteArray("\"12 \"") << "-1";
}

void TestUpvane::onlyUnsignedDecimalVersionsAreHandedOn()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, restartedWith);

    prepareFolder();
    // Makes sure that the missing version is a null array, for which releaseDocument leaves the
    // member out; the row for an empty version sends a quoted empty string instead.
    publishBuiltRelease(kZip, version.isEmpty() ? QByteArray() : version);
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    QVERIFY(handOver()->checkVersion());

    const bool installed = restartedWith != "-1";
    QVERIFY2(restarts(installed ? "new launcher" : "old launcher", restartedWith), qPrintable(runSummary()));
    if (!installed) {
        QCOMPARE(m_folder->snapshot(), before);
        // The version is judged before the package is asked for, so a release that cannot be
        // handed on costs no download.
        QCOMPARE(m_server->requests().size(), 1); // nothing downloaded
    }
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
}

void TestUpvane::stalledRequestsRestartTheOldLauncher_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TestHttpFault>("fault");
    // Counts the requests for the faulty path only. The version document is asked for four times,
    // the first time and three retries. A package that stalls is asked for once, unlike one
    // answered with an error, which the test of failed releases sees requested three times.
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("a version request never answered fails after its retries")
        << "/launcher/version/version.json" << TestHttpFault::neverAnswer() << 4 << "error: ";
    QTest::newRow("a package whose body never comes fails")
        << "/launcher/" + kZip << TestHttpFault::stallAfterHeaders() << 1 << "Download failed: ";
    // Some of the body has already arrived here, so a partly saved package must be cleaned up too.
    QTest::newRow("a package that stops arriving half-way fails")
        << "/launcher/" + kZip << TestHttpFault::stallAfterBodyBytes(100) << 1 << "Download failed: ";
    QTest::newRow("a package whose headers never come fails")
        << "/launcher/" + kZip << TestHttpFault::neverAnswer() << 1 << "Download failed: ";
}

void TestUpvane::stalledRequestsRestartTheOldLauncher()
{
    QFETCH(QString, path);
    QFETCH(TestHttpFault, fault);
    QFETCH(int, requests);
    QFETCH(QString, logLine);

    prepareFolder();
    publishBuiltRelease();
    m_server->setFault(path, fault);
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    Upvane *updater = handOver();
    // Set before checkVersion(), since the first request already uses it. A short limit keeps the
    // rows with several timeouts quick.
    updater->setRequestTimeout(1);
    QVERIFY(updater->checkVersion());

    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    // Shows as well that no part of a package that broke off stays in the launcher's folder.
    QCOMPARE(m_folder->snapshot(), before);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    QCOMPARE(m_server->requests(path).size(), requests);
    QVERIFY(!logLines().filter(QRegularExpression("^" + QRegularExpression::escape(logLine))).isEmpty());
}

void TestUpvane::updaterHoldsTheLauncherOutWhileItWorks()
{
    prepareFolder();
    publishBuiltRelease();
    // The headers arrive and the body never does, so the download is surely still under way when
    // checkVersion() returns.
    m_server->setFault("/launcher/" + kZip, TestHttpFault::stallAfterHeaders());

    Upvane *updater = handOver();
    updater->setRequestTimeout(1);
    QVERIFY(updater->checkVersion());
    // The download runs: a launcher started now would find the guard taken.
    Platform::SingleInstanceGuard launcher(QStringLiteral("20230418"));
    // Trying must fail and must also name the reason: held by someone else, not a guard that
    // cannot be set up at all.
    QVERIFY(!launcher.tryAcquire());
    QVERIFY(launcher.isHeldElsewhere());

    // The stalled download runs into its timeout, which ends the run with no further help from the
    // test.
    QVERIFY2(ended(), qPrintable(runSummary()));
    // Let go before the launcher is started again.
    QVERIFY(launcher.tryAcquire());
}

void TestUpvane::aRunningLauncherStaysTheOnlyOne_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("logLine");

    // One request, because the document is read first and the guard is tried only before the
    // package is downloaded. The other rows fail earlier and reach the question of a running
    // launcher only at the restart.
    QTest::newRow("a launcher still holding the folder keeps it unchanged and gets no second one")
        << "" << 1 << "Download failed: the launcher still runs";
    QTest::newRow("a failed version request while a launcher runs starts no second one")
        << "version-404" << 4 << "error: ";
    QTest::newRow("an empty content-server address while a launcher runs starts no second one")
        << "no address" << 0 << "launcherCdnUrl is null or empty";
}

// A launcher that runs when the updater ends (started by the player meanwhile,
// or never ended) stays the only one: a second would only say that one runs.
void TestUpvane::aRunningLauncherStaysTheOnlyOne()
{
    QFETCH(QString, fault);
    QFETCH(int, requests);
    QFETCH(QString, logLine);

    prepareFolder();
    const QString built = buildRelease();
    m_server->setFile("/launcher/" + kZip, built);
    if (fault != "version-404")
        publishRelease(releaseDocument(kZip, built));
    // A journal of an earlier run that names a package still lying in the folder. Settling it
    // would delete that file, so the snapshot shows whether it was touched.
    Platform::CopyJournal leftover(m_folder->dir());
    leftover.packagePath = m_folder->path("left.zip");
    LauncherFolder::writeFile(leftover.packagePath, "left by an earlier run");
    QVERIFY(leftover.save());
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    Platform::SingleInstanceGuard launcher(QStringLiteral("20230418"));
    // The test itself plays the running launcher by holding its guard until the end of the
    // function.
    QVERIFY(launcher.tryAcquire());
    Upvane *updater = makeUpdater(m_folder->args("11", fault == "no address" ? QString() : m_server->url("/launcher/")));
    // With no waiting time the updater gives up on the guard at once.
    updater->setInstanceWait(0);
    QVERIFY(updater->checkVersion());

    QVERIFY2(ended(), qPrintable(runSummary()));
    // Once nothing the updater may have started still runs, nothing was started.
    QTRY_VERIFY_WITH_TIMEOUT(AdoptedProcesses::running().isEmpty(), 15000);
    // An empty record proves something only after the wait above; before it, a launcher just
    // started might not have written yet.
    QCOMPARE(m_folder->started(), QStringList());
    // Not even the journal of an earlier run is touched while a launcher runs.
    QCOMPARE(m_folder->snapshot(), before);
    QCOMPARE(m_server->requests().size(), requests);
    const QStringList log = logLines();
    QVERIFY2(log.indexOf(QRegularExpression(QRegularExpression::escape(logLine) + ".*")) >= 0,
             qPrintable(log.join('\n')));
    // The update did not happen, and the log says so.
    QVERIFY(!log.contains("更新完成"));
    // The closing lines name the running launcher in place of the launcher's path, which is logged
    // when a start is tried.
    QCOMPARE(log.mid(log.size() - 2),
             (QStringList{"更新失败", "launcher not started: a launcher still runs"}));
}

void TestUpvane::leftoversOfAnEarlierRunAreSettledFirst()
{
    prepareFolder();
    publishBuiltRelease();
    // An earlier run killed while committing: one file still staged, its
    // package and unpacked folder left, and under the same package name.
    Platform::CopyJournal earlier(m_folder->dir());
    // In this phase the staged files are complete, so the earlier run is carried forward and not
    // undone: the staged content of old.txt must replace the old one.
    earlier.phase = Platform::CopyJournal::Phase::Committing;
    earlier.packagePath = m_folder->path(kZip);
    earlier.extractDir = m_folder->path(Platform::CopyJournal::newExtractFolderName());
    // Names are relative to the launcher's folder; the staged file lies beside its target under
    // the same name with the suffix added.
    earlier.replacedFiles = QStringList{"old.txt"};
    LauncherFolder::writeFile(m_folder->path("old.txt"), "before the earlier run");
    LauncherFolder::writeFile(m_folder->path("old.txt") + Platform::CopyJournal::stagedSuffix(), "earlier run");
    // Has the same name as the new package. A name already taken in the folder is refused, so the
    // new release can be installed only if this file is removed first.
    LauncherFolder::writeFile(earlier.packagePath, "earlier package");
    LauncherFolder::writeFile(earlier.extractDir + "/old.txt", "earlier run");
    QVERIFY(earlier.save());

    QVERIFY(handOver()->checkVersion());

    QVERIFY2(restarts("new launcher", "12"), qPrintable(runSummary()));
    // The earlier run's content, since the new release has no old.txt that could have replaced it.
    QCOMPARE(LauncherFolder::readFile(m_folder->path("old.txt")), QByteArray("earlier run"));
    QCOMPARE(LauncherFolder::readFile(m_folder->path("data/new.txt")), QByteArray("new data"));
    QVERIFY(!QFile::exists(m_folder->path("old.txt") + Platform::CopyJournal::stagedSuffix()));
    QVERIFY(!QFile::exists(earlier.path()));
    QVERIFY(!QFile::exists(earlier.extractDir));
    QVERIFY(!QFile::exists(m_folder->path(kZip)));
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
}

void TestUpvane::closingTheWindowRestartsTheOldLauncher_data()
{
    QTest::addColumn<QString>("moment");

    QTest::newRow("closed while the version document is asked for restarts with -1") << "version";
    QTest::newRow("closed while waiting for a launcher that then ends restarts with -1") << "instance";
    QTest::newRow("closed while the package downloads restarts with -1") << "download";
    QTest::newRow("closed while 7-Zip unpacks stops it and restarts with -1") << "extraction";
}

void TestUpvane::closingTheWindowRestartsTheOldLauncher()
{
    QFETCH(QString, moment);

    m_folder->installLauncher();
    publishBuiltRelease();
    // Written outside the launcher's folder, so the file does not disturb the comparison of the
    // snapshots.
    const QString sevenZipPid = m_folder->root() + "/7z.pid";
    if (moment == "extraction") {
        // A 7-Zip that says it runs, then writes into its folder until it is stopped.
        const QString sevenZip = m_folder->path(Platform::executableName("7z"));
        // The shell writes its own process number, by which the test later checks that it is gone.
        // It then writes without end into the folder it was given, so the run can finish only by
        // being stopped, and that folder is not empty when it has to be removed.
        LauncherFolder::writeFile(sevenZip, "#!/bin/sh\n"
                                            "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                                            "echo $$ > '" + QFile::encodeName(sevenZipPid) + "'\n"
                                            "while :; do echo > \"$out/part\"; sleep 0.05; done\n");
        QVERIFY(QFile::setPermissions(sevenZip, QFile::permissions(sevenZip) | QFileDevice::ExeOwner));
    } else {
        m_folder->linkSevenZip();
    }
    if (moment == "version")
        m_server->setFault("/launcher/version/version.json", TestHttpFault::neverAnswer());
    if (moment == "download")
        m_server->setFault("/launcher/" + kZip, TestHttpFault::stallAfterHeaders());
    // Stays empty except in the row that waits for a launcher; the timer below looks at it to know
    // whether there is a guard to release.
    std::unique_ptr<Platform::SingleInstanceGuard> launcher;
    if (moment == "instance") {
        launcher = std::make_unique<Platform::SingleInstanceGuard>(QString::fromLatin1(Platform::kLauncherInstanceKey));
        QVERIFY(launcher->tryAcquire());
    }
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    Upvane *updater = handOver();
    updater->show();
    // Closed from outside once the run has reached the moment; the version
    // request and the wait for the launcher hold checkVersion until then.
    const auto reached = [&] {
        if (moment == "version")
            return m_server->requests("/launcher/version/version.json").size() == 1;
        if (moment == "instance")
            return logLines().filter(QRegularExpression("^下载zip : ")).size() == 1;
        if (moment == "download")
            return m_server->requests("/launcher/" + kZip).size() == 1;
        return QFileInfo(sevenZipPid).size() > 0;
    };
    // The timer fires while checkVersion() is still running, because the waits inside it turn the
    // event loop.
    QTimer closer;
    connect(&closer, &QTimer::timeout, updater, [&] {
        // Once the window is hidden nothing more is done, so the close happens once although the
        // timer keeps firing.
        if (!reached() || !updater->isVisible())
            return;
        // The player's launcher has ended: a run that went on after the close
        // would take the folder now, and the old launcher may start again.
        if (launcher)
            launcher->release();
        updater->close();
    });
    closer.start(10);
    QVERIFY(updater->checkVersion());

    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    QVERIFY(!updater->isVisible());
    QVERIFY(logLines().contains("window closed"));
    if (moment == "extraction") {
        const qint64 pid = LauncherFolder::readFile(sevenZipPid).trimmed().toLongLong();
        QVERIFY(pid > 0);
        // A running process has an entry under /proc on Linux; it must be gone by the time the
        // launcher is started again.
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)), "7-Zip still runs");
    }
    // The journal is settled: the folder is as before, nothing of the run is left.
    QCOMPARE(m_folder->snapshot(), before);
    QCOMPARE(m_folder->tempLeftovers(), QStringList());
    // What ran is stopped, nothing is asked again or anew (checkVersion has
    // returned, the loops it held have ended), and the guard is free.
    QCOMPARE(m_server->requests("/launcher/version/version.json").size(), 1);
    // The package was asked for only in the rows that got as far as the download. For the wait on
    // a launcher, a 1 here would mean that the run went on after the close.
    QCOMPARE(m_server->requests("/launcher/" + kZip).size(), moment == "download" || moment == "extraction" ? 1 : 0);
    Platform::SingleInstanceGuard next(QString::fromLatin1(Platform::kLauncherInstanceKey));
    // A guard still held would keep the restarted launcher from running.
    QVERIFY(next.tryAcquire());
}

// The settling of a failed download removes what a save of the package left
// beside it, but a file of that look that was there before the run is not ours.
void TestUpvane::aFileLikeTheDownloadsLeftoverFromBeforeStays()
{
    prepareFolder();
    // Has the shape of the temporary file that QSaveFile puts beside its target: the full name, a
    // dot and six random characters. Cleaning up by that pattern alone would delete it, so the
    // updater has to know which such files were there before.
    LauncherFolder::writeFile(m_folder->path(kZip + ".Ab12Cd"), "the player's own");
    const QString built = buildRelease();
    publishRelease(releaseDocument(kZip, built)); // the package itself is not found
    const QMap<QString, QByteArray> before = m_folder->snapshot();

    QVERIFY(handOver()->checkVersion());

    QVERIFY2(restarts("old launcher", "-1"), qPrintable(runSummary()));
    // The snapshot holds the content as well as the name, so the file must be neither removed nor
    // overwritten.
    QCOMPARE(m_folder->snapshot(), before);
}

// Unlike the other tests this one needs a full widget application, because the updater is itself a
// window.
QTEST_MAIN(TestUpvane)
#include "tst_upvane.moc"
