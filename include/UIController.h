#pragma once

#include "DownloadSpeedometer.h"
#include "GameStatus.h"
#include "UpdatePacer.h"
#include "ui_ZarvekLauncher.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QPropertyAnimation;

namespace Zarvek {

class CommonSettingsWindow;
class GameInstaller;
class LauncherConfigurator;
class UiWebEnginePage;

// Keeps the main window's widgets in step with the installer: the view of each
// GameStatus, download progress with speed and remaining time, extraction
// progress, the main button's press animation, the folder choice, the web page
// and the settings window. Changes no game state itself: presses and the chosen
// folder go out as signals.
class UIController : public QObject
{
    Q_OBJECT

public:
    // config defaults to the process-wide store.
    UIController(Ui_ZarvekLauncherClass *ui, GameInstaller *installer, const GameStatus &status,
                 QObject *parent = nullptr, LauncherConfigurator *config = nullptr);
    ~UIController() override;

    // Lets the remaining-time title grow to its text, which in English is longer
    // than the form's label, and moves the time behind it; call after the
    // form's texts change language.
    void fitTranslatedTexts();

    UiWebEnginePage *webPage() const { return m_webPage; }
    CommonSettingsWindow *settingsWindow() const { return m_settingsWindow; }
    // Milliseconds of a monotonic clock, read once per download report: the
    // speed is measured by it and the display paced by it. The default is
    // the process's own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    // The progress group changes at most this often, however often the
    // installer reports.
    static constexpr qint64 kDisplayIntervalMs = 500;

signals:
    void clickShowButton(Zarvek::GameStatus status);
    void installDirChange(QString dir);

private slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadStarted(qint64 bytesReceived, qint64 bytesTotal);
    void onExtractProgress(int progress);
    void onGameStatusChange(const Zarvek::GameStatus &status);
    void onClickShowButton();
    void onClickInstallDirButton();
    void onChangedGUI();
    void onShowCommonSettingsWindow();
    void onWebEngineLoadStarted();
    void onWebEngineLoadFinished(bool ok);
    void onDownloadReconnecting(int attempt, int attempts, int delayMs);
    void onDownloadRecovered();
    void onCheckRunning(bool running);
    void onMoveRunning(bool running);

    // ---- Kept for the class's named interface: nobody receives the signals;
    // the first two slots receive the installer's signals that are never
    // emitted, the others are connected to nothing (the settings page is not
    // offered). None does anything but the speed limit, which only passes its
    // value on.
signals:
    void urlRequested(QUrl url);
    void dataDownloaded();
    void setDownloadSpeedLimit(const int &speed);
private slots:
    void onDataDownloaded(QByteArray data);
    void onDataDownloadError(QString data);
    void onAutoStartCheckBoxChanged(bool checked);
    void onShowLauncherOnExitCheckBoxChanged(bool checked);
    void onCloseSettingsComboBoxChanged(int index);
    void onDownloadSpeedLimitSliderChanged(int value);
    void onLauncherVersionUpdateButtonClicked();
    void onGameVersionUpdateButtonClicked();

private:
    void applyGameStatus(const GameStatus &status);
    void showInitializingState();
    void showNotInstalledState();
    void showDownloadingState();
    void showPausedState();
    void showReadyState();
    void showExtractingState();
    void showUpdateAvailableState();
    void showVerifyingState();
    void showPlayingState();
    void initShowButtonAnimation();
    // The progress group (percent line, speed, remaining time, bar, pause
    // button) and the folder pair (path label, folder button).
    void setGroups(bool progress, bool folder);
    void setProgressLine(bool shown);
    // The next download report sets the speed's baseline.
    void restartSpeed();
    // The report held back by the pace, if any, goes on the screen now.
    void showPendingReport();
    void showReport(qint64 bytesReceived, qint64 bytesTotal, qint64 atMs);
    void showPercentLine(qint64 bytesReceived, qint64 bytesTotal);
    void showSpeed(const QString &speed, const QString &remaining);
    // The line under the bar tells of the next attempt while the downloader
    // reconnects by itself.
    void showReconnecting();
    void endReconnecting();
    QUrl backgroundUrl() const;

    LauncherConfigurator *m_config;
    GameInstaller *m_gameInstaller;
    Ui_ZarvekLauncherClass m_ui;
    Clock m_clock;
    DownloadSpeedometer m_speedometer;
    UpdatePacer m_displayPace{kDisplayIntervalMs};
    // The last report, while the pace holds it back.
    struct Report
    {
        qint64 bytesReceived = 0;
        qint64 bytesTotal = 0;
        qint64 atMs = 0;
    };
    Report m_pendingReport;
    bool m_reportPending = false;
    QTimer m_pendingDisplay;
    GameStatus m_lastStatus = GameStatus::NotInstalled;
    bool m_reconnecting = false;
    bool m_checking = false; // the installer checks files
    bool m_moving = false;   // the settings window moves the installation
    QString m_speedTextBeforeReconnecting;
    int m_reconnectAttempt = 0;
    int m_reconnectAttempts = 0;
    QDeadlineTimer m_nextAttempt;
    QTimer m_reconnectCountdown;
    UiWebEnginePage *m_webPage = nullptr;
    CommonSettingsWindow *m_settingsWindow = nullptr;
    QPropertyAnimation *m_showButtonAnimation = nullptr;
    QRect m_formTitleGeometry;
    QRect m_formTimeGeometry;
    QFont m_showButtonFont;
    QFont m_showButtonPressedFont;
};

} // namespace Zarvek
