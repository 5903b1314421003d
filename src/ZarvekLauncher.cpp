#include "ZarvekLauncher.h"

#include "CommonSettingsWindow.h"
#include "GameInstaller.h"
#include "LanguageSelector.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "LauncherNotice.h"
#include "ReportTexts.h"
#include "UIController.h"
#include "Utils.h"
#include "platform/HandOver.h"
#include "platform/Notifier.h"
#include "platform/SingleInstanceGuard.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QTranslator>

#include <cstdlib>
#include <utility>

namespace Zarvek {

ZarvekLauncher::ZarvekLauncher(QWidget *parent, LauncherConfigurator *config)
    : QMainWindow(parent)
    , m_config(config ? config : &LauncherConfigurator::GetInstance())
    , m_launcherConfigUrl(QUrl(kLauncherConfigUrl, QUrl::TolerantMode))
    , m_trayAvailable(&QSystemTrayIcon::isSystemTrayAvailable)
    , m_exitProcess([](int code) { std::exit(code); })
{
    ui.setupUi(this);
    m_gameInstaller = std::make_unique<GameInstaller>(m_config);
    const GameStatus status = m_gameInstaller->GetGameStatus();
    m_uiController = std::make_unique<UIController>(&ui, m_gameInstaller.get(), status, nullptr, m_config);
    setWindowFlags(Qt::FramelessWindowHint);

    connect(m_gameInstaller.get(), &GameInstaller::gameStarted, this, &ZarvekLauncher::onGameStarted);
    connect(m_gameInstaller.get(), &GameInstaller::gameClosed, this, &ZarvekLauncher::onGameClosed);
    connect(m_gameInstaller.get(), &GameInstaller::gameStatusChange, this, &ZarvekLauncher::onGameStatusChange);
    connect(ui.downloadControlButton, &QPushButton::clicked, this, &ZarvekLauncher::onClickDownloadControlButton);
    connect(ui.closeBtn, &QPushButton::clicked, this, &ZarvekLauncher::onClickCloseButton);
    connect(ui.minimizeBtn, &QPushButton::clicked, this, &ZarvekLauncher::onClickMinimizeButton);
    connect(ui.settingsBtn, &QPushButton::clicked, this, &ZarvekLauncher::onClickSettingsButton);
    connect(m_uiController.get(), &UIController::clickShowButton, this, &ZarvekLauncher::onClickShowButton);
    connect(m_uiController.get(), &UIController::installDirChange, this, &ZarvekLauncher::onChangeInstallDir);
}

ZarvekLauncher::~ZarvekLauncher()
{
    endOwnWork();
    LanguageSelector::release(m_translator);
}

void ZarvekLauncher::endOwnWork()
{
    if (m_gameInstaller)
        m_gameInstaller->ReleaseGame();
    // The controller watches the installer, so it goes first. The installer's
    // end stops the download and waits for its writer, ends 7-Zip and waits for
    // a folder removal.
    m_uiController.reset();
    m_gameInstaller.reset();
}

// ---- language

void ZarvekLauncher::onChangeLanguage()
{
    changeLanguage(QLocale::system().name());
}

void ZarvekLauncher::changeLanguage(const QString &localeName)
{
    if (LanguageSelector::apply(localeName, m_translator)) {
        ui.retranslateUi(this);
        m_uiController->fitTranslatedTexts();
    }
}

// ---- initialisation and server configuration

void ZarvekLauncher::CreateTrayIcon()
{
    if (m_trayIcon)
        return;
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/Resource/icon/default_icon.png")));
    auto *menu = new QMenu(this);
    // Not translated: the entry reads the same in every language.
    QAction *open = menu->addAction(QStringLiteral("打开"));
    m_trayIcon->setContextMenu(menu);
    connect(open, &QAction::triggered, this, &ZarvekLauncher::onRestore);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &ZarvekLauncher::onTrayIconActivated);
}

ErrorCode ZarvekLauncher::Init()
{
    CreateTrayIcon();
    if (GetDataFromPHPServer() != ErrorCode::Success) {
        config().logErrorStep(LaunchStep::ServerConfigLoaded, ErrorCode::ConfigReadFailed,
                              QString::fromLatin1(ReportText::kGetPhpDataError), QString(), QString());
        // No server data, so nothing to download or update; an installed game
        // on the disk still starts.
        m_gameInstaller->RestoreInstalledGame();
        return ErrorCode::ServerDataFailed;
    }
    m_gameInstaller->RestoreGameStatus([this] { CheckGameVersion(); });
    config().logStep(LaunchStep::LauncherInitialized, QString());
    return ErrorCode::Success;
}

