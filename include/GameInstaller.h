#pragma once

#include "AbstractMission.h"
#include "DownloadTask.h"
#include "GameStatus.h"
#include "PackageManifest.h"
#include "ResultCodes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QProcess;
class QThread;

namespace Net {
class HttpClient;
}

namespace Zarvek {

class ExtractionJob;
class LauncherConfigurator;
class MultithreadedDownloader;

// The game's life cycle: the server data, the package queue and its download,
// extraction with 7-Zip, the game process, and the GameStatus with every change
// of it. Lives on the GUI thread.
class GameInstaller : public QObject
{
    Q_OBJECT
public:
    // config defaults to the process-wide store.
    explicit GameInstaller(LauncherConfigurator *config = nullptr);
    ~GameInstaller() override;

    GameStatus GetGameStatus() const;
    void SetGameStatus(GameStatus status);
    GameStatus StateToGameStatus(AbstractMission::State state) const;

    // Both return the downloader's result; the status follows the downloader's
    // state afterwards, whatever was asked for.
    ErrorCode PauseDownload();
    ErrorCode ReStartDownload();

    QString GetGameInstallDir();
    bool SetGameInstallDir(const QString &dir);

    // Start-up restore of the stored "gameStatus". checkGameVersion runs the
    // window's game version check where the stored value asks for one.
    void RestoreGameStatus(const std::function<void()> &checkGameVersion);
    // Without the servers' data: Ready when the stored status tells of a whole
    // installed game and its folder is there (a game on the disk needs no
    // server to start). True when it restored Ready.
    bool RestoreInstalledGame();

    // Launcher-configuration reply.
    QByteArray FetchUrlData(const QUrl &url);
    ErrorCode ParseServerConfig(QByteArray data);

    // Package manifest and download queue. The reading is PackageManifest's;
    // these add the reports and the configuration values.
    QUrl GetGameJsonUrlFromSource() const;
    QList<GamePackage> ParseFullPackageList(const QByteArray &data, QString *problem = nullptr);
    GamePackage SelectLatestPackage(const QList<GamePackage> &list);
    QQueue<DownloadTask> BuildDownloadTasks(const GamePackage &package, QString *problem = nullptr);
    ErrorCode ParsePackageJson(const QByteArray &data, GamePackage &package, QQueue<DownloadTask> &tasks);
    ErrorCode LoadPackageInfo(const QUrl &url);
    ErrorCode DownloadGame(QQueue<DownloadTask> &tasks);
    ErrorCode DownloadGame();
    ErrorCode ResumeInstall();
    bool IsDiskSpaceEnough();

    // Version documents.
    // True when the newest version was read and stored.
    bool RequestGameVersion();
    void RequestLauncherVersion();

    // Starts removing the installed game folder; an extraction waits until the
    // removal has ended. The extraction of an update starts it itself, once
    // every package is verified. True when one was started.
    bool RemoveOldGameFolder();
    bool isRemovingGameFolder() const;
    // How the old game folder is removed, on the removal's own thread; the
    // default removes it recursively.
    using FolderRemoval = std::function<void(const QString &folder)>;
    void setFolderRemoval(FolderRemoval removal);

    void StartGame();
    // The game is the player's, not the launcher's: its process is let go, so
    // that neither the installer's end nor the launcher's ends the game.
    void ReleaseGame();

    // Read-only views for the window and the tests.
    const QQueue<DownloadTask> &downloadTasks() const { return m_downloadTasks; }
    qint64 wholePackSizeBytes() const { return wholePackSize; }
    qint64 unpackSizeBytes() const { return unpackSize; }
    MultithreadedDownloader *downloader() const { return m_downloader; }
    QString gameFolder();
    QString downloadFolder();
    QString unpackerPath();

signals:
    void gameStatusChange(Zarvek::GameStatus status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    // A queue is handed to the downloader: bytesReceived of bytesTotal are
    // verified already. Comes before the download's first progress report.
    void downloadStarted(qint64 bytesReceived, qint64 bytesTotal);
    // Never emitted: kept for the interface.
    void downloadFinished(QByteArray data);
    void downloadError(QString msg);
    void extractPackages();
    void gameStarted();
    void gameClosed();
    void modelChanged();
    void extractProgress(int progress);
    // The downloader tries again by itself: attempt of attempts, in delayMs
    // (-1: once a network interface is back). The status stays the download's.
    void downloadReconnecting(int attempt, int attempts, int delayMs);
    // Bytes flow again after downloadReconnecting.
    void downloadRecovered();

public slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadManagerStateChanged(AbstractMission::State state);
    void onDownloadFinished();
    void onDownloadError(QString msg);
    void onExtractPackages();
    void onExtractionComplete();
    void onExtractionError(QString msg);
    // Connected to nothing: kept for the interface.
    void onGameStarted();
    void onGameClosed();
    void onGameError(QString msg);

private:
    // The status the downloader's state means for the player.
    GameStatus downloaderStatus() const;
    // The query of the version requests and the manifest address: "data", the
    // newest launcher version known, and "time".
    QUrlQuery versionQuery() const;
    void followDownloadFolder();
    // Hands over the files still missing or bad, or extracts when none is.
    ErrorCode fetchMissingOrExtract();
    // A GET waited for in a local event loop; empty after any failure, which
    // goes to the local error log.
    QByteArray blockingGet(const QUrl &url);
    void startExtraction();
    void removeDownloadedFiles(const QStringList &files);
    LauncherConfigurator &config() const { return *m_config; }

    LauncherConfigurator *m_config;
    GameStatus m_gameStatus = GameStatus::NotInstalled;
    MultithreadedDownloader *m_downloader = nullptr;
    QQueue<DownloadTask> m_downloadTasks;
    qint64 wholePackSize = 0;
    qint64 unpackSize = 0;
    std::unique_ptr<Net::HttpClient> m_httpClient;
    QPointer<QThread> m_folderRemovalThread;
    FolderRemoval m_folderRemoval;
    QPointer<QProcess> m_gameProcess;
    QList<QPointer<QThread>> m_workers;
    bool m_extractionWaiting = false;
    QPointer<ExtractionJob> m_extraction;
    qint64 m_packageVersion = -1;     // of the package in m_downloadTasks; -1 none
    qint64 m_extractingVersion = -1;  // of the package being unpacked
};

} // namespace Zarvek

Q_DECLARE_METATYPE(Zarvek::GameStatus)
