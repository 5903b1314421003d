// The launcher killed (SIGKILL, with its 7-Zip) at seeded random and at aimed
// moments of a multi-volume installation and of an update: in the download,
// at the last volume's digest, in the extraction, at the saves of the status,
// in the swap and in the clean-up. After every kill it is started again, with
// the servers or without them, until the game is installed; after each start
// the disk must tell the truth:
//   - a stored installed status means the game folder holds that version
//     whole, with the digest of its executable stored;
//   - during an update the old game is whole (and the status says so) until
//     the new one is;
//   - a package verified at a kill is never fetched again;
//   - once installed, none of the launcher's downloads is left.
// The real launcher (its boxes as lines), the stand-in publisher, a network of
// the test's own.
#include "ConfigCipher.h"
#include "DebugText.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "LauncherSandbox.h"
#include "PrivateNetwork.h"
#include "StandInPublisher.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "TestPaths.h"
#include "platform/ExecutableName.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#endif

using namespace Zarvek;

namespace {

QString g_noPrivateNetwork;

// The launcher's built-in services (build settings): the publisher serves
// them in the test's own network.
constexpr quint16 kConfigServicePort = 18480;
constexpr quint16 kTestServicePort = 18481;
const int kLong = 90000;
const quint32 kSeed = 20240617;
// Kills per scenario; past the budget a scenario stops once it has its
// minimum, past the limit in any case once its aimed kills are made (a
// machine busy elsewhere).
const int kKills = 12;
const int kMinimumKills = 5;
const qint64 kBudgetMs = 30000;
const qint64 kLimitMs = 50000;
// Launches after which a chain goes on without a kill, so it ends.
const int kLaunchesPerChain = 7;

// How a launch with the servers ends.
enum class Kill {
    AtRandom,       // a seeded moment of the work, spread over one whole run
    AtLastVolume,   // the last volume's bytes all in "temp": its digest
    InExtraction,   // the staging folder is there
    AtExtractingSave, // the save that stores the extraction
    OldGameAside,   // the old game moved aside: between the renames and the save
    AtReadySave,    // the save that stores the new game Ready
    InCleanUp,      // Ready said: the clean-up runs
    None,
};

const char *killName(Kill kill)
{
    switch (kill) {
    case Kill::AtRandom: return "at a random moment";
    case Kill::AtLastVolume: return "at the last volume";
    case Kill::InExtraction: return "in the extraction";
    case Kill::AtExtractingSave: return "at the extracting save";
    case Kill::OldGameAside: return "with the old game aside";
    case Kill::AtReadySave: return "at the Ready save";
    case Kill::InCleanUp: return "in the clean-up";
    case Kill::None: return "none planned";
    }
    return "?";
}

struct Package
{
    QString name; // in "temp"
    QString path; // on the content server
    QByteArray md5;
    qint64 size = 0;
};

QList<Package> packagesOf(const QByteArray &manifest, int version)
{
    QList<Package> packages;
    for (const QJsonValue &entry : QJsonDocument::fromJson(manifest).object().value(QStringLiteral("full_package_list")).toArray()) {
        const QJsonObject package = entry.toObject();
        if (package.value(QStringLiteral("game_version")).toInt() != version)
            continue;
        for (const QJsonValue &file : package.value(QStringLiteral("sub_package_list")).toArray()) {
            const QJsonObject object = file.toObject();
            const QString path = object.value(QStringLiteral("sub_package_path")).toString();
            packages.append({path.section(QLatin1Char('/'), -1), QLatin1Char('/') + path,
                             object.value(QStringLiteral("md5")).toString().toLatin1(),
                             qint64(object.value(QStringLiteral("file_size")).toDouble())});
        }
    }
    return packages;
}

// A folder's files by their paths in it, as digests; the launcher's copy of
// its configuration aside.
QMap<QString, QByteArray> folderDigests(const QString &folder)
{
    return TestFiles::filesBelow(folder, &TestFiles::md5OfFile, {kConfigureFileName});
}

} // namespace