ErrorCode ZarvekLauncher::GetDataFromPHPServer()
{
    QMap<QString, QString> params;
    params.insert(kGameId, config().GetValue(kGameId));
    params.insert(QStringLiteral("pf_id"), config().GetValue(kPf));
    params.insert(kChannelId, config().GetValue(kChannelId));
    m_phpUrl = Utils::GetSignedUrl(m_launcherConfigUrl, params);
    qDebug() << "php url :" << m_phpUrl;

    const QByteArray data = m_gameInstaller->FetchUrlData(m_phpUrl);
    if (data.isEmpty()) {
        config().logErrorStep(LaunchStep::FetchServerData, ErrorCode::EmptyData,
                              QString::fromLatin1(ReportText::kPhpDataEmpty), QString(), QString());
        return ErrorCode::EmptyData;
    }
    return m_gameInstaller->ParseServerConfig(data);
}

// ---- game version and update

ErrorCode ZarvekLauncher::CheckGameVersion()
{
    // Without an answer the stored newest version is compared all the same,
    // but no update is offered on it: one the servers cannot deliver now would
    // only stand between the player and the installed game.
    const bool answered = m_gameInstaller->RequestGameVersion();

    const QString current = config().GetValue(kCurrentGameVersion);
    if (current.isEmpty())
        return ErrorCode::Success;
    // A negative stored version reads as a huge unsigned one, which no server
    // version passes.
    const quint64 installed = static_cast<quint64>(current.toLongLong());
    const bool settled = isSettled(m_gameInstaller->GetGameStatus());
    const QString newest = config().GetValue(kNewGameVersion);
    if (newest.isNull()) {
        if (settled)
            m_gameInstaller->SetGameStatus(GameStatus::VersionUnknown);
        config().logStep(LaunchStep::CheckGameVersion, QString());
        return ErrorCode::Success;
    }
    const quint64 latest = config().unsignedValue(kNewGameVersion);
    if (latest == 0) {
        config().logErrorStep(LaunchStep::RequestGameVersion, ErrorCode::GameVersionInvalid,
                              QString::fromLatin1(ReportText::kGameVersionBelowZero), QStringLiteral("0"), QString());
        return ErrorCode::GameVersionInvalid;
    }
    if (latest > installed) {
        if (settled && answered)
            m_gameInstaller->SetGameStatus(GameStatus::UpdateAvailable);
        return ErrorCode::Success;
    }
    if (latest == installed) {
        if (settled && !QFileInfo(m_gameInstaller->gameFolder()).isDir())
            m_gameInstaller->SetGameStatus(GameStatus::NotInstalled);
        return ErrorCode::Success;
    }
    config().logErrorStep(LaunchStep::CompareGameVersion, ErrorCode::GameVersionInvalid,
                          QString::fromLatin1(ReportText::kGameVersionLower),
                          QString::fromLatin1(ReportText::kGameVersionLowerDetailNew) + QString::number(latest)
                              + QString::fromLatin1(ReportText::kGameVersionLowerDetailOld) + QStringLiteral(".")
                              + QString::number(installed),
                          QString());
    return ErrorCode::GameVersionInvalid;
}

void ZarvekLauncher::StartDownload(GameStatus statusOnFailure)
{
    m_gameInstaller->DownloadGame([this, statusOnFailure](ErrorCode result) {
        if (result == ErrorCode::Success)
            return;
        config().logErrorStep(LaunchStep::StartDownload, result, QString::fromLatin1(ReportText::kDownloadGameError),
                              QString(), QString());
        // A paused status would offer a button that only repeats the failure.
        m_gameInstaller->SetGameStatus(statusOnFailure);
        switch (result) {
        case ErrorCode::EmptyData:        // the package list names no file
        case ErrorCode::ServerDataFailed: // the package list read again is of no use
            tellServerDataFailure();
            break;
        case ErrorCode::StoreFull:      // the installer has said so
        case ErrorCode::LoadTaskFailed: // the downloader has said why
            break;
        default: LauncherNotice::tell(LauncherNotice::downloadFailed()); break;
        }
    });
}

void ZarvekLauncher::tellServerDataFailure()
{
    Platform::Notifier::current().show(Platform::Notifier::Icon::Critical, LauncherNotice::warningTitle(),
                                       m_gameInstaller->packageListNotice(), Platform::Notifier::Ok);
}

