#pragma once

#include "AbstractMission.h"
#include "DownloadTask.h"
#include "GameFolderSwap.h"
#include "GameStatus.h"
#include "InstallRecord.h"
#include "PackageManifest.h"
#include "ResultCodes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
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
    // Stores the status together with other values in one save: a status is
    // never on the disk without the values it speaks of.
    void SetGameStatus(GameStatus status, const QList<QPair<QString, QString>> &with);
    GameStatus StateToGameStatus(AbstractMission::State state) const;

    // Both return the downloader's result; the status follows the downloader's
    // state afterwards, whatever was asked for.
    ErrorCode PauseDownload();
    ErrorCode ReStartDownload();

    QString GetGameInstallDir();
    bool SetGameInstallDir(const QString &dir);

    // Start-up restore of the stored "gameStatus". checkGameVersion runs the
    // window's game version check where the stored value asks for one. An
    // installation cut by a kill is settled first, and an installed game's
    // start removes what is left of its packages.
    void RestoreGameStatus(const std::function<void()> &checkGameVersion);
    // Without the servers' data: Ready when the stored status tells of a whole
    // installed game and its folder is there (a game on the disk needs no
    // server to start); a cut extraction goes on from the packages it
    // verified. True when it restored Ready.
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

    // Whether a removal of a folder beside the game folder (a staging folder
    // left by a cut extraction, a replaced game) runs; an extraction waits
    // for it.
    bool isRemovingGameFolder() const;
    // How such a folder is removed, on the removal's own thread; the default
    // removes it recursively.
    using FolderRemoval = std::function<void(const QString &folder)>;
    void setFolderRemoval(FolderRemoval removal);
    // How the staged game takes the game folder's place (the file system's
    // rename by default).
    void setFolderRename(GameFolderSwap::Rename rename);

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
    void failExtraction(const QString &msg, const QString &notice);
    // The record of the queue: the package that is downloaded and unpacked.
    InstallRecord queueRecord() const;
    // Writes the queue's record when it is not the download folder's one; the
    // files of the earlier record that the new one does not name go.
    void recordQueue();
    // The queue becomes the package of the download folder's record; false
    // when there is no record or a file of it is missing.
    bool takeRecordedQueue();
    // After a kill: finishes an installation whose new game was whole, puts a
    // game moved aside back, and removes the folders no start needs. True
    // when it finished an installation (the status is then Ready).
    bool recoverCutInstall();
    // What is left of the launcher's own downloads once a game is installed:
    // the record's files, the current package list's, the record.
    void removeLeftoverPackages();
    // Once the stored status is on the disk: the replaced game, the package
    // files and the record go.
    void finishInstallation(const InstallRecord &record, const QStringList &folders);
    void removeFolders(const QStringList &folders);
    void waitForCleanup();
    // Ready, with the version and executable digest of the package unpacked, in one save.
    void storeInstalledGame(const InstallRecord &record);
    bool isInstalledStatus(int stored) const;
    GameFolderSwap folders() const;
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
    QPointer<QThread> m_cleanupThread;
    GameFolderSwap::Rename m_folderRename;
    bool m_extractionWaiting = false;
    QPointer<ExtractionJob> m_extraction;
    qint64 m_packageVersion = -1; // of the package in m_downloadTasks; -1 none
    QString m_packageExeMd5;
    InstallRecord m_unpacking; // the package being unpacked
    // What the game folder holds should an extraction fail: the installed game
    // (Ready) or nothing whole (NotInstalled).
    GameStatus m_statusAfterFailure = GameStatus::NotInstalled;
};

} // namespace Zarvek

Q_DECLARE_METATYPE(Zarvek::GameStatus)
