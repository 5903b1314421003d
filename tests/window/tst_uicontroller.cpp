// The window controller: the view of every game status, download and
// extraction progress, the main button, the folder choice and the web page.
#include "CommonSettingsWindow.h"
#include "GameInstaller.h"
#include "LanguageSelector.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "Resources.h"
#include "TestHttpServer.h"
#include "UIController.h"
#include "UiWebEnginePage.h"
#include "Utils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Zarvek;

using Report = QPair<qint64, qint64>;
Q_DECLARE_METATYPE(QList<Report>)

namespace {

// Expected speeds that are no number of bytes.
constexpr qint64 kStill = -1;       // "0 B/s": measured, nothing arrived
constexpr qint64 kNotMeasured = -2; // the title alone: nothing measured yet

QString speedText(qint64 speedBytes)
{
    if (speedBytes == kNotMeasured)
        return QStringLiteral("下载速度：");
    return QStringLiteral("下载速度：")
           + (speedBytes == kStill ? QStringLiteral("0 B/s") : Utils::FormatSize(speedBytes, 2) + QStringLiteral("/s"));
}

// A main window form driven by a controller, as the launcher builds it.
struct Fixture
{
    QMainWindow window;
    Ui_ZarvekLauncherClass ui;
    GameInstaller installer;
    std::unique_ptr<UIController> controller;
    // The window's clock; report() moves it on by millisecondsPerReport, and
    // nothing else takes time.
    qint64 now = 0;
    qint64 millisecondsPerReport = 1000;

    Fixture()
    {
        ui.setupUi(&window);
        controller = std::make_unique<UIController>(&ui, &installer, installer.GetGameStatus());
        controller->setClock([this] { return now; });
    }

    // The installer's download report, millisecondsPerReport after the last.
    void report(qint64 bytesReceived, qint64 bytesTotal)
    {
        now += millisecondsPerReport;
        emit installer.downloadProgress(bytesReceived, bytesTotal);
    }

    QString visibility() const
    {
        QString bits;
        for (const QWidget *widget :
             {static_cast<QWidget *>(ui.downloadStoreLabel), static_cast<QWidget *>(ui.downloadSpeedLabel),
              static_cast<QWidget *>(ui.remainTimeTitleLabel), static_cast<QWidget *>(ui.remainTimeLabel),
              static_cast<QWidget *>(ui.progressBar), static_cast<QWidget *>(ui.downloadControlButton),
              static_cast<QWidget *>(ui.showInstallPathLabel), static_cast<QWidget *>(ui.installDirButton)})
            bits += widget->isHidden() ? QLatin1Char('-') : QLatin1Char('x');
        return bits;
    }
};

LauncherConfigurator &config()
{
    return LauncherConfigurator::GetInstance();
}

} // namespace