ErrorCode ZarvekLauncher::UpdateGame()
{
    config().logStep(LaunchStep::UpdateGame, QString());
    // A failed manifest leaves the player the game and the update button.
    if (m_gameInstaller->LoadPackageInfo(m_gameInstaller->GetGameJsonUrlFromSource()) != ErrorCode::Success) {
        m_gameInstaller->SetGameStatus(GameStatus::UpdateAvailable);
        tellServerDataFailure();
        return ErrorCode::Success;
    }
    // The installed game stays, whole and startable, until the update is
    // unpacked whole beside it: the installer then swaps the two folders.
    StartDownload(GameStatus::UpdateAvailable);
    return ErrorCode::Success;
}

// ---- buttons

ErrorCode ZarvekLauncher::onClickShowButton(GameStatus status)
{
    // What the press would start races the work on the installation's files
    // (the window offers no press meanwhile).
    if (filesBusy())
        return ErrorCode::Success;
    const QString installDir = config().GetValue(kGameInstallDir);
    switch (status) {
    case GameStatus::NotInstalled:
        if (!QDir(installDir).exists()) {
            LauncherNotice::tell(LauncherNotice::installDirMissing());
            break;
        }
        if (!m_gameInstaller->IsDiskSpaceEnough()) {
            LauncherNotice::tell(LauncherNotice::noRoomForInstall());
            break;
        }
        m_gameInstaller->SetGameStatus(GameStatus::Downloading);
        StartDownload(GameStatus::NotInstalled);
        qDebug() << "下载游戏";
        break;
    case GameStatus::Downloading:
        // The status follows what the downloader did: it must not claim a
        // pause the downloader refused (a server without byte ranges).
        m_gameInstaller->PauseDownload();
        break;
    case GameStatus::DownloadPaused:
        // The button shows enabled on a paused download: the press goes on
        // with it, also after the downloader gave up.
        resumeDownload();
        break;
    case GameStatus::Ready:
        m_gameInstaller->StartGame();
        break;
    case GameStatus::UpdateAvailable:
        if (!m_gameInstaller->IsDiskSpaceEnough()) {
            LauncherNotice::tell(LauncherNotice::noRoomForInstall());
            break;
        }
        m_gameInstaller->SetGameStatus(GameStatus::Updating);
        qDebug() << "更新游戏";
        UpdateGame();
        break;
    default:
        break;
    }
    return ErrorCode::Success;
}

void ZarvekLauncher::onClickDownloadControlButton()
{
    if (filesBusy())
        return;
    const GameStatus status = m_gameInstaller->GetGameStatus();
    if (isDownloading(status))
        m_gameInstaller->PauseDownload();
    else if (status == GameStatus::DownloadPaused)
        resumeDownload();
}

bool ZarvekLauncher::filesBusy() const
{
    return m_gameInstaller->isChecking() || m_uiController->settingsWindow()->isMoving();
}

void ZarvekLauncher::resumeDownload()
{
    // A full disk and the downloader's give-up are told where they are found;
    // a package list of no use is told here.
    m_gameInstaller->ReStartDownload([this](ErrorCode result) {
        if (result == ErrorCode::EmptyData || result == ErrorCode::ServerDataFailed)
            tellServerDataFailure();
    });
}

void ZarvekLauncher::onChangeInstallDir(QString dir)
{
    if (filesBusy())
        return;
    m_gameInstaller->SetGameInstallDir(dir);
}

// ---- game process

void ZarvekLauncher::onGameStarted()
{
    m_minimisedForGame = !m_trayAvailable();
    hideWindow(true);
}

void ZarvekLauncher::onGameStatusChange(GameStatus status)
{
    // An extraction that ends (a resumed one goes on with the package it began,
    // a failed update leaves the game before it) asks the servers again: a
    // newer version is offered now, not at the next start.
    const GameStatus before = std::exchange(m_lastStatus, status);
    if (before == GameStatus::Extracting && status == GameStatus::Ready)
        QMetaObject::invokeMethod(this, [this] { CheckGameVersion(); }, Qt::QueuedConnection);
    // Without a tray nothing else would bring the window back after a game that
    // ended with an error; a normal end restores it once more, with the check.
    if (!m_minimisedForGame || status == GameStatus::Playing)
        return;
    m_minimisedForGame = false;
    showWindowFromTray();
}

void ZarvekLauncher::onGameClosed()
{
    onRestore();
}

void ZarvekLauncher::showWindowFromTray()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (m_trayIcon)
        m_trayIcon->hide();
}

