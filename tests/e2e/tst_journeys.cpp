// The player's journeys end to end: the real launcher and updater programs on
// an X server of the test's own, against the stand-in publisher, driven by
// clicks into the window. The test runs in a network of its own, where the
// publisher serves the addresses built into the launcher.
#include "ConfigCipher.h"
#include "GameStatus.h"
#include "LauncherConfigurator.h"
#include "DesktopUser.h"
#include "LauncherConstants.h"
#include "LauncherSandbox.h"
#include "MessageBoxLook.h"
#include "PixelChecks.h"
#include "PrivateNetwork.h"
#include "Resources.h"
#include "StandInPublisher.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "TestPaths.h"
#include "VirtualScreen.h"
#include "platform/ExecutableName.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractButton>
#include <QLayout>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <signal.h>

using namespace Zarvek;
using PixelChecks::pixelsNear;
using PixelChecks::textContrast;

namespace {

QString g_environmentProblem;

// The launcher's built-in services (build settings): the publisher serves them
// in the test's own network.
constexpr quint16 kConfigServicePort = 18480;
constexpr quint16 kTestServicePort = 18481;
const int kLong = 90000; // bound of a wait for the launcher (milliseconds)

// Places in the window (1280 x 720), from its form.
const QPoint kMainButton(998, 640);
const QPoint kPauseButton(750, 620);
const QPoint kCloseButton(1257, 17);
const QPoint kMainButtonCorner(860, 610);
const QRect kTitleBar(0, 0, 1280, 39);
const QRect kProgressBar(40, 610, 691, 23);
const QRect kProgressText(40, 580, 491, 31);
const QRect kSpeedText(40, 630, 311, 21);
const QRect kRemainingTitle(550, 580, 101, 31);
const QRect kRemainingTime(670, 580, 71, 31);
// Both, above the bar's edge.
const QRect kRemainingTexts(550, 582, 191, 26);
const QColor kTitleBarColour(13, 13, 14);
const QColor kChunkColour(13, 132, 253);
// The publisher's page: the orange season tag in the upper right, the sun of
// the launcher's own picture in the middle right.
const QRect kPageTag(1100, 70, 140, 45);
const QColor kPageTagColour(0xf0, 0xb3, 0x5b);
const QPoint kSun(930, 330);

using TestFiles::readFile;
using TestFiles::writeFile;

} // namespace