class TestUIController : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    TestHttpServer m_server;

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        initResources();
        config().SetValue(kGameInstallDir, m_home.filePath(QStringLiteral("games")));
        config().SetValue(kCurrentLauncherVersion, QStringLiteral("12"));
        m_server.setContent(QStringLiteral("/news"), "<html><body>news</body></html>", "text/html");
    }

    void startsInTheInitialisingView()
    {
        Fixture f;
        QCOMPARE(f.ui.titleLabel->text(), QStringLiteral("砂岩回廊 v1.0.12"));
        QCOMPARE(f.visibility(), QStringLiteral("--------"));
        QVERIFY(!f.ui.showButton->isEnabled());
        QCOMPARE(f.ui.showButton->text(), QStringLiteral("正在初始化"));
        QVERIFY(f.ui.webEngineView->isHidden());
        QVERIFY(f.ui.settingsBtn->isHidden());
        QCOMPARE(f.ui.webEngineView->page(), f.controller->webPage());
        QCOMPARE(f.ui.webEngineView->contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(!f.controller->settingsWindow()->isVisible());
    }

    void views_data()
    {
        QTest::addColumn<int>("status");
        // percent line, speed, remaining title, remaining, bar, pause button, path label, folder button
        QTest::addColumn<QString>("visible");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("line"); // percent line text, when the view sets it
        const QString installDir = m_home.filePath(QStringLiteral("games"));
        QTest::newRow("not installed") << 0 << "------xx" << true << "获得游戏" << false << "";
        QTest::newRow("downloading") << 1 << "xxxxxx--" << false << "正在下载" << false << "";
        QTest::newRow("paused") << 2 << "xxxxxx--" << true << "正在下载" << true << "";
        QTest::newRow("3 is no status") << 3 << "--------" << false << "正在初始化" << false << "";
        QTest::newRow("version unknown") << 4 << "--------" << true << "开始游戏" << false << "";
        QTest::newRow("extracting") << 5 << "x---x---" << false << "正在解压" << false
                                    << "下载完成，资源正在解压中，请耐心等候数分钟...";
        QTest::newRow("ready") << 6 << "--------" << true << "开始游戏" << false << "";
        QTest::newRow("updating looks like downloading") << 7 << "xxxxxx--" << false << "正在下载" << false << "";
        QTest::newRow("update available") << 8 << "--------" << true << "更新游戏" << false << "";
        QTest::newRow("verifying") << 9 << "x---x---" << false << "正在校验" << false << "下载完成，资源正在校验中...";
        QTest::newRow("playing") << 10 << "--------" << true << "正在游戏" << false << "";
        QTest::newRow("11 is no status") << 11 << "--------" << false << "正在初始化" << false << "";
        QTest::newRow("negative is no status") << -1 << "--------" << false << "正在初始化" << false << "";
    }

    void views()
    {
        QFETCH(int, status);
        QFETCH(QString, visible);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(bool, paused);
        QFETCH(QString, line);
        Fixture f;
        f.ui.downloadControlButton->setChecked(!paused);
        const bool checkedBefore = f.ui.downloadControlButton->isChecked();
        emit f.installer.gameStatusChange(GameStatus(status));
        QCOMPARE(f.visibility(), visible);
        QCOMPARE(f.ui.showButton->isEnabled(), enabled);
        QCOMPARE(f.ui.showButton->text(), text);
        if (status == 1 || status == 2 || status == 7)
            QCOMPARE(f.ui.downloadControlButton->isChecked(), paused);
        else
            QCOMPARE(f.ui.downloadControlButton->isChecked(), checkedBefore);
        if (!line.isEmpty())
            QCOMPARE(f.ui.downloadStoreLabel->text(), line);
        if (status == 0 || status == 8)
            QCOMPARE(f.ui.showInstallPathLabel->text(), m_home.filePath(QStringLiteral("games")));
    }

    void downloadReports_data()
    {
        QTest::addColumn<QList<Report>>("reports");
        QTest::addColumn<int>("percent");
        QTest::addColumn<qint64>("speedBytes"); // or kStill, kNotMeasured
        QTest::addColumn<QString>("remaining");

        // The first report of a download only sets the speed's baseline: no
        // speed is claimed before one is measured.
        QTest::newRow("the first report measures nothing yet")
            << QList<Report>{{2500000, 10000000}} << 25 << kNotMeasured << "未知";
        QTest::newRow("a quarter") << QList<Report>{{0, 10000000}, {2500000, 10000000}} << 25 << qint64(2500000)
                                   << "00:00:03";
        QTest::newRow("half a percent rounds up") << QList<Report>{{0, 1000}, {125, 1000}} << 13 << qint64(0)
                                                  << "00:00:07";
        QTest::newRow("the same count twice")
            << QList<Report>{{1000, 10000}, {1000, 10000}} << 10 << kStill << "未知";
        QTest::newRow("speed without its last three digits")
            << QList<Report>{{0, 100000000}, {1234567, 100000000}} << 1 << qint64(1234000) << "00:01:20";
        QList<Report> eleven{{0, 10000000}, {1000000, 10000000}};
        for (int i = 1; i <= 10; ++i)
            eleven.append({1000000 + i * 100000, 10000000});
        QTest::newRow("only the last ten differences count") << eleven << 20 << qint64(100000) << "00:01:20";
        // 1 MB/s, then 0.5 MB/s: 8.5 MB left at the average of 0.75 MB/s, not at the last speed.
        QTest::newRow("the time left follows the average of the last measurements")
            << QList<Report>{{0, 10000000}, {1000000, 10000000}, {1500000, 10000000}} << 15 << qint64(500000)
            << "00:00:11";
        // Another download of the run, below the last count: no negative speed.
        QTest::newRow("a count that goes back starts afresh")
            << QList<Report>{{0, 10000000}, {4000000, 10000000}, {0, 10000000}} << 0 << kNotMeasured << "未知";
        QTest::newRow("and counts from there")
            << QList<Report>{{0, 10000000}, {4000000, 10000000}, {0, 10000000}, {1000, 10000000}} << 0
            << qint64(1000) << "02:46:39";
        QTest::newRow("more than a day shows the hours")
            << QList<Report>{{0, 299998000}, {1000, 299998000}} << 0 << qint64(1000) << "83:19:57";
        QTest::newRow("the longest time shown")
            << QList<Report>{{0, 36000000000}, {1000, 36000000000}} << 0 << qint64(1000) << "9999:59:59";
        QTest::newRow("longer is unknown")
            << QList<Report>{{0, 36000001000}, {1000, 36000001000}} << 0 << qint64(1000) << "未知";
        QTest::newRow("a total of zero") << QList<Report>{{0, 0}, {500, 0}} << 0 << qint64(0) << "未知";
    }

    void downloadReports()
    {
        QFETCH(QList<Report>, reports);
        QFETCH(int, percent);
        QFETCH(qint64, speedBytes);
        QFETCH(QString, remaining);
        Fixture f;
        for (const Report &report : reports)
            f.report(report.first, report.second);
        const Report last = reports.last();
        QCOMPARE(f.ui.downloadStoreLabel->text(), QStringLiteral("下载游戏资源中： %1% (%2/%3)")
                                                      .arg(percent)
                                                      .arg(Utils::FormatSize(last.first, 2),
                                                           Utils::FormatSize(last.second, 2)));
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(speedBytes));
        QCOMPARE(f.ui.remainTimeLabel->text(), remaining);
        QCOMPARE(f.ui.progressBar->value(), percent);
    }

    // A game of many packages reports after each verified package as well as
    // every second: the speed is the bytes over the time that passed, not
    // over the number of reports.
    void speedFollowsTheClock_data()
    {
        QTest::addColumn<qint64>("millisecondsPerReport");
        QTest::addColumn<QList<Report>>("reports");
        QTest::addColumn<qint64>("speedBytes");
        QTest::addColumn<QString>("remaining");
        QList<Report> fivePerSecond;
        for (qint64 received = 0; received <= 1200000; received += 200000)
            fivePerSecond.append({received, 10000000});
        QTest::newRow("five reports a second, a megabyte a second")
            << qint64(200) << fivePerSecond << qint64(1000000) << "00:00:08";
        QTest::newRow("a report two seconds after the last")
            << qint64(2000) << QList<Report>{{0, 10000000}, {2000000, 10000000}} << qint64(1000000) << "00:00:08";
    }

    void speedFollowsTheClock()
    {
        QFETCH(qint64, millisecondsPerReport);
        QFETCH(QList<Report>, reports);
        QFETCH(qint64, speedBytes);
        QFETCH(QString, remaining);
        Fixture f;
        f.millisecondsPerReport = millisecondsPerReport;
        for (const Report &report : reports)
            f.report(report.first, report.second);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(speedBytes));
        QCOMPARE(f.ui.remainTimeLabel->text(), remaining);
    }

    // The start of a download counts its speed from its own first report: the
    // bytes received before it are no second's worth. A paused download that
    // goes on counts on from where it stopped, and its paused time counts for
    // nothing.
    void speedAcrossAStatusChange_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<qint64>("pausedMs"); // the time that passes while the status says paused
        QTest::addColumn<bool>("afresh");
        QTest::newRow("an update starts") << QList<int>{int(GameStatus::UpdateAvailable), int(GameStatus::Updating)}
                                          << qint64(0) << true;
        QTest::newRow("a finished download, then the next") << QList<int>{int(GameStatus::Extracting),
                                                                          int(GameStatus::Ready),
                                                                          int(GameStatus::Downloading)}
                                                            << qint64(0) << true;
        QTest::newRow("a pause and a resume at once")
            << QList<int>{int(GameStatus::DownloadPaused), int(GameStatus::Downloading)} << qint64(0) << false;
        QTest::newRow("a pause of a minute counts for nothing")
            << QList<int>{int(GameStatus::DownloadPaused), int(GameStatus::Downloading)} << qint64(60000) << false;
    }

    void speedAcrossAStatusChange()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(qint64, pausedMs);
        QFETCH(bool, afresh);
        Fixture f;
        emit f.installer.gameStatusChange(GameStatus::Downloading);
        f.report(0, 10000000);
        f.report(1000000, 10000000);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(1000000));

        for (int status : statuses) {
            emit f.installer.gameStatusChange(GameStatus(status));
            if (status == int(GameStatus::DownloadPaused))
                f.now += pausedMs;
        }
        f.report(afresh ? 5000000 : 2000000, 10000000);
        if (afresh) {
            QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(kNotMeasured));
            QCOMPARE(f.ui.remainTimeLabel->text(), QStringLiteral("未知"));
            f.report(6000000, 10000000);
            QCOMPARE(f.ui.remainTimeLabel->text(), QStringLiteral("00:00:04"));
        } else {
            QCOMPARE(f.ui.remainTimeLabel->text(), QStringLiteral("00:00:08"));
        }
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(1000000));
    }

    // A download shows its numbers from its start: the percent line at once,
    // no speed before one is measured, and the first measurement counts from
    // the start (the packages verified before it are no speed).
    void downloadStartShowsAtOnce_data()
    {
        QTest::addColumn<qint64>("verified"); // at the start
        QTest::addColumn<qint64>("received"); // a second later
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("speedBytes");
        QTest::addColumn<QString>("remaining");
        QTest::newRow("a first download") << qint64(0) << qint64(3000000) << "0% (0 B/9.54 MB)" << qint64(3000000)
                                          << "00:00:02";
        QTest::newRow("a download that keeps verified packages")
            << qint64(4000000) << qint64(5000000) << "40% (3.81 MB/9.54 MB)" << qint64(1000000) << "00:00:05";
    }

    void downloadStartShowsAtOnce()
    {
        QFETCH(qint64, verified);
        QFETCH(qint64, received);
        QFETCH(QString, line);
        QFETCH(qint64, speedBytes);
        QFETCH(QString, remaining);
        Fixture f;
        emit f.installer.gameStatusChange(GameStatus::Downloading);
        emit f.installer.downloadStarted(verified, 10000000);
        QCOMPARE(f.ui.downloadStoreLabel->text(), QStringLiteral("下载游戏资源中： ") + line);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(kNotMeasured));
        QCOMPARE(f.ui.remainTimeLabel->text(), QStringLiteral("未知"));

        f.report(received, 10000000);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(speedBytes));
        QCOMPARE(f.ui.remainTimeLabel->text(), remaining);
    }

    // A game of hundreds of small packages reports after each one; each change
    // repaints the whole window. The display changes at most twice a second,
    // and the last report is shown once its turn comes.
    void displayKeepsItsPace()
    {
        Fixture f;
        f.millisecondsPerReport = 10;
        emit f.installer.gameStatusChange(GameStatus::Downloading);
        int changes = 0;
        QString shown = f.ui.downloadStoreLabel->text();
        const qint64 total = 100 * 100000;
        for (qint64 received = 100000; received <= total; received += 100000) {
            f.report(received, total);
            if (f.ui.downloadStoreLabel->text() != shown) {
                shown = f.ui.downloadStoreLabel->text();
                ++changes;
            }
        }
        // A second of reports, every 10 ms: shown at 10 and 510 ms.
        QCOMPARE(changes, 2);
        QVERIFY(f.ui.progressBar->value() < 100);
        QTRY_COMPARE_WITH_TIMEOUT(f.ui.progressBar->value(), 100, 20000);
        QVERIFY(f.ui.downloadStoreLabel->text().startsWith(QStringLiteral("下载游戏资源中： 100%")));
    }

    // A report 0.3 s after the last one is shown once its turn comes, but
    // says nothing new about the speed: too little time to tell.
    void speedWaitsHalfASecond()
    {
        Fixture f;
        f.millisecondsPerReport = 300;
        emit f.installer.gameStatusChange(GameStatus::Downloading);
        f.report(0, 10000000);
        f.report(1000000, 10000000);
        QTRY_COMPARE_WITH_TIMEOUT(f.ui.progressBar->value(), 10, 20000);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speedText(kNotMeasured));
        QCOMPARE(f.ui.remainTimeLabel->text(), QStringLiteral("未知"));
    }

    // A pause shows where the download stopped, not a report held back.
    void pauseShowsTheLastReport()
    {
        Fixture f;
        f.millisecondsPerReport = 10;
        emit f.installer.gameStatusChange(GameStatus::Downloading);
        f.report(1000000, 10000000);
        f.report(2000000, 10000000);
        QCOMPARE(f.ui.progressBar->value(), 10);
        emit f.installer.gameStatusChange(GameStatus::DownloadPaused);
        QCOMPARE(f.ui.progressBar->value(), 20);
    }

    // In English the speed reads as the form's title does, with a space before the value.
    void englishSpeedKeepsTheFormsTitle()
    {
        struct English
        {
            QTranslator *translator = nullptr;
            ~English() { LanguageSelector::release(translator); }
        } english;
        QVERIFY(LanguageSelector::apply(QStringLiteral("en_US"), english.translator));
        Fixture f;
        f.ui.retranslateUi(&f.window);
        const QString title = f.ui.downloadSpeedLabel->text();
        QCOMPARE(title, QStringLiteral("Download Speed:"));
        f.report(0, 10000000);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), title + QLatin1Char(' '));
        f.report(1000000, 10000000);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), title + QLatin1Char(' ') + Utils::FormatSize(1000000, 2) + "/s");
    }

    // While the downloader reconnects by itself the window shows a download
    // that goes on and says when it tries next, not a pause, 0 B/s and an
    // unknown time; the text goes once bytes flow again.
    void reconnectingIsShownUntilBytesFlow_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("next attempt in five seconds")
            << int(GameStatus::Downloading) << 5000 << "连接中断，5 秒后重新连接（第 2/10 次）";
        QTest::newRow("a wait of a part of a second counts as a second")
            << int(GameStatus::Downloading) << 200 << "连接中断，1 秒后重新连接（第 2/10 次）";
        QTest::newRow("attempt due now") << int(GameStatus::Downloading) << 0 << "连接中断，正在重新连接（第 2/10 次）";
        QTest::newRow("waiting for a network")
            << int(GameStatus::Downloading) << -1 << "网络已断开，恢复后自动重新连接";
        QTest::newRow("an update's download") << int(GameStatus::Updating) << 5000 << "连接中断，5 秒后重新连接（第 2/10 次）";
    }

    void reconnectingIsShownUntilBytesFlow()
    {
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(QString, text);
        Fixture f;
        emit f.installer.gameStatusChange(GameStatus(status));
        f.report(0, 10000000);
        f.report(1000000, 10000000);
        const QString speed = f.ui.downloadSpeedLabel->text();

        emit f.installer.downloadReconnecting(2, 10, delayMs);
        // Reports while nothing arrives change the amounts, not the line.
        f.report(1000000, 10000000);
        f.report(1000000, 10000000);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), text);
        QCOMPARE(f.visibility(), QStringLiteral("xx--xx--")); // no time left is estimated
        QVERIFY(!f.ui.downloadControlButton->isChecked());
        QVERIFY(!f.ui.showButton->isEnabled());
        QCOMPARE(f.ui.showButton->text(), QStringLiteral("正在下载"));

        emit f.installer.downloadRecovered();
        QCOMPARE(f.ui.downloadSpeedLabel->text(), speed);
        QCOMPARE(f.visibility(), QStringLiteral("xxxxxx--"));
        // Counted from the last report of the outage, without its empty seconds.
        f.report(3000000, 10000000);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), QStringLiteral("下载速度：") + Utils::FormatSize(2000000, 2) + "/s");
        QCOMPARE(f.ui.remainTimeLabel->text(), QStringLiteral("00:00:03"));
    }

    // The text belongs to the reconnecting download: a pause or a stop of it
    // ends the text, and a download that goes on later shows its speed again.
    void reconnectingEndsWithTheDownload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("visible");
        QTest::newRow("paused by the player, or given up") << int(GameStatus::DownloadPaused) << "xxxxxx--";
        QTest::newRow("extracting") << int(GameStatus::Extracting) << "x---x---";
    }

    void reconnectingEndsWithTheDownload()
    {
        QFETCH(int, status);
        QFETCH(QString, visible);
        Fixture f;
        emit f.installer.gameStatusChange(GameStatus::Downloading);
        f.report(0, 10000000);
        f.report(1000000, 10000000);
        emit f.installer.downloadReconnecting(1, 3, 1000);
        emit f.installer.gameStatusChange(GameStatus(status));
        QVERIFY(!f.ui.downloadSpeedLabel->text().contains(QStringLiteral("连接")));
        QCOMPARE(f.visibility(), visible);
    }

    // The countdown to the next attempt goes down on its own.
    void reconnectingCountsDown()
    {
        Fixture f;
        emit f.installer.gameStatusChange(GameStatus::Downloading);
        emit f.installer.downloadReconnecting(1, 10, 2500);
        QCOMPARE(f.ui.downloadSpeedLabel->text(), QStringLiteral("连接中断，3 秒后重新连接（第 1/10 次）"));
        QTRY_COMPARE_WITH_TIMEOUT(f.ui.downloadSpeedLabel->text(), QStringLiteral("连接中断，正在重新连接（第 1/10 次）"),
                                  20000);
    }

    // The settings window's install move is refused while the installation is
    // in use: a download or an extraction writes there, the game runs from there.
    void installMoveFollowsTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("moves");
        for (int status = 0; status <= 10; ++status) {
            const bool settled = status == 0 || status == 4 || status == 6 || status == 8;
            if (status != 3)
                QTest::addRow("status %d %s", status, settled ? "moves" : "refuses") << status << settled;
        }
    }

    void installMoveFollowsTheStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, moves);
        QTemporaryDir place;
        config().SetValue(kGameInstallDir, place.filePath(QStringLiteral("from")));
        QVERIFY(QDir().mkpath(place.filePath(QStringLiteral("from/Quarlo"))));
        QVERIFY(QDir().mkpath(place.filePath(QStringLiteral("to"))));
        Fixture f;
        f.installer.SetGameStatus(GameStatus(status));
        QCOMPARE(f.controller->settingsWindow()->MoveInstallLocation(place.filePath(QStringLiteral("to"))), moves);
        QCOMPARE(QFileInfo::exists(place.filePath(QStringLiteral("to/Quarlo"))), moves);
        config().SetValue(kGameInstallDir, m_home.filePath(QStringLiteral("games")));
    }

    void extractionProgress_data()
    {
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("bar");
        QTest::newRow("none yet") << 0 << 0;
        QTest::newRow("half") << 50 << 50;
        QTest::newRow("all") << 100 << 100;
        QTest::newRow("above a hundred leaves the bar") << 101 << 33;
        QTest::newRow("negative leaves the bar") << -1 << 33;
    }

    void extractionProgress()
    {
        QFETCH(int, progress);
        QFETCH(int, bar);
        Fixture f;
        emit f.installer.extractProgress(33);
        emit f.installer.extractProgress(progress);
        QCOMPARE(f.ui.progressBar->value(), bar);
    }

    void mainButtonPressAndClick()
    {
        Fixture f;
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.installer.SetGameStatus(GameStatus::Ready);
        QSignalSpy clicks(f.controller.get(), &UIController::clickShowButton);

        QTest::mousePress(f.ui.showButton, Qt::LeftButton);
        QCOMPARE(f.ui.showButton->font().pointSize(), 18);
        QTRY_COMPARE(f.ui.showButton->pos(), QPoint(862, 612));
        QTest::mouseRelease(f.ui.showButton, Qt::LeftButton);
        QCOMPARE(f.ui.showButton->font().pointSize(), 22);
        QTRY_COMPARE(f.ui.showButton->pos(), QPoint(860, 610));
        QCOMPARE(f.ui.showButton->size(), QSize(277, 59)); // held at its minimum size

        QCOMPARE(clicks.count(), 1);
        QCOMPARE(clicks.first().first().value<GameStatus>(), GameStatus::Ready);
    }

    void cancelledFolderDialogStillReportsAnEmptyFolder()
    {
        Fixture f;
        f.installer.SetGameStatus(GameStatus::NotInstalled);
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QSignalSpy chosen(f.controller.get(), &UIController::installDirChange);
        QString caption;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                caption = dialog->windowTitle();
                dialog->reject();
            }
        });
        closer.start(50);
        QTest::mouseClick(f.ui.installDirButton, Qt::LeftButton);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), QString());
        QCOMPARE(caption, QStringLiteral("Please select the download directory"));
    }

    void backgroundPage_data()
    {
        QTest::addColumn<QString>("address"); // "server:" prefix: a path on the test server
        QTest::addColumn<bool>("loads");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("labelSet");
        QTest::newRow("configured page loads and shows") << "server:/news" << true << true << true;
        QTest::newRow("invalid address is not loaded") << "http://[::1" << false << false << false;
        QTest::newRow("page that fails to load stays hidden") << "http://127.0.0.1:1/" << true << false << true;
        // The server must not choose a local page: the background picture stays.
        QTest::newRow("local file is not loaded") << "file:///etc/hostname" << false << false << true;
        QTest::newRow("local folder is not loaded") << "file:///" << false << false << true;
        QTest::newRow("another scheme is not loaded") << "ftp://127.0.0.1/news" << false << false << true;
        QTest::newRow("web address without a host is not loaded") << "http:/news" << false << false << true;
    }

    void backgroundPage()
    {
        QFETCH(QString, address);
        QFETCH(bool, loads);
        QFETCH(bool, shown);
        QFETCH(bool, labelSet);
        if (address.startsWith(QLatin1String("server:")))
            address = m_server.url(address.mid(7));
        config().SetValue(kBackgroundUrl, address);

        Fixture f;
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        f.ui.showInstallPathLabel->setText(QStringLiteral("before"));
        QSignalSpy started(f.controller->webPage(), &QWebEnginePage::loadStarted);
        QSignalSpy finished(f.controller->webPage(), &QWebEnginePage::loadFinished);
        if (labelSet && !loads)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^background page not loaded")));
        emit f.installer.modelChanged();
        QCOMPARE(f.ui.showInstallPathLabel->text(),
                 labelSet ? m_home.filePath(QStringLiteral("games")) : QStringLiteral("before"));
        if (loads) {
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
            QCOMPARE(finished.first().first().toBool(), shown);
        } else {
            // Asked for, the address would be the page's at once.
            QVERIFY(started.isEmpty());
            QVERIFY(f.controller->webPage()->url().isEmpty());
        }
        QCOMPARE(!f.ui.webEngineView->isHidden(), shown);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestUIController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uicontroller.moc"
