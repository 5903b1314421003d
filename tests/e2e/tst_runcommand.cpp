// The README's run command, typed as a user types it: it builds (here: checks
// that the build is done), starts the stand-in publisher and the launcher, and
// the launcher reads the game's package list; ended, it leaves nothing
// running. The test runs in a network of its own, where the publisher takes
// the fixed ports built into the launcher, and gives the command a home and
// runtime folder of its own.
#include "AdoptedProcesses.h"
#include "LauncherSandbox.h"
#include "PrivateNetwork.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "UserFolders.h"
#include "VirtualScreen.h"
#include "platform/ExecutableName.h"
#include "platform/SingleInstanceGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTest>

#include <memory>
#include <signal.h>
#include <unistd.h>

namespace {

QString g_networkProblem;
QString g_screenProblem;

// Bound of a wait for the command (milliseconds): it builds nothing, but the
// machine may be busy.
const int kLong = 120000;

enum class Ending {
    LauncherEnds,      // the player closes the launcher; the command ends by itself
    TerminalInterrupt, // Ctrl-C: every process of the command's group gets SIGINT
};

// The README's command that runs this script, as written (its comment cut).
QString readmeCommand(const QString &script)
{
    const QStringList lines =
        QString::fromUtf8(TestFiles::readFile(QDir(TestPaths::sourceDir()).filePath(QStringLiteral("README.md"))))
            .split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Commands stand in indented blocks.
        if (!line.startsWith(QLatin1String("    ")))
            continue;
        const QString command = line.section(QLatin1Char('#'), 0, 0).trimmed();
        if (command == script || command.startsWith(script + QLatin1Char(' ')))
            return command;
    }
    return QString();
}

// The parent of every running process.
QHash<qint64, qint64> parents()
{
    QHash<qint64, qint64> parentOf;
    for (const qint64 pid : TestFiles::runningProcessIds()) {
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray stat = TestFiles::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parentOf.insert(pid, fields.at(1).toLongLong());
    }
    return parentOf;
}

// The running processes started, directly or not, by this test whose program is this file.
QList<qint64> descendantsRunning(const QString &programPath)
{
    const QHash<qint64, qint64> parentOf = parents();
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> found;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        qint64 ancestor = it.value();
        while (ancestor > 1 && ancestor != self)
            ancestor = parentOf.value(ancestor, 0);
        QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(it.key())).symLinkTarget();
        program.remove(QLatin1String(" (deleted)"));
        if (ancestor == self && program == programPath)
            found << it.key();
    }
    return found;
}