class TestInstallKill : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestHttpServer> m_content;
    std::unique_ptr<StandInPublisher> m_publisher;
    std::unique_ptr<LauncherSandbox> m_sandbox;
    std::unique_ptr<QTemporaryDir> m_masters;
    std::unique_ptr<QProcess> m_launcher;
    QByteArray m_output;
    QByteArray m_manifestV1;
    QByteArray m_manifestV2;
    QList<Package> m_packagesV1;
    QList<Package> m_packagesV2;
    QMap<QString, QByteArray> m_game[3]; // whole game folders of versions 1 and 2
    qint64 m_workMs[3] = {0, 0, 0};      // one whole run's work, to install 1, to update to 2
    // Per package path: the GETs the server had answered when the package was
    // first found verified in "temp".
    QMap<QString, int> m_verifiedAt;

    // ---- places

    QString launcherDir() const { return m_sandbox->dir(); }
    QString inLauncherDir(const QString &name) const { return QDir(launcherDir()).filePath(name); }
    QString gameFolder() const { return inLauncherDir(kGameDirName); }
    QString temp() const { return inLauncherDir(QStringLiteral("temp")); }
    QString master(int version) const { return m_masters->filePath(QStringLiteral("v%1").arg(version)); }

    // ---- the content

    void serve(const QByteArray &manifest)
    {
        m_content->setContent(QStringLiteral("/Package.json"), manifest, "application/json");
    }

    int gets(const QString &path) const
    {
        int count = 0;
        for (const TestHttpRequestRecord &request : m_content->requests(path))
            count += request.method == "GET";
        return count;
    }

    // ---- the launcher

    void startLauncher(bool online, const QString &killAtSave = QString())
    {
        QProcessEnvironment env = m_sandbox->environment();
        env.insert(QStringLiteral("ZARVEK_TEST_STATUS_LINES"), QStringLiteral("1"));
        if (online)
            env.insert(QStringLiteral("ZARVEK_TEST_PRESS_MAIN"), QStringLiteral("1"));
        if (!killAtSave.isEmpty())
            env.insert(QStringLiteral("ZARVEK_TEST_KILL_AT_SAVE"), killAtSave);
        m_output.clear();
        // The log of the launch before would tell of a start not yet made.
        QFile::remove(inLauncherDir(QStringLiteral("ZarvekLauncher.log")));
        m_launcher = std::make_unique<QProcess>();
        m_launcher->setProcessEnvironment(env);
        m_launcher->setWorkingDirectory(launcherDir());
        m_launcher->setProcessChannelMode(QProcess::MergedChannels);
        connect(m_launcher.get(), &QProcess::readyRead, this, [this] { m_output += m_launcher->readAll(); });
        const QString program = inLauncherDir(Platform::executableName(QStringLiteral("ZarvekLauncher")));
        // A process group of its own, so the kill takes its 7-Zip and web
        // engine along; without the servers, a network of its own with nothing in it.
        QStringList arguments{program};
        if (!online)
            arguments = QStringList{QStringLiteral("unshare"), QStringLiteral("-n"), program};
        m_launcher->start(QStringLiteral("setsid"), arguments);
        QVERIFY(m_launcher->waitForStarted(30000));
    }

    bool running() const { return m_launcher && m_launcher->state() != QProcess::NotRunning; }

    void killLauncher()
    {
        if (!m_launcher)
            return;
#ifndef Q_OS_WIN
        // The group, and the process itself in case it has not made its group yet.
        const pid_t pid = static_cast<pid_t>(m_launcher->processId());
        if (running() && pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
#endif
        if (running() && !m_launcher->waitForFinished(30000)) {
            QProcess ps;
            ps.start(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("pid,pgid,stat,wchan:20,cmd")});
            ps.waitForFinished();
            qWarning().noquote() << "launcher" << m_launcher->processId() << "still running:\n" << ps.readAll();
            QFAIL("the launcher outlived its kill");
        }
        m_output += m_launcher->readAll();
    }

    QList<int> statuses() const
    {
        static const QRegularExpression status(QStringLiteral("^status (\\d+)$"), QRegularExpression::MultilineOption);
        QList<int> list;
        QRegularExpressionMatchIterator it = status.globalMatch(QString::fromUtf8(m_output));
        while (it.hasNext())
            list.append(it.next().captured(1).toInt());
        return list;
    }

    QString statusText() const
    {
        QStringList texts;
        for (int status : statuses())
            texts << QString::number(status);
        return texts.isEmpty() ? QStringLiteral("none") : texts.join(QLatin1Char(' '));
    }

    // The start's checks are done: the launcher check is the last before the event loop.
    bool startDone() const
    {
        return DebugText::plain(QString::fromUtf8(TestFiles::readFile(inLauncherDir(QStringLiteral("ZarvekLauncher.log")))))
            .contains(QStringLiteral("LaunchStep : 71"));
    }

    // ---- what the disk says

    QJsonObject storedConfiguration() const
    {
        const QString plain = ConfigCipher::decrypt(
            QString::fromLatin1(TestFiles::readFile(inLauncherDir(kConfigureFileName))), kConfigAesKey, kConfigAesIv);
        return QJsonDocument::fromJson(plain.toUtf8()).object();
    }

    // "1" or "2" for a whole game of that version, "none", or "part".
    QString wholeVersionIn(const QString &folder) const
    {
        if (!QFileInfo::exists(folder))
            return QStringLiteral("none");
        const QMap<QString, QByteArray> files = folderDigests(folder);
        for (int version : {1, 2}) {
            if (files == m_game[version])
                return QString::number(version);
        }
        return QStringLiteral("part");
    }

    // The disk in a few words, for the log.
    QString diskState() const
    {
        const QJsonObject stored = storedConfiguration();
        return QStringLiteral("stored %1/%2, game %3 (aside %4, staged %5), %6 files in temp")
            .arg(stored.value(kGameStatus).toString(), stored.value(kCurrentGameVersion).toString(),
                 wholeVersionIn(gameFolder()), wholeVersionIn(gameFolder() + QStringLiteral(".old")),
                 wholeVersionIn(gameFolder() + QStringLiteral(".new")))
            .arg(launcherFilesInTemp().size());
    }

    // The launcher's files left in the download folder.
    QStringList launcherFilesInTemp() const
    {
        QStringList files;
        for (const QString &name : QDir(temp()).entryList(QDir::Files | QDir::Hidden))
            if (name != QLatin1String("mine.txt"))
                files.append(name);
        return files;
    }

    bool installedAndClean(int version) const
    {
        const QJsonObject stored = storedConfiguration();
        return stored.value(kGameStatus).toString() == QLatin1String("6")
               && stored.value(kCurrentGameVersion).toString() == QString::number(version)
               && wholeVersionIn(gameFolder()) == QString::number(version) && launcherFilesInTemp().isEmpty()
               && !QFileInfo::exists(gameFolder() + QStringLiteral(".new"))
               && !QFileInfo::exists(gameFolder() + QStringLiteral(".old"));
    }

    // What holds at any moment, the launcher stopped: a stored installed
    // status speaks of the game in the folder; an update's old game is whole
    // until the new one is (between the two renames both lie beside it).
    void checkTheDisk(int target, const QString &when)
    {
        const QJsonObject stored = storedConfiguration();
        const int status = stored.value(kGameStatus).toString().toInt();
        const QString version = stored.value(kCurrentGameVersion).toString();
        const QString game = wholeVersionIn(gameFolder());
        const QString context = QStringLiteral("%1: status %2, version \"%3\", the game folder %4, beside it %5 %6")
                                    .arg(when)
                                    .arg(status)
                                    .arg(version, game, wholeVersionIn(gameFolder() + QStringLiteral(".old")),
                                         wholeVersionIn(gameFolder() + QStringLiteral(".new")));
        if (status == 4 || status == 6 || status == 8 || status == 10) {
            QVERIFY2(game == version, qPrintable(context));
            const QString exe = QDir(gameFolder()).filePath(Platform::executableName(QStringLiteral("QuarloGame")));
            QVERIFY2(stored.value(kGameExeMd5).toString().toLatin1() == TestFiles::md5OfFile(exe), qPrintable(context));
        }
        if (target == 2) {
            const bool midSwap = game == QLatin1String("none")
                                 && wholeVersionIn(gameFolder() + QStringLiteral(".old")) == QLatin1String("1")
                                 && wholeVersionIn(gameFolder() + QStringLiteral(".new")) == QLatin1String("2");
            QVERIFY2(game == QLatin1String("1") || game == QLatin1String("2") || midSwap, qPrintable(context));
        } else {
            QVERIFY2(game == QLatin1String("none") || game == QLatin1String("1"), qPrintable(context));
        }
        // Packages verified now are never fetched again.
        for (const Package &package : target == 2 ? m_packagesV2 : m_packagesV1) {
            const QString file = QDir(temp()).filePath(package.name);
            if (!m_verifiedAt.contains(package.path) && QFileInfo(file).size() == package.size
                && TestFiles::md5OfFile(file) == package.md5)
                m_verifiedAt.insert(package.path, gets(package.path));
        }
    }

    // After a start has settled: the game the player has is whole and stored
    // as such (during an update, the old one until the new one is).
    void checkASettledStart(int target, const QString &when)
    {
        checkTheDisk(target, when);
        const QJsonObject stored = storedConfiguration();
        const QString game = wholeVersionIn(gameFolder());
        if (target == 2) {
            QVERIFY2(game == QLatin1String("1") || game == QLatin1String("2"), qPrintable(when + QStringLiteral(": ") + game));
            QVERIFY2(stored.value(kCurrentGameVersion).toString() == game, qPrintable(when));
        }
    }

    // ---- a scenario's start

    void resetTo(int installed)
    {
        QDir dir(launcherDir());
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (name == Platform::executableName(QStringLiteral("ZarvekLauncher"))
                || name == Platform::executableName(QStringLiteral("7z")))
                continue;
            const QFileInfo entry(dir.filePath(name));
            if (entry.isDir() && !entry.isSymLink())
                QVERIFY(QDir(entry.filePath()).removeRecursively());
            else
                QVERIFY(QFile::remove(entry.filePath()));
        }
        QDir(m_sandbox->environment().value(QStringLiteral("XDG_CONFIG_HOME"))).removeRecursively();
        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), master(installed) + QStringLiteral("/."), launcherDir()});
        QVERIFY(copy.waitForFinished(60000) && copy.exitCode() == 0);
        // The player's own file in the download folder stays through everything.
        QVERIFY(TestFiles::writeFile(QDir(temp()).filePath(QStringLiteral("mine.txt")), "mine"));
        m_verifiedAt.clear();
    }

    void snapshotAs(int version)
    {
        QVERIFY(QDir().mkpath(master(version)));
        for (const QString &name : {kConfigureFileName, kGameDirName}) {
            if (!QFileInfo::exists(inLauncherDir(name)))
                continue;
            QProcess copy;
            copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), inLauncherDir(name), master(version)});
            QVERIFY(copy.waitForFinished(60000) && copy.exitCode() == 0);
        }
    }

    // One launch with the servers, killed as planned; true when it was killed
    // (false: it installed the target whole first).
    bool launchOnline(int target, Kill plan, int momentMs, bool *killed)
    {
        QString save;
        if (plan == Kill::AtExtractingSave)
            save = QStringLiteral("gameStatus=5");
        if (plan == Kill::AtReadySave)
            save = QStringLiteral("gameStatus=6,currentGameVersion=%1").arg(target);
        startLauncher(true, save);
        if (QTest::currentTestFailed())
            return false;
        const QList<Package> &packages = target == 2 ? m_packagesV2 : m_packagesV1;
        const QString lastVolume = QDir(temp()).filePath(packages.last().name);
        QElapsedTimer sinceWork;
        const auto due = [&] {
            const QList<int> seen = statuses();
            const bool working = seen.contains(1) || seen.contains(5) || seen.contains(7);
            if (working && !sinceWork.isValid())
                sinceWork.start();
            switch (plan) {
            case Kill::AtRandom: return sinceWork.isValid() && sinceWork.elapsed() >= momentMs;
            // Its bytes are all in (the file is made at its full size first): the digest follows.
            case Kill::AtLastVolume: return TestFiles::md5OfFile(lastVolume) == packages.last().md5;
            case Kill::InExtraction: return QFileInfo::exists(gameFolder() + QStringLiteral(".new"));
            case Kill::OldGameAside: return QFileInfo::exists(gameFolder() + QStringLiteral(".old"));
            case Kill::InCleanUp: return seen.contains(5) && seen.last() == 6;
            default: return false;
            }
        };
        bool done = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                if (!running() || due())
                    return true;
                done = installedAndClean(target);
                return done;
            },
            kLong);
        if (!ended) {
            qWarning().noquote() << "launcher output:" << m_output;
            return false;
        }
        *killed = !done;
        killLauncher();
        return true;
    }

    // Installed: whole, stored, nothing of the launcher's left, and no
    // package verified at a kill fetched again.
    void checkInstalled(int target, const QString &when)
    {
        if (QTest::currentTestFailed())
            return;
        checkTheDisk(target, when);
        for (auto it = m_verifiedAt.cbegin(); it != m_verifiedAt.cend(); ++it)
            QVERIFY2(gets(it.key()) == it.value(), qPrintable(QStringLiteral("%1: %2 fetched again").arg(when, it.key())));
        QCOMPARE(TestFiles::readFile(QDir(temp()).filePath(QStringLiteral("mine.txt"))), QByteArray("mine"));
    }

    // Installs the target from the scenario's start, killed again and again,
    // started again with and without the servers; counts its kills.
    void chain(int target, QRandomGenerator &random, QList<Kill> &aimed, int chainNumber, int &kills,
               const QElapsedTimer &budget)
    {
        resetTo(target - 1);
        serve(target == 2 ? m_manifestV2 : m_manifestV1);
        for (int launch = 0;; ++launch) {
            // Past the limit, the aimed kills made, the chain only ends: with
            // the servers, unkilled.
            const bool late = launch >= kLaunchesPerChain || (budget.elapsed() >= kLimitMs && aimed.isEmpty());
            const bool online = launch == 0 || late || random.bounded(3) != 0;
            const QString when = QStringLiteral("chain %1 to version %2, launch %3").arg(chainNumber).arg(target).arg(launch);
            if (!online) {
                startLauncher(false);
                if (QTest::currentTestFailed())
                    return;
                // Without the servers: a cut extraction goes on, the rest stays.
                const bool settled = QTest::qWaitFor(
                    [&] {
                        if (!running() || !startDone())
                            return !running();
                        const QList<int> seen = statuses();
                        const int last = seen.isEmpty() ? -1 : seen.last();
                        if (last == 1 || last == 5 || last == 7)
                            return false;
                        return last != 6 || launcherFilesInTemp().isEmpty()
                               || storedConfiguration().value(kCurrentGameVersion).toString() != QString::number(target);
                    },
                    kLong);
                QVERIFY2(settled && running(), qPrintable(when + QStringLiteral(" without the servers: ") + m_output));
                killLauncher();
                qInfo("%s without the servers: statuses %s, %s", qPrintable(when), qPrintable(statusText()),
                      qPrintable(diskState()));
                checkASettledStart(target, when + QStringLiteral(" without the servers"));
                // A cut extraction goes on without the servers, to the end.
                if (QTest::currentTestFailed() || installedAndClean(target))
                    return checkInstalled(target, when);
                continue;
            }
            Kill plan = Kill::None;
            int moment = 0;
            if (!late) {
                plan = aimed.isEmpty() ? Kill::AtRandom : aimed.takeFirst();
                moment = int(random.bounded(quint32(qMax<qint64>(1, m_workMs[target]))));
            }
            bool killed = false;
            if (!launchOnline(target, plan, moment, &killed)) {
                QVERIFY2(false, qPrintable(when + QStringLiteral(" did not end")));
                return;
            }
            qInfo("%s: %s%s%s%s, statuses %s, %s", qPrintable(when), killed ? "killed " : "", killName(plan),
                  plan == Kill::AtRandom ? qPrintable(QStringLiteral(" (%1 ms)").arg(moment)) : "",
                  killed ? "" : " (installed first)", qPrintable(statusText()), qPrintable(diskState()));
            if (!killed) {
                QVERIFY2(installedAndClean(target), qPrintable(when));
                checkInstalled(target, when);
                return;
            }
            ++kills;
            checkTheDisk(target, when + QStringLiteral(" killed ") + QLatin1String(killName(plan)));
            if (QTest::currentTestFailed() || installedAndClean(target))
                return checkInstalled(target, when);
        }
    }

    // One whole run without a kill from the scenario's start: the game it
    // installs, and how long its work takes.
    void referenceRun(int target)
    {
        serve(target == 2 ? m_manifestV2 : m_manifestV1);
        startLauncher(true);
        QElapsedTimer sinceWork;
        const bool installed = QTest::qWaitFor(
            [&] {
                const QList<int> seen = statuses();
                if (!sinceWork.isValid() && (seen.contains(1) || seen.contains(7)))
                    sinceWork.start();
                return !running() || (seen.contains(5) && seen.last() == 6 && launcherFilesInTemp().isEmpty()
                                      && !QFileInfo::exists(gameFolder() + QStringLiteral(".old")));
            },
            kLong);
        QVERIFY2(installed && running(), m_output.constData());
        m_workMs[target] = sinceWork.elapsed();
        killLauncher();
        m_game[target] = folderDigests(gameFolder());
        QVERIFY(m_game[target].contains(Platform::executableName(QStringLiteral("QuarloGame"))));
        QCOMPARE(TestFiles::readFile(QDir(gameFolder()).filePath(QStringLiteral("version.txt"))).trimmed(),
                 QByteArray::number(target));
        QCOMPARE(storedConfiguration().value(kCurrentGameVersion).toString(), QString::number(target));
        m_content->clearRequests();
    }

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("kills the launcher's process group with SIGKILL");
#endif
        if (!g_noPrivateNetwork.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no network of the test's own: ") + g_noPrivateNetwork));
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("the launcher's window needs an X display (run under xvfb-run)");

        m_content = std::make_unique<TestHttpServer>();
        QVERIFY(m_content->isListening());
        m_publisher = std::make_unique<StandInPublisher>();
        StandInPublisher::Options options;
        options.gameVersion = 1;
        options.launcherVersion = 1; // below the shipped one: no question about the launcher
        options.volumeSize = QStringLiteral("256k");
        options.fillerBytes = 1200 * 1024;
        options.configPort = kConfigServicePort;
        options.testPort = kTestServicePort;
        options.gameCdnUrl = m_content->url(QStringLiteral("/"));
        QVERIFY2(m_publisher->start(options), qPrintable(m_publisher->errorText()));
        m_manifestV1 = TestFiles::readFile(m_publisher->gameFile(QStringLiteral("Package.json")));
        options.gameVersion = 2;
        QVERIFY2(m_publisher->publish(options), qPrintable(m_publisher->errorText()));
        m_manifestV2 = TestFiles::readFile(m_publisher->gameFile(QStringLiteral("Package.json")));
        m_packagesV1 = packagesOf(m_manifestV1, 1);
        m_packagesV2 = packagesOf(m_manifestV2, 2);
        QVERIFY(m_packagesV1.size() >= 4);
        QVERIFY(m_packagesV2.size() >= 4);
        QDirIterator it(m_publisher->gameFile(QStringLiteral("packages")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString served = QLatin1Char('/') + QDir(m_publisher->gameFile(QString())).relativeFilePath(path);
            m_content->setFile(served, path);
            // A download long enough to be cut in, whatever the machine.
            m_content->addFault(served, TestHttpFault::drip(256 * 1024).onlyGet());
        }

        m_sandbox = std::make_unique<LauncherSandbox>();
        QVERIFY(m_sandbox->installLauncherWithTextNotices());
        QVERIFY(QFile::link(QDir(TestPaths::binDir()).filePath(Platform::executableName(QStringLiteral("7z"))),
                            inLauncherDir(Platform::executableName(QStringLiteral("7z")))));
        m_masters = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(master(0)));
        // As shipped: a launcher version above the published one.
        QVERIFY(TestFiles::writeFile(QDir(master(0)).filePath(kConfigureFileName),
                                     ConfigCipher::encrypt(QStringLiteral("{\"pf\": 1, \"channel_id\": 1, \"g\": 1, "
                                                                          "\"packageVersion\": 1000}"),
                                                           kConfigAesKey, kConfigAesIv)
                                         .toLatin1()));

        // Version 1 installed from nothing, then updated to version 2: the
        // whole games, the work's length, and the installed start of the update.
        resetTo(0);
        referenceRun(1);
        if (QTest::currentTestFailed())
            return;
        snapshotAs(1);
        referenceRun(2);
        if (QTest::currentTestFailed())
            return;
        qInfo("one install works %lld ms, one update %lld ms", m_workMs[1], m_workMs[2]);
    }

    void cleanupTestCase()
    {
        if (m_launcher)
            killLauncher();
        m_launcher.reset();
        m_publisher.reset();
        m_content.reset();
    }

    void killedAtAnyMomentTheDiskTellsTheTruth_data()
    {
        QTest::addColumn<int>("target");
        QTest::newRow("installing from nothing") << 1;
        QTest::newRow("updating the installed game") << 2;
    }

    void killedAtAnyMomentTheDiskTellsTheTruth()
    {
        QFETCH(int, target);
        QRandomGenerator random(kSeed + quint32(target));
        QList<Kill> aimed{Kill::AtLastVolume, Kill::AtExtractingSave, Kill::InExtraction, Kill::AtReadySave,
                          Kill::InCleanUp};
        if (target == 2)
            aimed.insert(3, Kill::OldGameAside);
        QElapsedTimer budget;
        budget.start();
        int kills = 0;
        int chains = 0;
        while (!aimed.isEmpty()
               || (kills < kKills && (kills < kMinimumKills || budget.elapsed() < kBudgetMs)
                   && budget.elapsed() < kLimitMs)) {
            chain(target, random, aimed, ++chains, kills, budget);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d kills in %d installations of version %d, %lld ms", kills, chains, target, budget.elapsed());
        QVERIFY(aimed.isEmpty());
        QVERIFY(kills >= 4);
    }
};

int main(int argc, char *argv[])
{
    // Before any thread starts.
    QString problem;
    if (!PrivateNetwork::enter(&problem))
        g_noPrivateNetwork = problem;
    QCoreApplication app(argc, argv);
    TestInstallKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installkill.moc"
