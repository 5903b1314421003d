#include "UIController.h"

#include "CommonSettingsWindow.h"
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "UiWebEnginePage.h"
#include "Utils.h"
#include "platform/http/HttpRequest.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QPropertyAnimation>
#include <QWebEngineView>

namespace Zarvek {

namespace {

constexpr qint64 kLongestShownSeconds = 9999LL * 3600 + 59 * 60 + 59;

// Texts more than one view or report shows.
QString unknownTimeText()
{
    return QObject::tr("未知");
}

QString downloadingText()
{
    return QObject::tr("正在下载");
}

QString verifyingText()
{
    return QObject::tr("正在校验");
}

// Hours are not wrapped at a day: 83 hours read as 83:19:57.
QString durationText(qint64 seconds)
{
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, zero)
        .arg((seconds / 60) % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

// A folder path can be longer than its label: the middle gives way, and the
// whole path stays in the tooltip.
void setPathText(QLabel *label, const QString &path)
{
    label->ensurePolished();
    label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, label->contentsRect().width()));
    label->setToolTip(path);
}

qint64 processClockMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

UIController::UIController(Ui_ZarvekLauncherClass *ui, GameInstaller *installer, const GameStatus &,
                           QObject *parent, LauncherConfigurator *config)
    : QObject(parent)
    , m_config(config ? config : &LauncherConfigurator::GetInstance())
    , m_gameInstaller(installer)
    , m_ui(*ui)
    , m_formTitleGeometry(ui->remainTimeTitleLabel->geometry())
    , m_formTimeGeometry(ui->remainTimeLabel->geometry())
{
    setClock(nullptr);
    m_ui.titleLabel->setText(QObject::tr("砂岩回廊")
                             + QObject::tr(" v%1.%2.%3")
                                   .arg(QString::number(1), QString::number(0),
                                        m_config->GetCurrentLauncherVersion()));

    m_webPage = new UiWebEnginePage(m_ui.webEngineView);
    m_settingsWindow = new CommonSettingsWindow(nullptr, m_config);
    // Moving the installation under a download, an extraction or the running game would break them.
    m_settingsWindow->setInstallationBusy([installer] {
        const GameStatus status = installer->GetGameStatus();
        return installer->isChecking() || !(isSettled(status) || status == GameStatus::NotInstalled);
    });

    m_ui.webEngineView->setPage(m_webPage);
    m_ui.webEngineView->setContextMenuPolicy(Qt::NoContextMenu);
    m_ui.webEngineView->hide();

    // The settings page is not offered yet.
    m_ui.settingsBtn->setVisible(false);

    showInitializingState();

    connect(m_gameInstaller, &GameInstaller::gameStatusChange, this, &UIController::onGameStatusChange);
    connect(m_gameInstaller, &GameInstaller::downloadProgress, this, &UIController::onDownloadProgress);
    connect(m_gameInstaller, &GameInstaller::extractProgress, this, &UIController::onExtractProgress);
    connect(m_gameInstaller, &GameInstaller::downloadFinished, this, &UIController::onDataDownloaded);
    connect(m_gameInstaller, &GameInstaller::downloadError, this, &UIController::onDataDownloadError);
    connect(m_gameInstaller, &GameInstaller::modelChanged, this, &UIController::onChangedGUI);
    connect(m_gameInstaller, &GameInstaller::downloadReconnecting, this, &UIController::onDownloadReconnecting);
    connect(m_gameInstaller, &GameInstaller::downloadRecovered, this, &UIController::onDownloadRecovered);
    connect(m_gameInstaller, &GameInstaller::downloadStarted, this, &UIController::onDownloadStarted);
    m_pendingDisplay.setSingleShot(true);
    connect(&m_pendingDisplay, &QTimer::timeout, this, [this] {
        m_displayPace.shown(m_clock());
        showPendingReport();
    });
    connect(m_gameInstaller, &GameInstaller::checkRunning, this, &UIController::onCheckRunning);
    connect(m_settingsWindow, &CommonSettingsWindow::moveRunning, this, &UIController::onMoveRunning);
    m_reconnectCountdown.setInterval(1000);
    connect(&m_reconnectCountdown, &QTimer::timeout, this, &UIController::showReconnecting);

    initShowButtonAnimation();

    connect(m_ui.showButton, &QPushButton::clicked, this, &UIController::onClickShowButton);
    connect(m_ui.installDirButton, &QPushButton::clicked, this, &UIController::onClickInstallDirButton);
    connect(m_ui.settingsBtn, &QPushButton::clicked, this, &UIController::onShowCommonSettingsWindow);
    connect(m_webPage, &QWebEnginePage::loadStarted, this, &UIController::onWebEngineLoadStarted);
    connect(m_webPage, &QWebEnginePage::loadFinished, this, &UIController::onWebEngineLoadFinished);
    fitTranslatedTexts();
}

void UIController::fitTranslatedTexts()
{
    constexpr int kGap = 10;
    QLabel *title = m_ui.remainTimeTitleLabel;
    title->ensurePolished();
    const int needed = title->fontMetrics().horizontalAdvance(title->text()) + 2 * title->margin();
    title->setGeometry(QRect(m_formTitleGeometry.topLeft(),
                             QSize(qMax(m_formTitleGeometry.width(), needed), m_formTitleGeometry.height())));
    const int timeX = qMax(m_formTimeGeometry.x(), title->x() + needed + kGap);
    m_ui.remainTimeLabel->setGeometry(QRect(QPoint(timeX, m_formTimeGeometry.y()), m_formTimeGeometry.size()));
}

void UIController::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(processClockMs);
}