class TestJourneys : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestHttpServer> m_gameContent;
    std::unique_ptr<StandInPublisher> m_publisher;
    std::unique_ptr<LauncherSandbox> m_sandbox;
    std::unique_ptr<QProcess> m_launcher;
    StandInPublisher::Options m_published;
    QString m_gameExitCode; // how the stand-in game ends ("" for 0)
    QString m_language = QStringLiteral("zh_CN.UTF-8"); // of the launcher's system

    // ---- the publisher

    // Game content comes from a test server in front of the published files,
    // so a test can hold a download or fail the manifest.
    bool startPublisher(int gameVersion, int launcherVersion, qint64 fillerBytes = 0,
                        const QString &volumeSize = QString())
    {
        m_gameContent = std::make_unique<TestHttpServer>();
        if (!m_gameContent->isListening())
            return false;
        m_published = StandInPublisher::Options();
        m_published.gameVersion = gameVersion;
        m_published.launcherVersion = launcherVersion;
        m_published.fillerBytes = fillerBytes;
        m_published.volumeSize = volumeSize;
        m_published.configPort = kConfigServicePort;
        m_published.testPort = kTestServicePort;
        m_published.gameCdnUrl = m_gameContent->url(QStringLiteral("/"));
        m_publisher = std::make_unique<StandInPublisher>();
        if (!m_publisher->start(m_published)) {
            qWarning("publisher: %s", qPrintable(m_publisher->errorText()));
            return false;
        }
        serveGameContent();
        return true;
    }

    bool publish(int gameVersion, int launcherVersion)
    {
        m_published.gameVersion = gameVersion;
        m_published.launcherVersion = launcherVersion;
        m_published.fillerBytes = 0;
        if (!m_publisher->publish(m_published)) {
            qWarning("publisher: %s", qPrintable(m_publisher->errorText()));
            return false;
        }
        serveGameContent();
        return true;
    }

    void serveGameContent()
    {
        m_gameContent->setFile(QStringLiteral("/Package.json"), m_publisher->gameFile(QStringLiteral("Package.json")),
                               "application/json");
        const QDir game(m_publisher->gameFile(QString()));
        QDirIterator it(m_publisher->gameFile(QStringLiteral("packages")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            m_gameContent->setFile(QLatin1Char('/') + game.relativeFilePath(path), path);
        }
    }

    QString packagePath(int version) const { return QStringLiteral("/packages/v%1/game.7z").arg(version); }

    // ---- the launcher's folder and files

    bool prepareLauncherFolder()
    {
        m_sandbox = std::make_unique<LauncherSandbox>();
        // As shipped: launcher version 1.
        const QString shipped = QStringLiteral("{\"pf\": 1, \"channel_id\": 1, \"g\": 1, \"packageVersion\": 1}");
        return m_sandbox->isValid() && m_sandbox->installProgram(QStringLiteral("ZarvekLauncher"))
               && m_sandbox->installProgram(QStringLiteral("Upvane"))
               && QFile::link(QDir(TestPaths::binDir()).filePath(Platform::executableName(QStringLiteral("7z"))),
                              m_sandbox->filePath(Platform::executableName(QStringLiteral("7z"))))
               && writeFile(m_sandbox->filePath(kConfigureFileName),
                            ConfigCipher::encrypt(shipped, kConfigAesKey, kConfigAesIv).toLatin1());
    }

    QString launcherProgram() const
    {
        return m_sandbox->filePath(Platform::executableName(QStringLiteral("ZarvekLauncher")));
    }
    QString holdFile() const { return m_sandbox->filePath(QStringLiteral("game-hold")); }
    QString gameRecord() const { return m_sandbox->filePath(QStringLiteral("game-record.txt")); }
    QString launcherOutput() const { return m_sandbox->filePath(QStringLiteral("launcher-output.txt")); }
    QString installedGameVersion() const
    {
        return QString::fromUtf8(readFile(m_sandbox->filePath(QStringLiteral("Quarlo/version.txt")))).trimmed();
    }

    // A value of the launcher's settings file (the mirror of its configuration).
    QString setting(const QString &key) const
    {
        const QString path = m_sandbox->environment().value(QStringLiteral("XDG_CONFIG_HOME"))
                             + QStringLiteral("/Zarvek/QuarloLauncher.conf");
        const QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
        for (const QString &line : lines)
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1).trimmed();
        return QString();
    }
    int status() const
    {
        bool ok = false;
        const int value = setting(kGameStatus).toInt(&ok);
        return ok ? value : -1;
    }

    // The configuration file beside the launcher, deciphered.
    QJsonObject configuration() const
    {
        return QJsonDocument::fromJson(ConfigCipher::decrypt(QString::fromLatin1(readFile(m_sandbox->filePath(
                                                                 kConfigureFileName))),
                                                             kConfigAesKey, kConfigAesIv)
                                           .toUtf8())
            .object();
    }

    QString diagnosticLog() const
    {
        return QString::fromLocal8Bit(readFile(m_sandbox->filePath(QStringLiteral("ZarvekLauncher.log"))));
    }
    QString launcherLines() const { return QString::fromUtf8(readFile(launcherOutput())); }

    // ---- the launcher program

    // Starts the launcher with these arguments and without these variables of the environment.
    bool startLauncher(const QStringList &arguments = {}, const QStringList &unset = {})
    {
        QProcessEnvironment env = m_sandbox->environment();
        for (const QString &name : unset)
            env.remove(name);
        env.insert(QStringLiteral("LANG"), m_language);
        env.insert(QStringLiteral("LC_ALL"), m_language);
        env.insert(QStringLiteral("ZARVEK_GAME_HOLD_FILE"), holdFile());
        env.insert(QStringLiteral("ZARVEK_GAME_RECORD"), gameRecord());
        if (!m_gameExitCode.isEmpty())
            env.insert(QStringLiteral("ZARVEK_GAME_EXIT_CODE"), m_gameExitCode);
        m_launcher = std::make_unique<QProcess>();
        m_launcher->setProcessEnvironment(env);
        m_launcher->setWorkingDirectory(m_sandbox->dir());
        // A file, not a pipe: the launcher the updater starts again inherits it.
        m_launcher->setStandardOutputFile(launcherOutput(), QIODevice::Append);
        m_launcher->setStandardErrorFile(launcherOutput(), QIODevice::Append);
        m_launcher->start(launcherProgram(), arguments);
        if (!m_launcher->waitForStarted(30000)) {
            qWarning("launcher: %s", qPrintable(m_launcher->errorString()));
            return false;
        }
        return true;
    }

    // The launcher's main window, once it is on the screen.
    WId mainWindow(qint64 pid)
    {
        QList<WId> windows;
        const bool shown = QTest::qWaitFor(
            [&] { return !(windows = DesktopUser::visibleWindows(pid, QSize(1280, 720))).isEmpty(); }, kLong);
        return shown ? windows.first() : 0;
    }

    // The message boxes a launcher process shows: its visible windows but the main one.
    QList<WId> boxesOf(qint64 pid, WId mainWindow = 0) const
    {
        QList<WId> boxes = DesktopUser::visibleWindows(pid);
        boxes.removeAll(mainWindow);
        return boxes;
    }

    // The box a launcher process shows, once it stands on the screen with its buttons drawn.
    WId messageBox(qint64 pid, WId mainWindow = 0)
    {
        WId box = 0;
        const bool shown = QTest::qWaitFor(
            [&] {
                const QList<WId> boxes = boxesOf(pid, mainWindow);
                box = boxes.isEmpty() ? 0 : boxes.first();
                return box && !MessageBoxLook::buttonsIn(DesktopUser::look(box)).isEmpty();
            },
            kLong);
        if (!shown && box)
            save(DesktopUser::look(box), QStringLiteral("unrecognised-box.png"));
        return shown ? box : 0;
    }

    // Clicks a box's button as a player does: the first from the left is 0.
    bool clickBoxButton(WId box, int index, const QString &screenshot)
    {
        const QImage shot = DesktopUser::look(box);
        save(shot, screenshot);
        const QList<QRect> buttons = MessageBoxLook::buttonsIn(shot);
        if (index >= buttons.size()) {
            qWarning("box with %d buttons", int(buttons.size()));
            return false;
        }
        return DesktopUser::click(box, buttons.at(index).center());
    }

    // Where this desktop puts "Yes" among Yes and No (the launcher draws its
    // boxes with the same Qt and platform theme as this test).
    static int yesButtonIndex()
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                        QMessageBox::Yes | QMessageBox::No);
        const QLayout *row = box.button(QMessageBox::Yes)->parentWidget()->layout();
        return row->indexOf(box.button(QMessageBox::Yes)) < row->indexOf(box.button(QMessageBox::No)) ? 0 : 1;
    }

    QString shotName(const char *state) const
    {
        return QStringLiteral("%1-%2.png").arg(QLatin1String(state), m_language.left(5));
    }

    // By the close button: the launcher ends with 0.
    bool closeLauncher(WId window)
    {
        return DesktopUser::click(window, kCloseButton) && m_launcher->waitForFinished(kLong)
               && m_launcher->exitStatus() == QProcess::NormalExit && m_launcher->exitCode() == 0;
    }

    bool waitForStatus(int wanted, int bound = kLong)
    {
        return QTest::qWaitFor([&] { return status() == wanted; }, bound);
    }

    // The download under way, as the window shows it: the status and the bar.
    bool waitForDownloadView(WId window, QImage *shot)
    {
        if (QTest::qWaitFor(
                [&] {
                    return status() == toInt(GameStatus::Downloading)
                           && showsProgress(*shot = DesktopUser::look(window));
                },
                kLong))
            return true;
        qWarning("no download shown: %s", qPrintable(diagnosticLog()));
        return false;
    }

    // A game of 4 MiB that trickles in until the test lets it go, its download
    // begun by the main button; the launcher's window, once it shows the
    // download (0 when it does not).
    WId startTricklingDownload(QImage *shot)
    {
        if (!startPublisher(1, 1, 4 * 1024 * 1024))
            return 0;
        m_gameContent->setFault(packagePath(1), TestHttpFault::drip(8 * 1024).onlyGet());
        if (!startLauncher())
            return 0;
        const WId window = mainWindow(m_launcher->processId());
        if (!window || !waitForStatus(toInt(GameStatus::NotInstalled)) || !DesktopUser::click(window, kMainButton)
            || !waitForDownloadView(window, shot))
            return 0;
        return window;
    }

    // First view to ready, by the main button; the download runs unhindered.
    bool installByClicks(WId window)
    {
        if (waitForStatus(toInt(GameStatus::NotInstalled)) && DesktopUser::click(window, kMainButton)
            && waitForStatus(toInt(GameStatus::Ready)) && installedGameVersion() == QLatin1String("1"))
            return true;
        qWarning("no install: %s", qPrintable(diagnosticLog()));
        return false;
    }

    // "开始游戏" pressed with the stand-in game held running (until holdFile()
    // goes): Playing, and with no tray (as here) the window stays where the
    // player finds it.
    bool playHeldGame(WId window)
    {
        if (writeFile(holdFile(), "hold") && DesktopUser::click(window, kMainButton)
            && QTest::qWaitFor([&] { return QFileInfo::exists(gameRecord()) && status() == 10; }, kLong)
            && DesktopUser::isVisible(window))
            return true;
        qWarning("no game held running: %s", qPrintable(diagnosticLog()));
        return false;
    }

    // ---- screenshots

    bool save(const QImage &shot, const QString &name)
    {
        const QDir folder(QStringLiteral(ZARVEK_E2E_SCREENSHOT_DIR));
        return folder.mkpath(QStringLiteral(".")) && shot.save(folder.filePath(name));
    }

    // The frame every view shares: the title bar and the main button's face.
    bool showsTheFrame(const QImage &shot) const
    {
        if (shot.size() != QSize(1280, 720)
            || pixelsNear(shot, kTitleBar, kTitleBarColour, 3) < kTitleBar.width() * kTitleBar.height() * 3 / 4) {
            qWarning("no title bar");
            return false;
        }
        const QImage face(QStringLiteral(":/Resource/icon/mainBtn.png"));
        // Points of the face away from the centred text.
        for (const QPoint &point : {QPoint(6, 30), QPoint(270, 30), QPoint(138, 5), QPoint(138, 54)}) {
            const QRgb seen = shot.pixel(kMainButtonCorner + point);
            if (face.isNull() || !PixelChecks::near(seen, QColor(face.pixel(point)), 6)) {
                qWarning("main button at %d,%d: %s", point.x(), point.y(), qPrintable(QColor(seen).name()));
                return false;
            }
        }
        return true;
    }

    bool showsThePage(const QImage &shot) const { return pixelsNear(shot, kPageTag, kPageTagColour, 12) > 300; }
    // The progress group hidden: the dark page where the bar and its texts were.
    bool showsReadyView(const QImage &shot) const
    {
        return PixelChecks::medianLuminance(shot, kProgressBar) < 0.01 && textContrast(shot, kProgressText) < 1.5
               && textContrast(shot, kSpeedText) < 1.5;
    }
    bool showsProgress(const QImage &shot) const
    {
        return pixelsNear(shot, kProgressBar, kChunkColour, 4) > 40 && textContrast(shot, kSpeedText) > 2.0;
    }
    // Reconnecting: the bar with a line under it, and no time left shown (no
    // estimate while nothing arrives). Every other view of a download shows it.
    bool showsReconnecting(const QImage &shot) const
    {
        return showsProgress(shot) && textContrast(shot, kRemainingTexts) < 1.5;
    }

    static void languages()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("Chinese system") << "zh_CN.UTF-8";
        QTest::newRow("English system") << "en_US.UTF-8";
    }

