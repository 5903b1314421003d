#pragma once

#include "AbstractMission.h"
#include "DownloadTask.h"
#include "FileChecks.h"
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
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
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

    // What a press that starts or resumes the download comes to: the result of
    // handing the packages still missing to the downloader, or of turning to
    // the extraction when none is. Called once, at once when that is known at
    // once, otherwise once the packages in "temp" are checked.
    using Outcome = std::function<void(ErrorCode)>;

    // Both return the downloader's result; the status follows the downloader's
    // state afterwards, whatever was asked for. A restart of a stopped
    // downloader checks the packages first: its result is then Success until
    // outcome tells.
    ErrorCode PauseDownload();
    ErrorCode ReStartDownload(const Outcome &outcome = {});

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
    ErrorCode ParsePackageJson(const QByteArray &data, GamePackage &package, QQueue<DownloadTask> &tasks);
    ErrorCode LoadPackageInfo(const QUrl &url);
    ErrorCode DownloadGame(QQueue<DownloadTask> &tasks);
    // The player's press: reads the package list again when the last download
    // gave up, then checks what "temp" holds and fetches the rest (or extracts).
    ErrorCode DownloadGame(const Outcome &outcome);
    ErrorCode ResumeInstall();
    // Whether the install folder's volume may hold what is still to come. Asked
    // before a press goes on, when nothing is read yet: packages already in
    // "temp" at their listed size count as there. The check that decides
    // follows once they are verified.
    bool IsDiskSpaceEnough();

    // True while the packages in "temp" or the game's program are being
    // checked, or the package list read again: a press that would race the
    // check is not taken (the window offers none).
    bool isChecking() const { return m_checking; }
    // How a file's digest is read, on the check's own thread; the default is
    // FileChecks::systemDigest.
    void setFileDigest(FileDigest digest);
    // What the player is told when the package list is of no use: the network
    // text when it could not be fetched, the broken-list text when its content
    // was refused (or it names no file).
    QString packageListNotice() const;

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
    // A check of files (see isChecking) starts or ends.
    void checkRunning(bool running);

public slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadManagerStateChanged(AbstractMission::State state);
    void onDownloadFinished();
    void onDownloadError(QString msg);
    void onExtractPackages();
    void onExtractionComplete();
    void onExtractionError(QString msg);
    void onGameClosed();
    void onGameError(QString msg);

    // ---- Kept for the class's named interface: no caller in this system,
    // the signals never emitted (the controller's receivers do nothing), the
    // slot connected to nothing. The manifest is read whole by
    // ParsePackageJson; the press is DownloadGame(outcome).
public:
    QList<GamePackage> ParseFullPackageList(const QByteArray &data, QString *problem = nullptr);
    GamePackage SelectLatestPackage(const QList<GamePackage> &list);
    QQueue<DownloadTask> BuildDownloadTasks(const GamePackage &package, QString *problem = nullptr);
    ErrorCode DownloadGame();
signals:
    void downloadFinished(QByteArray data);
    void downloadError(QString msg);
public slots:
    void onGameStarted();

private:
    // The status the downloader's state means for the player.
    GameStatus downloaderStatus() const;
    // The query of the version requests and the manifest address: "data", the
    // newest launcher version known, and "time".
    QUrlQuery versionQuery() const;
    void followDownloadFolder();
    // Checks the packages in "temp" off the GUI thread, then hands over the
    // files still missing or bad, or extracts when none is.
    ErrorCode fetchMissingOrExtract(const Outcome &outcome = {});
    void afterPackageCheck(QQueue<DownloadTask> toFetch, const Outcome &outcome);
    // Whether the volume holds what is still to come: the packages to fetch and
    // the unpacked game; when not, the player and the step log are told.
    bool roomFor(const QQueue<DownloadTask> &toFetch);
    void startGameProgram(const QString &program, const QString &folder);
    // Runs work on the check thread and done with its result on this one.
    template <typename Result>
    void runCheck(std::function<Result()> work, std::function<void(const Result &)> done);
    void setChecking(bool running);
    // A GET waited for in a local event loop; empty after any failure, which
    // goes to the local error log and leaves answered false.
    QByteArray blockingGet(const QUrl &url, bool *answered = nullptr);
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

    // How the last read of the package list went.
    enum class PackageList { NotRead, Read, Unreachable, Unusable };
    PackageList m_packageList = PackageList::NotRead;
    QString m_packageListProblem; // why the last list read was refused
    // The download gave up since the list was read: the publisher may have
    // mended or republished it, so the next press reads it again.
    bool m_packageListStale = false;

    // File checks: one at a time, on a thread of their own.
    QThreadPool m_checkPool;
    std::atomic<bool> m_stopChecks{false};
    FileDigest m_fileDigest;
    bool m_checking = false;
    QString m_packageExeMd5;
    InstallRecord m_unpacking; // the package being unpacked
    // What the game folder holds should an extraction fail: the installed game
    // (Ready) or nothing whole (NotInstalled).
    GameStatus m_statusAfterFailure = GameStatus::NotInstalled;
};

} // namespace Zarvek

Q_DECLARE_METATYPE(Zarvek::GameStatus)