UIController::~UIController()
{
    delete m_settingsWindow;
}

void UIController::initShowButtonAnimation()
{
    m_showButtonFont = m_ui.showButton->font();
    m_showButtonPressedFont = m_showButtonFont;
    m_showButtonPressedFont.setPointSize(static_cast<int>(m_showButtonFont.pointSize() * 0.85));

    m_showButtonAnimation = new QPropertyAnimation(m_ui.showButton, "geometry", this);
    m_showButtonAnimation->setDuration(100);
    m_showButtonAnimation->setStartValue(QRect(860, 610, 227, 59));
    m_showButtonAnimation->setEndValue(QRect(862, 612, 222, 54));
    m_showButtonAnimation->setEasingCurve(QEasingCurve::InOutQuad);

    connect(m_ui.showButton, &QPushButton::pressed, this, [this] {
        m_showButtonAnimation->setDirection(QAbstractAnimation::Forward);
        m_showButtonAnimation->start();
        m_ui.showButton->setFont(m_showButtonPressedFont);
    });
    connect(m_ui.showButton, &QPushButton::released, this, [this] {
        m_showButtonAnimation->setDirection(QAbstractAnimation::Backward);
        m_showButtonAnimation->start();
        m_ui.showButton->setFont(m_showButtonFont);
    });
}

void UIController::setGroups(bool progress, bool folder)
{
    for (QWidget *widget : {static_cast<QWidget *>(m_ui.downloadStoreLabel), static_cast<QWidget *>(m_ui.downloadSpeedLabel),
                            static_cast<QWidget *>(m_ui.remainTimeTitleLabel), static_cast<QWidget *>(m_ui.remainTimeLabel),
                            static_cast<QWidget *>(m_ui.progressBar), static_cast<QWidget *>(m_ui.downloadControlButton)})
        widget->setVisible(progress);
    m_ui.showInstallPathLabel->setVisible(folder);
    m_ui.installDirButton->setVisible(folder);
}

// Extraction and verification show only the line above the bar and the bar.
void UIController::setProgressLine(bool shown)
{
    setGroups(false, false);
    m_ui.downloadStoreLabel->setVisible(shown);
    m_ui.progressBar->setVisible(shown);
}

void UIController::showInitializingState()
{
    setGroups(false, false);
    m_ui.showButton->setEnabled(false);
    m_ui.showButton->setText(QObject::tr("正在初始化"));
}

void UIController::showNotInstalledState()
{
    setGroups(false, true);
    setPathText(m_ui.showInstallPathLabel, m_gameInstaller->GetGameInstallDir());
    m_ui.showButton->setEnabled(true);
    m_ui.showButton->setText(QObject::tr("获得游戏"));
}

void UIController::showDownloadingState()
{
    setGroups(true, false);
    m_ui.downloadControlButton->setChecked(false);
    m_ui.showButton->setEnabled(false);
    m_ui.showButton->setText(downloadingText());
}