QString commandLine(qint64 pid)
{
    QByteArray line = TestFiles::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    line.replace('\0', ' ');
    return QStringLiteral("%1 %2").arg(pid).arg(QString::fromLocal8Bit(line.trimmed()));
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestRunCommand : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LauncherSandbox> m_user; // the user's home, settings and runtime folders
    QProcess m_command;
    QString m_said;
    QList<qint64> m_ownChildren; // this test's own (its X server), before the command
    std::unique_ptr<LauncherSandbox> m_otherUser;
    QProcess m_launcherApart; // the build's launcher, run by another user

    QString buildDir() const { return QFileInfo(TestPaths::binDir()).absolutePath(); }
    QString launcherProgram() const
    {
        return QDir(TestPaths::binDir()).filePath(Platform::executableName(QStringLiteral("ZarvekLauncher")));
    }
    // The publisher the command starts serves from the build's folder and logs
    // every request there.
    QString accessLog() const { return buildDir() + QStringLiteral("/publisher/nginx/logs/access.log"); }

    // The terminal of a user, with or without a display.
    QProcessEnvironment userEnvironment(bool display) const
    {
        QProcessEnvironment env = m_user->environment();
        // The test's own settings for the programs it runs itself; the command
        // chooses its own.
        for (const char *name : {"QT_QPA_PLATFORM", "QTWEBENGINE_CHROMIUM_FLAGS", "WAYLAND_DISPLAY", "XAUTHORITY"})
            env.remove(QString::fromLatin1(name));
        if (!display)
            env.remove(QStringLiteral("DISPLAY"));
        // Run as root, the command turns the web page's sandbox off itself.
        if (geteuid() == 0)
            env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        // Where this test's programs were built, the README's folder or not.
        env.insert(QStringLiteral("BUILD_DIR"), buildDir());
        return env;
    }

    // Starts the README's run command in the source folder, in a process group
    // of its own, as a terminal starts it.
    bool startCommand(const QProcessEnvironment &env)
    {
        const QString command = readmeCommand(QStringLiteral("tools/run-launcher.sh"));
        if (command.isEmpty()) {
            qWarning("no tools/run-launcher.sh command in the README");
            return false;
        }
        m_ownChildren = AdoptedProcesses::running();
        m_command.setProcessChannelMode(QProcess::MergedChannels);
        m_command.setProcessEnvironment(env);
        m_command.setWorkingDirectory(TestPaths::sourceDir());
        m_command.start(QStringLiteral("setsid"), {QStringLiteral("bash"), QStringLiteral("-c"), command});
        if (!m_command.waitForStarted(kLong)) {
            qWarning("%s", qPrintable(m_command.errorString()));
            return false;
        }
        return true;
    }

    bool waitForCommandEnd()
    {
        return QTest::qWaitFor([&] { return m_command.state() == QProcess::NotRunning; }, kLong);
    }

    // All the command said so far.
    QString output()
    {
        m_said += QString::fromLocal8Bit(m_command.readAll());
        return m_said;
    }

    // What the command left running: every process it started has ended, the
    // ones handed to this test when their parents ended included.
    QStringList leftovers() const
    {
        QStringList left;
        for (qint64 pid : AdoptedProcesses::running())
            if (!m_ownChildren.contains(pid) && pid != m_command.processId())
                left << commandLine(pid);
        return left;
    }

    bool leavesNothingRunning()
    {
        QStringList left;
        if (QTest::qWaitFor([&] { return (left = leftovers()).isEmpty(); }, kLong))
            return true;
        qWarning("left running: %s", qPrintable(left.join(QStringLiteral("; "))));
        return false;
    }

private slots:
    void initTestCase()
    {
        if (!g_networkProblem.isEmpty())
            QSKIP(qPrintable(g_networkProblem));
    }

    void init() { m_user = std::make_unique<LauncherSandbox>(); }

    // The build's own launcher, run apart: another user's folders and network,
    // so it neither holds this user's lock nor reaches the command's publisher.
    bool startLauncherApart()
    {
        m_otherUser = std::make_unique<LauncherSandbox>();
        QProcessEnvironment env = m_otherUser->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        m_launcherApart.setProcessEnvironment(env);
        m_launcherApart.setWorkingDirectory(TestPaths::binDir());
        m_launcherApart.setStandardOutputFile(QProcess::nullDevice());
        m_launcherApart.setStandardErrorFile(QProcess::nullDevice());
        m_launcherApart.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), launcherProgram()});
        // Running once its process is the launcher's program.
        return m_launcherApart.waitForStarted(kLong)
               && QTest::qWaitFor([&] { return descendantsRunning(launcherProgram()).contains(m_launcherApart.processId()); },
                                  kLong);
    }

    void cleanup()
    {
        if (m_launcherApart.state() != QProcess::NotRunning) {
            m_launcherApart.kill();
            m_launcherApart.waitForFinished(kLong);
        }
        // Whatever a failed case left: the command's group, then every process handed to this test.
        if (m_command.state() != QProcess::NotRunning) {
            ::kill(-static_cast<pid_t>(m_command.processId()), SIGKILL);
            m_command.waitForFinished(kLong);
        }
        const bool cleared = QTest::qWaitFor(
            [&] {
                for (qint64 pid : AdoptedProcesses::running())
                    if (!m_ownChildren.contains(pid))
                        ::kill(static_cast<pid_t>(pid), SIGKILL);
                return leftovers().isEmpty();
            },
            kLong);
        if (!cleared)
            qWarning("still running: %s", qPrintable(leftovers().join(QStringLiteral("; "))));
        m_command.readAll();
        m_said.clear();
        m_user.reset();
        m_otherUser.reset();
    }

    void launcherComesUpAndEndsClean_data()
    {
        QTest::addColumn<bool>("display");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("launcherApart");
        QTest::newRow("no display, the launcher ends") << false << Ending::LauncherEnds << false;
        QTest::newRow("no display, Ctrl-C in the terminal") << false << Ending::TerminalInterrupt << false;
        QTest::newRow("a display, the launcher ends") << true << Ending::LauncherEnds << false;
        // Another user's launcher of the same build is not in this user's
        // launcher chain: the command ends with its own launcher.
        QTest::newRow("no display, the launcher ends, the build's launcher runs apart")
            << false << Ending::LauncherEnds << true;
    }

    void launcherComesUpAndEndsClean()
    {
        QFETCH(bool, display);
        QFETCH(Ending, ending);
        QFETCH(bool, launcherApart);
        if ((display || launcherApart) && !g_screenProblem.isEmpty())
            QSKIP(qPrintable(g_screenProblem));
        if (launcherApart)
            QVERIFY(startLauncherApart());
        const qint64 logStart = QFileInfo(accessLog()).size();
        QVERIFY(startCommand(userEnvironment(display)));

        // The launcher fetches the game's package list and reports it read (step 130).
        const auto packageListRead = [&] {
            const QByteArray requests = TestFiles::readFile(accessLog()).mid(logStart);
            return requests.contains("200 \"GET /Package.json?") && requests.contains("%26step%3D130%26");
        };
        const bool readOrEnded =
            QTest::qWaitFor([&] { return packageListRead() || m_command.state() == QProcess::NotRunning; }, kLong);
        QVERIFY2(readOrEnded && packageListRead(), qPrintable(output()));
        QList<qint64> launchers = descendantsRunning(launcherProgram());
        launchers.removeAll(m_launcherApart.processId());
        QVERIFY2(launchers.size() == 1, qPrintable(output()));

        if (ending == Ending::LauncherEnds) {
            QVERIFY(::kill(static_cast<pid_t>(launchers.first()), SIGTERM) == 0);
            QVERIFY2(waitForCommandEnd(), qPrintable(output()));
            QCOMPARE(m_command.exitStatus(), QProcess::NormalExit);
            QVERIFY2(m_command.exitCode() == 0, qPrintable(output()));
        } else {
            // The command leads its process group, as a terminal's foreground job does.
            const QByteArray stat = TestFiles::readFile(QStringLiteral("/proc/%1/stat").arg(m_command.processId()));
            QCOMPARE(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(2).toLongLong(), m_command.processId());
            QVERIFY(::kill(-static_cast<pid_t>(m_command.processId()), SIGINT) == 0);
            QVERIFY2(waitForCommandEnd(), qPrintable(output()));
        }
        QVERIFY(leavesNothingRunning());
    }

    // Another checkout's launcher (here: this test) holds the user's
    // single-instance lock: the command says so and ends with an error, before
    // it starts anything.
    void anotherLauncherOfTheUserStopsTheCommand()
    {
        const QProcessEnvironment env = userEnvironment(false);
        UserFolders::InThisProcess folders(env.value(QStringLiteral("TMPDIR")),
                                           env.value(QStringLiteral("XDG_RUNTIME_DIR")));
        Platform::SingleInstanceGuard otherLauncher(QString::fromLatin1(Platform::kLauncherInstanceKey));
        QVERIFY(otherLauncher.tryAcquire());

        QVERIFY(startCommand(env));
        QVERIFY2(waitForCommandEnd(), qPrintable(output()));
        const QString said = output();
        QCOMPARE(m_command.exitStatus(), QProcess::NormalExit);
        QVERIFY2(m_command.exitCode() == 3, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("another launcher or updater of this user runs: process %1 (%2)")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QCoreApplication::applicationFilePath())),
                 qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("Launcher is running")), qPrintable(said));
        QVERIFY2(!said.contains(QLatin1String("publisher ready")), qPrintable(said));
        QVERIFY(leavesNothingRunning());
    }
};

int main(int argc, char *argv[])
{
    QString problem;
    // The command's processes that outlive their parents come to this test,
    // which sees that none is left.
    if (!AdoptedProcesses::adopt())
        g_networkProblem = QStringLiteral("cannot adopt the command's processes");
    else if (!PrivateNetwork::enter(&problem))
        g_networkProblem = QStringLiteral("no network of the test's own: ") + problem;
    VirtualScreen screen;
    if (g_networkProblem.isEmpty() && !screen.start(&problem))
        g_screenProblem = QStringLiteral("no X server of the test's own: ") + problem;
    QCoreApplication app(argc, argv);
    TestRunCommand test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runcommand.moc"
