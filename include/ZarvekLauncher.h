#pragma once

#include "GameStatus.h"
#include "ResultCodes.h"
#include "ui_ZarvekLauncher.h"

#include <QMainWindow>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <memory>

class QTranslator;

namespace Platform {
class SingleInstanceGuard;
}

namespace Zarvek {

class GameInstaller;
class LauncherConfigurator;
class UIController;

// The launcher's main window: a fixed 1280 x 720 frameless window with a drawn
// title bar (drag, minimise, close), the tray icon while the game runs, the
// language of its texts, and the game's control flow (server configuration,
// main button, pause and resume, version checks, game update, the hand-over to
// the updater). The game state itself lives in the GameInstaller it owns.
class ZarvekLauncher : public QMainWindow
{
    Q_OBJECT

public:
    // config defaults to the process-wide store.
    explicit ZarvekLauncher(QWidget *parent = nullptr, LauncherConfigurator *config = nullptr);
    ~ZarvekLauncher() override;

    // Installs the English catalogue on every system locale but "zh_CN" and
    // retranslates the form; called once, before the window is shown.
    void onChangeLanguage();
    // The same for a given locale name.
    void changeLanguage(const QString &localeName);

    // Tray icon, launcher configuration from the server, the stored status.
    // 0, or ServerDataFailed when the server configuration is unavailable.
    ErrorCode Init();
    // Creates the tray icon and its menu once; the first step of Init.
    void CreateTrayIcon();
    ErrorCode GetDataFromPHPServer();
    ErrorCode CheckGameVersion();
    // Starts the download of the installer's queue (once the packages already
    // in "temp" are checked). When it does not start, the status goes back to
    // statusOnFailure (what it was before the press) and the player is told why.
    void StartDownload(GameStatus statusOnFailure);
    ErrorCode UpdateGame();
    // Tells the player that the servers' data is of no use: the network notice,
    // or the broken-list notice when the package list came but was refused.
    void tellServerDataFailure();

    // Launcher self-update: the check, the question and the hand-over to the updater.
    ErrorCode CheckAndUpdateLauncher();
    bool IsLauncherUpdateAvailable();
    // Does not return when the updater was started.
    ErrorCode UpdateLauncher();

    // Closes the window, ends the launcher's own work (the download and its
    // writer, 7-Zip, folder removals, queued configuration saves; the game runs
    // on), releases the single-instance guard and ends the process with 0.
    void closeAndExit();
    // To the tray (tray icon shown, window hidden) or minimised; minimised as
    // well when the system shows no tray, where a hidden window could not be
    // brought back.
    void hideWindow(bool toTray);

    // Released when the player closes the window (not owned).
    void setInstanceGuard(Platform::SingleInstanceGuard *guard) { m_instanceGuard = guard; }
    // Whether the system shows a tray (default: QSystemTrayIcon::isSystemTrayAvailable).
    void setTrayAvailability(std::function<bool()> available) { m_trayAvailable = std::move(available); }
    // How the process ends once the window closed (default: std::exit).
    void setProcessExit(std::function<void(int)> exitProcess) { m_exitProcess = std::move(exitProcess); }

    // Where the launcher configuration is asked for (default: the build setting).
    void setLauncherConfigUrl(const QUrl &url) { m_launcherConfigUrl = url; }
    QUrl lastLauncherConfigRequest() const { return m_phpUrl; }

    Ui_ZarvekLauncherClass &form() { return ui; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    GameInstaller *gameInstaller() const { return m_gameInstaller.get(); }
    UIController *uiController() const { return m_uiController.get(); }

public slots:
    ErrorCode onClickShowButton(Zarvek::GameStatus status);
    void onClickDownloadControlButton();
    void onChangeInstallDir(QString dir);
    void onGameStarted();
    void onGameClosed();
    void onRestore();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void onClickCloseButton();
    void onClickMinimizeButton();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);

    // ---- Kept for the class's named interface: the signal is never
    // emitted; the slot does nothing, for the settings button it is connected
    // to is hidden.
signals:
    bool jsonDataReceived(QByteArray data);
private slots:
    void onClickSettingsButton();

private:
    LauncherConfigurator &config() const { return *m_config; }
    void showWindowFromTray();
    void onGameStatusChange(GameStatus status);
    // ▶, or the main button on a paused download.
    void resumeDownload();
    // The installer checks files, or the settings window moves the installation.
    bool filesBusy() const;
    // Lets the game go and ends the installer and the controller with their work.
    void endOwnWork();

    LauncherConfigurator *m_config;
    Ui_ZarvekLauncherClass ui;
    std::unique_ptr<GameInstaller> m_gameInstaller;
    std::unique_ptr<UIController> m_uiController;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QTranslator *m_translator = nullptr;
    QPoint m_dragPosition;
    QUrl m_phpUrl;
    QUrl m_launcherConfigUrl;
    Platform::SingleInstanceGuard *m_instanceGuard = nullptr;
    std::function<bool()> m_trayAvailable;
    std::function<void(int)> m_exitProcess;
    // Minimised for a running game on a system without a tray.
    bool m_minimisedForGame = false;
    GameStatus m_lastStatus = GameStatus::NotInstalled;
};

} // namespace Zarvek