void UIController::showPausedState()
{
    setGroups(true, false);
    m_ui.downloadControlButton->setChecked(true);
    m_ui.showButton->setEnabled(true);
    m_ui.showButton->setText(downloadingText());
}

void UIController::showReadyState()
{
    setGroups(false, false);
    m_ui.showButton->setEnabled(true);
    m_ui.showButton->setText(QObject::tr("开始游戏"));
}

void UIController::showExtractingState()
{
    setProgressLine(true);
    m_ui.downloadStoreLabel->setText(QObject::tr("下载完成，资源正在解压中，请耐心等候数分钟..."));
    m_ui.showButton->setEnabled(false);
    m_ui.showButton->setText(QObject::tr("正在解压"));
}

void UIController::showUpdateAvailableState()
{
    setGroups(false, false);
    setPathText(m_ui.showInstallPathLabel, m_gameInstaller->GetGameInstallDir());
    m_ui.showButton->setEnabled(true);
    m_ui.showButton->setText(QObject::tr("更新游戏"));
}

void UIController::showVerifyingState()
{
    setProgressLine(true);
    m_ui.downloadStoreLabel->setText(QObject::tr("下载完成，资源正在校验中..."));
    m_ui.showButton->setEnabled(false);
    m_ui.showButton->setText(verifyingText());
}

void UIController::showPlayingState()
{
    setGroups(false, false);
    m_ui.showButton->setEnabled(true);
    m_ui.showButton->setText(QObject::tr("正在游戏"));
}

void UIController::applyGameStatus(const GameStatus &status)
{
    switch (status) {
    case GameStatus::NotInstalled: showNotInstalledState(); break;
    case GameStatus::Downloading:
    case GameStatus::Updating: showDownloadingState(); break;
    case GameStatus::DownloadPaused: showPausedState(); break;
    case GameStatus::VersionUnknown:
    case GameStatus::Ready: showReadyState(); break;
    case GameStatus::Extracting: showExtractingState(); break;
    case GameStatus::UpdateAvailable: showUpdateAvailableState(); break;
    case GameStatus::Verifying: showVerifyingState(); break;
    case GameStatus::Playing: showPlayingState(); break;
    default: break; // 3 and values out of range leave the window as it is
    }
    // While files are checked or moved nothing is offered that would race that work.
    const bool busy = m_checking || m_moving;
    m_ui.downloadControlButton->setEnabled(!busy);
    m_ui.installDirButton->setEnabled(!busy);
    if (busy)
        m_ui.showButton->setEnabled(false);
    if (m_checking)
        m_ui.showButton->setText(verifyingText());
}

void UIController::onCheckRunning(bool running)
{
    m_checking = running;
    applyGameStatus(m_lastStatus);
}

void UIController::onMoveRunning(bool running)
{
    m_moving = running;
    applyGameStatus(m_lastStatus);
}

void UIController::onGameStatusChange(const GameStatus &status)
{
    qDebug() << "game status" << toInt(status);
    // The numbers held back belong to the download as it was: shown before the
    // view changes, so a pause shows where the download stopped.
    showPendingReport();
    const bool downloading = isDownloading(status);
    // A download that starts counts its speed from its own first report. A
    // paused one that goes on does not: its speed goes on from where the
    // pause left it, and the paused time counts for nothing.
    if (downloading && !isDownloading(m_lastStatus)) {
        if (m_lastStatus == GameStatus::DownloadPaused)
            m_speedometer.resume(m_clock());
        else
            restartSpeed();
    } else if (status == GameStatus::DownloadPaused) {
        m_speedometer.pause(m_clock());
    }
    m_lastStatus = status;
    if (!downloading)
        endReconnecting();
    applyGameStatus(status);
}

void UIController::onDownloadReconnecting(int attempt, int attempts, int delayMs)
{
    if (!m_reconnecting) {
        m_reconnecting = true;
        m_speedTextBeforeReconnecting = m_ui.downloadSpeedLabel->text();
    }
    m_reconnectAttempt = attempt;
    m_reconnectAttempts = attempts;
    m_nextAttempt = delayMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(delayMs);
    // No time is left to estimate while nothing arrives.
    m_ui.remainTimeTitleLabel->hide();
    m_ui.remainTimeLabel->hide();
    showReconnecting();
    if (delayMs > 0)
        m_reconnectCountdown.start();
    else
        m_reconnectCountdown.stop();
}

