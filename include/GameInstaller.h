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

    // Launcher-configuration reply.
    QByteArray FetchUrlData(const QUrl &url);
    ErrorCode ParseServerConfig(QByteArray data);

    // Package manifest and download queue.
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
    void RequestGameVersion();
    void RequestLauncherVersion();

    // Starts removing the old game folder before an update; a following
    // extraction waits until the removal has ended. True when one was started.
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
    void downloadFinished(QByteArray data);
    void downloadError(QString msg);
    void extractPackages();
    void gameStarted();
    void gameClosed();
    void modelChanged();
    void extractProgress(int progress);

public slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadManagerStateChanged(AbstractMission::State state);
    void onDownloadFinished();
    void onDownloadError(QString msg);
    void onExtractPackages();
    void onExtractionComplete();
    void onExtractionError(QString msg);
    void onGameStarted();
    void onGameClosed();
    void onGameError(QString msg);

private:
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