private slots:
    void initTestCase()
    {
        if (!g_environmentProblem.isEmpty())
            QSKIP(qPrintable(g_environmentProblem));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is missing (tools/install-deps.sh installs it)");
        initResources();
    }

    void init()
    {
        m_gameExitCode.clear();
        m_language = QStringLiteral("zh_CN.UTF-8");
        QVERIFY(prepareLauncherFolder());
    }

    void cleanup()
    {
        // Launchers and updaters this test started, the ones the updater started included.
        if (m_sandbox) {
            for (const QString &program : {QStringLiteral("ZarvekLauncher"), QStringLiteral("Upvane_temp")}) {
                for (qint64 pid : DesktopUser::processesOf(m_sandbox->filePath(Platform::executableName(program)))) {
                    ::kill(static_cast<pid_t>(pid), SIGTERM);
                    if (!QTest::qWaitFor([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 20000))
                        ::kill(static_cast<pid_t>(pid), SIGKILL);
                }
            }
        }
        if (m_launcher && m_launcher->state() != QProcess::NotRunning) {
            m_launcher->kill();
            m_launcher->waitForFinished(20000);
        }
        QFile::remove(holdFile());
        m_launcher.reset();
        m_publisher.reset();
        m_gameContent.reset();
        m_sandbox.reset();
    }

    // Install from nothing with a look at every view, play, then update the game.
    void installPlayAndUpdateTheGame()
    {
        // A download that trickles until the test has looked at it.
        QVERIFY(startPublisher(1, 1, 4 * 1024 * 1024));
        m_gameContent->setFault(packagePath(1), TestHttpFault::drip(8 * 1024).onlyGet());
        QVERIFY(startLauncher());
        const WId window = mainWindow(m_launcher->processId());
        QVERIFY2(window, qPrintable(launcherLines()));

        // The first view: the publisher's page around the launcher's widgets.
        QImage shot;
        QVERIFY2(QTest::qWaitFor([&] { return status() == 0 && showsThePage(shot = DesktopUser::look(window)); }, kLong),
                 qPrintable(diagnosticLog()));
        QVERIFY(save(shot, "first-view.png"));
        QVERIFY(showsTheFrame(shot));
        const QRgb sun = shot.pixel(kSun);
        QVERIFY2(qRed(sun) > 120 && qRed(sun) > qGreen(sun) && qGreen(sun) > qBlue(sun),
                 qPrintable(QColor(sun).name())); // the launcher's own picture, not a blank page

        // Downloading: the bar, the amounts, the speed and the time left, readable on the page.
        QVERIFY(DesktopUser::click(window, kMainButton));
        QVERIFY(waitForDownloadView(window, &shot));
        QVERIFY(save(shot, "downloading.png"));
        QVERIFY(showsTheFrame(shot));
        // White texts as text must be (4.5:1); the coloured time texts keep the
        // form's colours, which stand out less even on black.
        const struct { const char *label; QRect area; double least; } texts[] = {
            {"amounts", kProgressText, 4.5},
            {"speed", kSpeedText, 4.5},
            {"time left title", kRemainingTitle, 2.5},
            {"time left", kRemainingTime, 2.5},
        };
        for (const auto &text : texts) {
            const double contrast = textContrast(shot, text.area);
            qInfo("contrast of the %s text: %.1f", text.label, contrast);
            QVERIFY2(contrast >= text.least, text.label);
        }

        // Paused and resumed, now at full speed, it completes and unpacks.
        m_gameContent->clearFaults(packagePath(1));
        QVERIFY(DesktopUser::click(window, kPauseButton));
        QVERIFY2(waitForStatus(toInt(GameStatus::DownloadPaused)), qPrintable(diagnosticLog()));
        QVERIFY(DesktopUser::click(window, kPauseButton));
        QVERIFY2(waitForStatus(toInt(GameStatus::Ready)), qPrintable(diagnosticLog()));
        QCOMPARE(installedGameVersion(), QStringLiteral("1"));
        QCOMPARE(setting(kCurrentGameVersion), QStringLiteral("1"));

        // Ready: the progress group gone (the page shows where the bar was), the button says start.
        QVERIFY(QTest::qWaitFor([&] { return showsReadyView(shot = DesktopUser::look(window)); }, kLong));
        QVERIFY(save(shot, "ready.png"));
        QVERIFY(showsTheFrame(shot));

        QVERIFY(playHeldGame(window));

        // Game version 2 comes out while the game runs; when it ends, the
        // window is back and offers the update.
        QVERIFY(publish(2, 1));
        QVERIFY(QFile::remove(holdFile()));
        QVERIFY2(waitForStatus(toInt(GameStatus::UpdateAvailable)), qPrintable(diagnosticLog()));
        QVERIFY(QTest::qWaitFor([&] { return DesktopUser::isVisible(window); }, kLong));

        QVERIFY(DesktopUser::click(window, kMainButton));
        QVERIFY2(QTest::qWaitFor([&] { return status() == 6 && installedGameVersion() == QLatin1String("2"); }, kLong),
                 qPrintable(diagnosticLog()));
        QCOMPARE(setting(kCurrentGameVersion), QStringLiteral("2"));
        QVERIFY(QFileInfo(m_sandbox->filePath(QStringLiteral("Quarlo/") + Platform::executableName(QStringLiteral("QuarloGame"))))
                    .isExecutable());
        QVERIFY(closeLauncher(window));
    }

    void gameEndBringsTheWindowBack_data()
    {
        QTest::addColumn<QString>("exitCode");
        QTest::newRow("game ends with an error code") << "3";
        QTest::newRow("game crashes") << "crash";
    }

    void gameEndBringsTheWindowBack()
    {
        QFETCH(QString, exitCode);
        m_gameExitCode = exitCode;
        QVERIFY(startPublisher(1, 1));
        QVERIFY(startLauncher());
        const WId window = mainWindow(m_launcher->processId());
        QVERIFY(window);
        QVERIFY(installByClicks(window));

        QVERIFY(playHeldGame(window));
        QVERIFY(QFile::remove(holdFile()));
        QVERIFY2(waitForStatus(toInt(GameStatus::Ready)), qPrintable(diagnosticLog()));
        QVERIFY(QTest::qWaitFor([&] { return DesktopUser::isVisible(window); }, 10000));
        // And it works on: the game starts again.
        QVERIFY(QFile::remove(gameRecord()));
        QVERIFY(DesktopUser::click(window, kMainButton));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(gameRecord()); }, kLong));
    }

    void manifestFailingDuringAnUpdateKeepsTheGame()
    {
        QVERIFY(startPublisher(1, 1));
        QVERIFY(startLauncher());
        WId window = mainWindow(m_launcher->processId());
        QVERIFY(window);
        QVERIFY(installByClicks(window));
        QVERIFY(closeLauncher(window));

        QVERIFY(publish(2, 1));
        QVERIFY(startLauncher());
        window = mainWindow(m_launcher->processId());
        QVERIFY(window);
        QVERIFY2(waitForStatus(toInt(GameStatus::UpdateAvailable)), qPrintable(diagnosticLog()));

        m_gameContent->setFault(QStringLiteral("/Package.json"), TestHttpFault::statusCode(503));
        QVERIFY(DesktopUser::click(window, kMainButton));
        // The failed manifest is reported first; the launcher then settles.
        QVERIFY2(QTest::qWaitFor([&] { return diagnosticLog().contains(QLatin1String("LaunchStep :  30  ErrorCode : 10")); },
                                 kLong),
                 qPrintable(diagnosticLog()));
        QVERIFY2(waitForStatus(toInt(GameStatus::UpdateAvailable), 10000),
                 qPrintable(QStringLiteral("status %1").arg(status())));
        // The box says so; the player closes it.
        const WId box = messageBox(m_launcher->processId(), window);
        QVERIFY(box);
        QVERIFY(clickBoxButton(box, 0, shotName("update-manifest-failed-box")));
        QVERIFY(QTest::qWaitFor([&] { return boxesOf(m_launcher->processId(), window).isEmpty(); }, kLong));
        QCOMPARE(installedGameVersion(), QStringLiteral("1"));
        QVERIFY(QFileInfo(m_sandbox->filePath(QStringLiteral("Quarlo/") + Platform::executableName(QStringLiteral("QuarloGame"))))
                    .isExecutable());

        // With the manifest back, the same button updates.
        m_gameContent->clearFaults(QStringLiteral("/Package.json"));
        QVERIFY(DesktopUser::click(window, kMainButton));
        QVERIFY2(QTest::qWaitFor([&] { return status() == 6 && installedGameVersion() == QLatin1String("2"); }, kLong),
                 qPrintable(diagnosticLog()));
    }

    void killedMidDownloadGoesOnAtTheNextStart()
    {
        QImage shot;
        WId window = startTricklingDownload(&shot);
        QVERIFY(window);
        ::kill(static_cast<pid_t>(m_launcher->processId()), SIGKILL);
        QVERIFY(m_launcher->waitForFinished(kLong));

        // The next start finds the download under way and finishes it by itself.
        m_gameContent->clearFaults(packagePath(1));
        QVERIFY(startLauncher());
        window = mainWindow(m_launcher->processId());
        QVERIFY(window);
        QVERIFY2(waitForStatus(toInt(GameStatus::Ready)), qPrintable(diagnosticLog()));
        QCOMPARE(installedGameVersion(), QStringLiteral("1"));
        QVERIFY(QTest::qWaitFor([&] { return showsReadyView(DesktopUser::look(window)); }, kLong));
    }

    void secondStartLeavesTheFirstRunning()
    {
        QVERIFY(startPublisher(1, 1));
        QVERIFY(startLauncher());
        const WId window = mainWindow(m_launcher->processId());
        QVERIFY(window);
        QVERIFY(waitForStatus(toInt(GameStatus::NotInstalled)));
        const QString firstLog = diagnosticLog();

        QProcess second;
        second.setProcessEnvironment(m_launcher->processEnvironment());
        second.setWorkingDirectory(m_sandbox->dir());
        second.start(launcherProgram(), QStringList());
        QVERIFY(second.waitForStarted(kLong));
        // It says that a launcher runs, and ends once the player closes the box.
        const WId box = messageBox(second.processId());
        QVERIFY2(box, second.readAllStandardError().constData());
        QVERIFY(clickBoxButton(box, 0, shotName("launcher-is-running-box")));
        QVERIFY(second.waitForFinished(kLong));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(DesktopUser::isVisible(window));
        QVERIFY(diagnosticLog().startsWith(firstLog));
        // The first one still answers the player.
        QVERIFY(DesktopUser::click(window, kMainButton));
        QVERIFY2(waitForStatus(toInt(GameStatus::Ready)), qPrintable(diagnosticLog()));
    }

    // The launcher's argument is a version and nothing else: a switch of the web
    // engine given as the argument never reaches the engine (this one would run
    // a program before every renderer of the page).
    void argumentIsNoSwitchOfTheWebEngine()
    {
        QVERIFY(startPublisher(1, 1));
        const QString marker = m_sandbox->filePath(QStringLiteral("prefix-ran"));
        const QString prefix = m_sandbox->filePath(QStringLiteral("prefix.sh"));
        QFile script(prefix);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexec \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));

        // The engine reads the program's arguments only when it has no flags from the environment.
        QVERIFY(startLauncher({QStringLiteral("--renderer-cmd-prefix=") + prefix},
                              {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")}));
        const qint64 pid = m_launcher->processId();
        const WId window = mainWindow(pid);
        QVERIFY(window);
        // The page on the screen was drawn by a renderer, which a prefix runs before it starts.
        QVERIFY(QTest::qWaitFor([&] { return showsThePage(DesktopUser::look(window)); }, kLong));
        QVERIFY2(!QFile::exists(marker), "the argument ran a program before the renderer");
        QCOMPARE(setting(kCurrentLauncherVersion), QStringLiteral("1"));
    }

    // A game published as several 7-Zip volumes: the launcher fetches every
    // volume and 7-Zip unpacks them from the first.
    void multiVolumeInstall()
    {
        QVERIFY(startPublisher(1, 1, 1024 * 1024, QStringLiteral("256k")));
        const QJsonArray volumes = StandInPublisher::firstPackageVolumes(readFile(m_publisher->gameFile(QStringLiteral("Package.json"))));
        QVERIFY2(volumes.size() >= 4, qPrintable(QString::number(volumes.size())));
        QVERIFY(startLauncher());
        const WId window = mainWindow(m_launcher->processId());
        QVERIFY(window);
        QVERIFY(installByClicks(window));
        QCOMPARE(QFileInfo(m_sandbox->filePath(QStringLiteral("Quarlo/data/filler.bin"))).size(), qint64(1024 * 1024));
        for (const QJsonValue &volume : volumes) {
            const QString path = QLatin1Char('/') + volume.toObject().value(QStringLiteral("sub_package_path")).toString();
            QVERIFY2(!m_gameContent->requests(path).isEmpty(), qPrintable(path));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_sandbox->filePath(QStringLiteral("temp"))), 20000);
        QVERIFY(DesktopUser::click(window, kMainButton));
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(gameRecord()); }, kLong), qPrintable(diagnosticLog()));
    }

    void outageMidDownloadIsShownInTheWindow_data() { languages(); }

    // The server goes away mid-download: the window goes on downloading and
    // says that it reconnects, with no pause and no box; once the server is
    // back the line goes and the game installs, with no box left standing.
    void outageMidDownloadIsShownInTheWindow()
    {
        QFETCH(QString, language);
        m_language = language;
        QImage shot;
        const WId window = startTricklingDownload(&shot);
        QVERIFY(window);
        const qint64 pid = m_launcher->processId();
        QVERIFY(save(shot, shotName("downloading")));

        bool boxSeen = false;
        bool pausedSeen = false;
        const auto watch = [&] {
            boxSeen = boxSeen || !boxesOf(pid, window).isEmpty();
            pausedSeen = pausedSeen || status() == toInt(GameStatus::DownloadPaused);
        };
        m_gameContent->setFault(packagePath(1), TestHttpFault::hangUp().onlyGet());
        m_gameContent->closeAllConnections();
        const bool reconnecting = QTest::qWaitFor(
            [&] {
                watch();
                return showsReconnecting(shot = DesktopUser::look(window));
            },
            kLong);
        QVERIFY(save(shot, shotName("reconnecting")));
        QVERIFY2(reconnecting, qPrintable(diagnosticLog()));
        QCOMPARE(status(), toInt(GameStatus::Downloading));

        m_gameContent->clearFaults(packagePath(1));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         watch();
                         const int now = status();
                         return now == toInt(GameStatus::Extracting) || now == toInt(GameStatus::Ready)
                                || (showsProgress(shot = DesktopUser::look(window)) && !showsReconnecting(shot));
                     },
                     kLong),
                 qPrintable(diagnosticLog()));
        QVERIFY2(waitForStatus(toInt(GameStatus::Ready)), qPrintable(diagnosticLog()));
        QCOMPARE(installedGameVersion(), QStringLiteral("1"));
        watch();
        QVERIFY2(!pausedSeen, "the window showed a pause nobody made");
        QVERIFY2(!boxSeen, "a box stood over a download that went on by itself");
        QVERIFY(QTest::qWaitFor([&] { return showsReadyView(shot = DesktopUser::look(window)); }, kLong));
    }

    void installedGameStartsWithTheServiceDown_data() { languages(); }

    // The publisher's services are down at the start: the launcher says it
    // cannot reach them, and the game on the disk starts all the same.
    void installedGameStartsWithTheServiceDown()
    {
        QFETCH(QString, language);
        m_language = language;
        QVERIFY(startPublisher(1, 1));
        QVERIFY(startLauncher());
        WId window = mainWindow(m_launcher->processId());
        QVERIFY(window);
        QVERIFY(installByClicks(window));
        QVERIFY(closeLauncher(window));

        m_publisher.reset();
        m_gameContent.reset();
        QVERIFY(startLauncher());
        const qint64 pid = m_launcher->processId();
        window = mainWindow(pid);
        QVERIFY(window);
        const WId box = messageBox(pid, window);
        QVERIFY2(box, qPrintable(diagnosticLog()));
        QVERIFY(save(DesktopUser::look(window), shotName("service-down-with-box")));
        QVERIFY(clickBoxButton(box, 0, shotName("service-down-box")));
        QVERIFY(QTest::qWaitFor([&] { return boxesOf(pid, window).isEmpty(); }, kLong));
        // No page without the services: the launcher's own picture, with no progress over it.
        QImage shot;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shot = DesktopUser::look(window);
                return textContrast(shot, kProgressText) < 1.5 && textContrast(shot, kSpeedText) < 1.5
                       && pixelsNear(shot, kProgressBar, kChunkColour, 4) == 0;
            },
            kLong));
        QVERIFY(save(shot, shotName("service-down-ready")));
        QVERIFY(showsTheFrame(shot));
        QVERIFY(diagnosticLog().contains(QStringLiteral("LaunchStep :  50  ErrorCode : 22")));

        QVERIFY(DesktopUser::click(window, kMainButton));
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(gameRecord()); }, kLong), qPrintable(diagnosticLog()));
    }

    void launcherReplacesItselfThroughTheUpdater()
    {
        QVERIFY(startPublisher(1, 2));
        QVERIFY(startLauncher());
        // Asked at start, the player answers yes: the launcher hands over to
        // its updater and ends.
        const WId first = mainWindow(m_launcher->processId());
        QVERIFY(first);
        const WId question = messageBox(m_launcher->processId(), first);
        QVERIFY(question);
        QVERIFY(clickBoxButton(question, yesButtonIndex(), shotName("launcher-update-question")));
        QVERIFY(m_launcher->waitForFinished(kLong));
        QCOMPARE(m_launcher->exitCode(), 0);

        // The updater brings the package and starts the launcher again, with the new version.
        QList<qint64> comeBack;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         comeBack = DesktopUser::processesOf(launcherProgram());
                         return !comeBack.isEmpty() && setting(kCurrentLauncherVersion) == QLatin1String("2");
                     },
                     kLong),
                 qPrintable(QString::fromLocal8Bit(readFile(m_sandbox->filePath(QStringLiteral("zarvekUpdater.log"))))));
        QCOMPARE(comeBack.size(), 1);
        QVERIFY(comeBack.first() != m_launcher->processId());
        const WId window = mainWindow(comeBack.first());
        QVERIFY(window);
        QCOMPARE(QString::fromUtf8(readFile(m_sandbox->filePath(QStringLiteral("launcher-release.txt")))).trimmed(),
                 QStringLiteral("2"));
        QTRY_COMPARE_WITH_TIMEOUT(configuration().value(kCurrentLauncherVersion).toVariant().toString(),
                                  QStringLiteral("2"), 20000);
        QVERIFY(!QFileInfo::exists(m_sandbox->filePath(QStringLiteral("ZarvekLauncher_2.zip"))));
        QTRY_VERIFY_WITH_TIMEOUT(
            DesktopUser::processesOf(m_sandbox->filePath(Platform::executableName(QStringLiteral("Upvane_temp")))).isEmpty(),
            20000);
        QImage shot;
        QVERIFY(QTest::qWaitFor([&] { return showsThePage(shot = DesktopUser::look(window)); }, kLong));
        QVERIFY(save(shot, "launcher-updated.png"));
        QVERIFY(showsTheFrame(shot));
    }
};

int main(int argc, char *argv[])
{
    QString problem;
    VirtualScreen screen;
    if (!PrivateNetwork::enter(&problem))
        g_environmentProblem = QStringLiteral("no network of the test's own: ") + problem;
    else if (!screen.start(&problem))
        g_environmentProblem = QStringLiteral("no X server of the test's own: ") + problem;
    if (!g_environmentProblem.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestJourneys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journeys.moc"