void UIController::showReconnecting()
{
    QString text;
    if (m_nextAttempt.isForever()) {
        text = QObject::tr("网络已断开，恢复后自动重新连接");
    } else {
        // Whole seconds, rounded up: "in 0 s" only once the attempt is due.
        const qint64 seconds = (m_nextAttempt.remainingTime() + 999) / 1000;
        if (seconds > 0) {
            text = QObject::tr("连接中断，%1 秒后重新连接（第 %2/%3 次）")
                       .arg(seconds)
                       .arg(m_reconnectAttempt)
                       .arg(m_reconnectAttempts);
        } else {
            m_reconnectCountdown.stop();
            text = QObject::tr("连接中断，正在重新连接（第 %1/%2 次）").arg(m_reconnectAttempt).arg(m_reconnectAttempts);
        }
    }
    m_ui.downloadSpeedLabel->setText(text);
}

void UIController::onDownloadRecovered()
{
    // The measurements of the outage would drag the estimate: it starts again
    // from the bytes that flow now.
    m_speedometer.forgetMeasurements();
    endReconnecting();
}

void UIController::endReconnecting()
{
    if (!m_reconnecting)
        return;
    m_reconnecting = false;
    m_reconnectCountdown.stop();
    m_ui.downloadSpeedLabel->setText(m_speedTextBeforeReconnecting);
    const bool progressShown = m_ui.progressBar->isVisibleTo(m_ui.centralWidget);
    m_ui.remainTimeTitleLabel->setVisible(progressShown);
    m_ui.remainTimeLabel->setVisible(progressShown);
}

void UIController::restartSpeed()
{
    m_speedometer.restart();
    m_displayPace.reset();
}

void UIController::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    const qint64 now = m_clock();
    m_pendingReport = Report{bytesReceived, bytesTotal, now};
    m_reportPending = true;
    if (m_displayPace.tryShow(now)) {
        showPendingReport();
        return;
    }
    // The latest report waits for its turn; if no later one comes, it is shown then.
    if (!m_pendingDisplay.isActive())
        m_pendingDisplay.start(int(m_displayPace.waitMs(now)));
}

void UIController::onDownloadStarted(qint64 bytesReceived, qint64 bytesTotal)
{
    showPendingReport();
    const qint64 now = m_clock();
    // What is present already is no speed: the first measurement counts from here.
    m_speedometer.startAt(bytesReceived, now);
    m_displayPace.shown(now);
    showPercentLine(bytesReceived, bytesTotal);
    if (!m_reconnecting)
        showSpeed(QString(), unknownTimeText());
}

void UIController::showPendingReport()
{
    if (!m_reportPending)
        return;
    m_reportPending = false;
    m_pendingDisplay.stop();
    showReport(m_pendingReport.bytesReceived, m_pendingReport.bytesTotal, m_pendingReport.atMs);
}

void UIController::showPercentLine(qint64 bytesReceived, qint64 bytesTotal)
{
    // A total of 0 (nothing known yet) reads as no progress rather than a
    // division by zero.
    const int percent =
        bytesTotal > 0 ? qRound(static_cast<double>(bytesReceived) / static_cast<double>(bytesTotal) * 100.0) : 0;
    m_ui.downloadStoreLabel->setText(QObject::tr("下载游戏资源中： %1% (%2/%3)")
                                         .arg(QString::number(percent), Utils::FormatSize(bytesReceived, 2),
                                              Utils::FormatSize(bytesTotal, 2)));
    m_ui.progressBar->setValue(percent);
    m_ui.progressBar->update();
}

// speed: the value behind the title, empty before the first measurement.
void UIController::showSpeed(const QString &speed, const QString &remaining)
{
    m_ui.remainTimeLabel->setText(remaining);
    m_ui.downloadSpeedLabel->setText(QObject::tr("下载速度：%1").arg(speed));
}