void ZarvekLauncher::onRestore()
{
    showWindowFromTray();
    if (CheckGameVersion() != ErrorCode::Success)
        config().logErrorStep(LaunchStep::CheckAndUpdateGame, ErrorCode::UpdateCheckFailed,
                              QString::fromLatin1(ReportText::kReopenCheckAndUpdateGameFailed), QString(), QString());
}

// ---- launcher self-update

bool ZarvekLauncher::IsLauncherUpdateAvailable()
{
    m_gameInstaller->RequestLauncherVersion();
    const quint64 installed = config().unsignedValue(kCurrentLauncherVersion);
    const quint64 latest = config().unsignedValue(kNewLauncherVersion);
    if (latest > installed)
        return true;
    if (latest < installed)
        config().logErrorStep(LaunchStep::CheckLauncherVersion, ErrorCode::LauncherVersionLower,
                              QString::fromLatin1(ReportText::kLauncherVersionLower),
                              QString::fromLatin1(ReportText::kLauncherVersionLowerDetailNew) + QString::number(latest)
                                  + QString::fromLatin1(ReportText::kLauncherVersionLowerDetailCurrent)
                                  + QString::number(installed),
                              QString());
    return false;
}

ErrorCode ZarvekLauncher::CheckAndUpdateLauncher()
{
    if (!IsLauncherUpdateAvailable())
        return ErrorCode::Success;
    const Platform::Notifier::Button answer = Platform::Notifier::current().show(
        Platform::Notifier::Icon::Question, LauncherNotice::launcherUpdateTitle(),
        LauncherNotice::launcherUpdateQuestion(), Platform::Notifier::Yes | Platform::Notifier::No);
    if (answer == Platform::Notifier::Yes)
        UpdateLauncher();
    return ErrorCode::Success;
}

ErrorCode ZarvekLauncher::UpdateLauncher()
{
    const QString dir = config().GetApplicationDir();
    const auto arguments = Platform::HandOver::UpdaterArguments::forLauncherIn(
        dir, config().GetValue(kNewLauncherVersion), config().GetValue(kLauncherCdnUrl));
    const QString updater = dir + QLatin1Char('/') + Platform::HandOver::updaterProgram();
    const QString updaterCopy = dir + QLatin1Char('/') + Platform::HandOver::updaterCopyProgram();

    // The copy runs, so that a launcher package may replace the updater itself.
    if (QFile::exists(updaterCopy))
        QFile::remove(updaterCopy);
    if (!QFile::copy(updater, updaterCopy)) {
        config().logErrorStep(LaunchStep::CopyUpdater, ErrorCode::CopyFailed,
                              QString::fromLatin1(ReportText::kCopyUpdaterFailed), updaterCopy, QString());
        return ErrorCode::CopyFailed;
    }
    QProcess updaterProcess;
    updaterProcess.setProgram(updaterCopy);
    updaterProcess.setArguments(arguments.toArguments());
    if (!updaterProcess.startDetached()) {
        // Ending now would leave the player with neither launcher nor updater.
        config().logErrorStep(LaunchStep::CopyUpdater, ErrorCode::CopyFailed,
                              QString::fromLatin1(ReportText::kStartUpdaterFailed),
                              updaterCopy + QStringLiteral(" : ") + updaterProcess.errorString(), QString());
        return ErrorCode::CopyFailed;
    }
    closeAndExit();
    return ErrorCode::Success;
}

// ---- frame

void ZarvekLauncher::closeAndExit()
{
    close();
    endOwnWork();
    config().WaitForSaves();
    if (m_instanceGuard)
        m_instanceGuard->release();
    m_exitProcess(0);
}

void ZarvekLauncher::hideWindow(bool toTray)
{
    if (toTray && m_trayAvailable()) {
        CreateTrayIcon(); // normally made by Init already
        m_trayIcon->show();
        hide();
    } else {
        setWindowState(Qt::WindowMinimized);
    }
}

void ZarvekLauncher::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragPosition = event->globalPos() - frameGeometry().topLeft();
}

void ZarvekLauncher::mouseReleaseEvent(QMouseEvent *)
{
}

void ZarvekLauncher::mouseMoveEvent(QMouseEvent *event)
{
    move(event->globalPos() - m_dragPosition);
}

void ZarvekLauncher::onClickCloseButton()
{
    closeAndExit();
}

void ZarvekLauncher::onClickMinimizeButton()
{
    hideWindow(false);
}

void ZarvekLauncher::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        showWindowFromTray();
}

// ---- Kept for the class's named interface: the hidden settings button's slot

void ZarvekLauncher::onClickSettingsButton()
{
}

} // namespace Zarvek