void UIController::showReport(qint64 bytesReceived, qint64 bytesTotal, qint64 atMs)
{
    showPercentLine(bytesReceived, bytesTotal);
    // While reconnecting the line under the bar says so; the speed counts
    // again from here once bytes flow.
    if (m_reconnecting) {
        m_speedometer.follow(bytesReceived, atMs);
        return;
    }

    switch (m_speedometer.report(bytesReceived, atMs)) {
    case DownloadSpeedometer::Reading::TooSoon:
        return; // the speed and the time left shown stay until the next measurement
    case DownloadSpeedometer::Reading::Baseline:
        // The bytes already present are no speed, and nothing is measured yet.
        showSpeed(QString(), unknownTimeText());
        return;
    case DownloadSpeedometer::Reading::Measured:
        break;
    }
    const qint64 rate = m_speedometer.bytesPerSecond();
    if (rate == 0) {
        showSpeed(QStringLiteral("0 B/s"), unknownTimeText());
        return;
    }
    const double average = m_speedometer.averageBytesPerSecond();
    const double remaining = static_cast<double>(bytesTotal - bytesReceived) / average;
    // Not a number and out-of-range values must not reach the integer conversion.
    const qint64 seconds = (remaining > 0 && remaining < 9.0e18) ? static_cast<qint64>(remaining) : 0;
    QString time;
    // Nothing to count down from, or more than the label holds (over a year).
    if (bytesTotal <= 0 || seconds > kLongestShownSeconds)
        time = unknownTimeText();
    else if (seconds > 0)
        time = durationText(seconds);
    else
        time = QStringLiteral("00:00:01");
    showSpeed(Utils::FormatSize((rate / 1000) * 1000, 2) + QStringLiteral("/s"), time);
}

void UIController::onExtractProgress(int progress)
{
    if (progress >= 0 && progress <= 100) {
        m_ui.progressBar->setValue(progress);
        m_ui.progressBar->update();
    } else {
        qDebug() << "onExtractProgress : " << progress;
    }
}

void UIController::onClickShowButton()
{
    qDebug() << "main button pressed";
    emit clickShowButton(m_gameInstaller->GetGameStatus());
}

void UIController::onClickInstallDirButton()
{
    const QString dir = QFileDialog::getExistingDirectory(m_ui.centralWidget, tr("Please select the download directory"),
                                                          QDir::homePath(), QFileDialog::ShowDirsOnly);
    emit installDirChange(dir);
}

QUrl UIController::backgroundUrl() const
{
    return QUrl(m_config->GetValue(kBackgroundUrl), QUrl::TolerantMode);
}

void UIController::onChangedGUI()
{
    const QUrl wanted = backgroundUrl();
    if (m_webPage->url() != wanted) {
        if (!wanted.isValid())
            return;
        // Any other scheme (file:, a program's own) would let the server choose
        // local pages and programs.
        if (Net::isRequestableUrl(wanted)) {
            m_webPage->setUrl(wanted);
        } else {
            qWarning() << "background page not loaded, not a web address:" << wanted;
            m_ui.webEngineView->hide(); // the background picture shows
        }
    }
    setPathText(m_ui.showInstallPathLabel, m_gameInstaller->GetGameInstallDir());
}

void UIController::onShowCommonSettingsWindow()
{
    m_settingsWindow->setModality(Qt::ApplicationModal);
    m_settingsWindow->show();
}

void UIController::onWebEngineLoadStarted()
{
    if (m_webPage->url() != backgroundUrl())
        m_ui.webEngineView->hide();
}

void UIController::onWebEngineLoadFinished(bool ok)
{
    if (ok)
        m_ui.webEngineView->show();
}

// ---- Kept for the class's named interface: receivers of signals never
// emitted, and slots connected to nothing

void UIController::onDataDownloaded(QByteArray)
{
}

void UIController::onDataDownloadError(QString)
{
}

void UIController::onAutoStartCheckBoxChanged(bool)
{
}

void UIController::onShowLauncherOnExitCheckBoxChanged(bool)
{
}

void UIController::onCloseSettingsComboBoxChanged(int)
{
}

void UIController::onDownloadSpeedLimitSliderChanged(int value)
{
    emit setDownloadSpeedLimit(value);
}

void UIController::onLauncherVersionUpdateButtonClicked()
{
}

void UIController::onGameVersionUpdateButtonClicked()
{
}

} // namespace Zarvek
