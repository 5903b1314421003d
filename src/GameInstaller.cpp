#include "GameInstaller.h"

#include "BuildSettings.h"
#include "ExtractionJob.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "LauncherLogger.h"
#include "LauncherNotice.h"
#include "MultithreadedDownloader.h"
#include "PiecePlanner.h"
#include "ReportTexts.h"
#include "Utils.h"
#include "platform/ContentAddress.h"
#include "platform/DecimalText.h"
#include "platform/FileOperations.h"
#include "platform/HandOver.h"
#include "platform/http/HttpClient.h"
#include "platform/http/QueryText.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QThread>
#include <QUrlQuery>
#include <QtConcurrent>

namespace Zarvek {

namespace {

qint64 bytesOf(const QQueue<DownloadTask> &tasks)
{
    qint64 bytes = 0;
    for (const DownloadTask &task : tasks)
        bytes += task.size; // checked against overflow while the manifest was read
    return bytes;
}

ErrorCode told(const GameInstaller::Outcome &outcome, ErrorCode result)
{
    if (outcome)
        outcome(result);
    return result;
}

} // namespace

GameInstaller::GameInstaller(LauncherConfigurator *config)
    : QObject(nullptr)
    , m_config(config ? config : &LauncherConfigurator::GetInstance())
{
    qRegisterMetaType<GameStatus>("Zarvek::GameStatus");
    m_downloader = new MultithreadedDownloader(this);
    m_httpClient = std::make_unique<Net::HttpClient>();
    // Checks run one after the other, in the order the player asked for them.
    m_checkPool.setMaxThreadCount(1);
    m_fileDigest = &FileChecks::systemDigest;

    m_downloader->setThreadCount(PiecePlanner::defaultConnections());

    connect(m_downloader, &MultithreadedDownloader::downloadProgress, this, &GameInstaller::onDownloadProgress);
    connect(m_downloader, &AbstractMission::stateChanged, this, &GameInstaller::onDownloadManagerStateChanged);
    connect(m_downloader, &MultithreadedDownloader::downloadFinished, this, &GameInstaller::onDownloadFinished);
    connect(this, &GameInstaller::extractPackages, this, &GameInstaller::onExtractPackages);
    // While the downloader recovers by itself the download goes on for the
    // player: the window says so instead of showing a pause nobody made.
    connect(m_downloader, &MultithreadedDownloader::reconnecting, this, [this](int attempt, int attempts, int delayMs) {
        if (m_gameStatus == GameStatus::DownloadPaused)
            SetGameStatus(GameStatus::Downloading);
        emit downloadReconnecting(attempt, attempts, delayMs);
    });
    connect(m_downloader, &MultithreadedDownloader::recovered, this, &GameInstaller::downloadRecovered);
    // The downloader gave up: nothing goes on by itself until the player asks.
    connect(m_downloader, &MultithreadedDownloader::error, this, [this](MultithreadedDownloader::Error error) {
        m_packageListStale = true;
        // The progress shown counted the file before its digest failed: what
        // stands now is only what was verified, never a finished download.
        if (error == MultithreadedDownloader::Md5MismatchError)
            emit downloadProgress(m_downloader->bytesReceived(), wholePackSize);
        SetGameStatus(GameStatus::DownloadPaused);
        const QString notice = m_downloader->lastErrorNotice();
        // Told once the downloader's own handling has returned: a modal box
        // would run the event loop inside it.
        QMetaObject::invokeMethod(this, [this, notice] { onDownloadError(notice); }, Qt::QueuedConnection);
    });
}

GameInstaller::~GameInstaller()
{
    // A check still reading a large file ends at its next block; nobody waits
    // for its result any more.
    m_stopChecks = true;
    m_checkPool.waitForDone();
    // Folder removals hold their own copies of the paths, but their thread
    // objects must not be destroyed while they run.
    if (m_folderRemovalThread)
        m_folderRemovalThread->wait();
    waitForCleanup();
}

GameStatus GameInstaller::GetGameStatus() const
{
    return m_gameStatus;
}

void GameInstaller::SetGameStatus(GameStatus status)
{
    SetGameStatus(status, {});
}

void GameInstaller::SetGameStatus(GameStatus status, const QList<QPair<QString, QString>> &with)
{
    LauncherConfigurator::Values values = with;
    values.append({kGameStatus, QString::number(toInt(status))});
    config().SetValues(values);
    m_gameStatus = status;
    emit gameStatusChange(status);
}

GameStatus GameInstaller::StateToGameStatus(AbstractMission::State state) const
{
    switch (state) {
    case AbstractMission::Running: return GameStatus::Downloading;
    case AbstractMission::Paused:
    case AbstractMission::Stopped: return GameStatus::DownloadPaused;
    }
    return GameStatus::NotInstalled;
}

GameStatus GameInstaller::downloaderStatus() const
{
    const AbstractMission::State state = m_downloader->state();
    // Recovering by itself, the download has not stopped for the player: the
    // status stays the download's (or the update's, before its first byte).
    if (state != AbstractMission::Running && m_downloader->isRecovering())
        return isDownloading(m_gameStatus) ? m_gameStatus : GameStatus::Downloading;
    return StateToGameStatus(state);
}

ErrorCode GameInstaller::PauseDownload()
{
    qDebug() << "暂停下载";
    // Nothing runs yet while the packages are checked: the check decides.
    if (m_checking)
        return ErrorCode::Failed;
    const ErrorCode result = m_downloader->pause();
    SetGameStatus(downloaderStatus());
    return result;
}

ErrorCode GameInstaller::ReStartDownload(const Outcome &outcome)
{
    qDebug() << "重新开始下载";
    if (m_checking)
        return told(outcome, ErrorCode::Failed);
    // Nothing is loaded in a stopped downloader (it gave up, its last probe
    // failed, or the queue was never handed over): the press starts over from
    // what "temp" holds.
    if (m_downloader->state() == AbstractMission::Stopped)
        return DownloadGame(outcome);
    const ErrorCode result = m_downloader->start();
    SetGameStatus(downloaderStatus());
    return told(outcome, result);
}

QString GameInstaller::GetGameInstallDir()
{
    QString value = config().GetValue(kGameInstallDir);
    if (value.isNull()) {
        value = QDir(config().GetApplicationDir()).absolutePath();
        config().SetValue(kGameInstallDir, value);
    }
    return value;
}

bool GameInstaller::SetGameInstallDir(const QString &dir)
{
    if (!Utils::IsDiskSpaceEnough(unpackSize + wholePackSize, dir))
        return false;
    config().SetValue(kGameInstallDir, dir);
    followDownloadFolder();
    emit modelChanged();
    return true;
}

// The package list may have been read for another install folder (chosen here
// or moved in the settings window): its files are those of today's download
// folder, where the extraction looks for them.
void GameInstaller::followDownloadFolder()
{
    const QDir folder(downloadFolder());
    for (DownloadTask &task : m_downloadTasks)
        task.filePath = folder.filePath(QFileInfo(task.filePath).fileName());
}

bool GameInstaller::isInstalledStatus(int stored) const
{
    switch (static_cast<GameStatus>(stored)) {
    case GameStatus::VersionUnknown:
    case GameStatus::Ready:
    case GameStatus::UpdateAvailable:
    case GameStatus::Playing: return true;
    default: return false;
    }
}

void GameInstaller::RestoreGameStatus(const std::function<void()> &checkGameVersion)
{
    if (recoverCutInstall())
        return;
    const QString stored = config().GetValue(kGameStatus);
    if (stored.isEmpty()) {
        config().SetValue(kGameStatus, QStringLiteral("0"));
        SetGameStatus(GameStatus::NotInstalled);
        return;
    }
    bool ok = false;
    const int value = stored.toInt(&ok);
    if (ok && isInstalledStatus(value) && QFileInfo(gameFolder()).isDir())
        removeLeftoverPackages();
    switch (ok ? value : -1) {
    case 5:
        // The extraction goes on with the package it was unpacking, whatever
        // the servers publish meanwhile (the version check offers that later).
        if (takeRecordedQueue()) {
            SetGameStatus(GameStatus::Extracting);
            fetchMissingOrExtract();
            return;
        }
        Q_FALLTHROUGH();
    case 1:
    case 2:
        SetGameStatus(GameStatus::Downloading);
        ResumeInstall();
        return;
    case 4:
        // Installed with no newer version known: an installed game, unless
        // there is no game folder.
        if (QFileInfo(gameFolder()).isDir()) {
            SetGameStatus(GameStatus::Ready);
            return;
        }
        SetGameStatus(GameStatus::Extracting);
        ResumeInstall();
        return;
    case 7:
        SetGameStatus(GameStatus::Extracting);
        ResumeInstall();
        return;
    case 6:
    case 10:
        SetGameStatus(GameStatus::Ready);
        return;
    case 8:
        // The version check moves only a settled status, and finds nothing to
        // move when the installed version is the newest: start from the game
        // as it lies on the disk.
        SetGameStatus(QFileInfo(gameFolder()).isDir() ? GameStatus::Ready : GameStatus::NotInstalled);
        if (checkGameVersion)
            checkGameVersion();
        return;
    case 9:
        if (checkGameVersion)
            checkGameVersion();
        SetGameStatus(GameStatus::Extracting);
        ResumeInstall();
        return;
    default:
        SetGameStatus(GameStatus::NotInstalled);
        return;
    }
}

bool GameInstaller::RestoreInstalledGame()
{
    if (recoverCutInstall())
        return true;
    bool number = false;
    const int stored = config().GetValue(kGameStatus).toInt(&number);
    // The packages of a cut extraction were verified: no server is needed to
    // unpack them. The game folder holds the game before it, whole, until then.
    if (number && stored == toInt(GameStatus::Extracting) && takeRecordedQueue()) {
        SetGameStatus(GameStatus::Extracting);
        fetchMissingOrExtract();
        return false;
    }
    if (!number || !QFileInfo(gameFolder()).isDir())
        return false;
    if (isInstalledStatus(stored)) {
        removeLeftoverPackages();
    } else if (stored == toInt(GameStatus::Downloading) || stored == toInt(GameStatus::DownloadPaused)
               || stored == toInt(GameStatus::Updating) || stored == toInt(GameStatus::Extracting)) {
        // An update's download or extraction: the installed game gives way
        // only once the update is unpacked whole, so it is still whole.
        if (config().GetValue(kCurrentGameVersion).isEmpty())
            return false;
    } else {
        // Nothing installed: no whole game to offer.
        return false;
    }
    SetGameStatus(GameStatus::Ready);
    return true;
}

GameFolderSwap GameInstaller::folders() const
{
    return GameFolderSwap(config().GetValue(kGameInstallDir), m_folderRename);
}

bool GameInstaller::recoverCutInstall()
{
    const QString temp = downloadFolder();
    QString problem;
    InstallRecord record = InstallRecord::load(temp, &problem);
    if (!problem.isEmpty())
        qWarning().noquote() << "install record not read:" << problem;
    GameFolderSwap swap = folders();
    if (record.isValid() && record.stage == InstallRecord::Stage::Swap) {
        // The new game was whole before its first rename: it takes its place,
        // and the stored status and version follow it.
        if (swap.finishCommit()) {
            qDebug() << "finishing the installation of version" << record.version;
            storeInstalledGame(record);
            finishInstallation(record, swap.leftovers());
            return true;
        }
        // It cannot take its place: the game it was to replace stays, and the
        // packages are unpacked again.
        swap.putBackOld();
        record.stage = InstallRecord::Stage::Download;
        record.save(temp);
    }
    swap.putBackOld();
    removeFolders(swap.leftovers());
    return false;
}

bool GameInstaller::takeRecordedQueue()
{
    const QString temp = downloadFolder();
    const InstallRecord record = InstallRecord::load(temp);
    if (!record.isValid())
        return false;
    const QQueue<DownloadTask> tasks = record.tasks(temp);
    for (const DownloadTask &task : tasks) {
        const QFileInfo file(task.filePath);
        if (!file.isFile() || file.size() != task.size)
            return false;
    }
    m_downloadTasks = tasks;
    m_packageVersion = record.version;
    m_packageExeMd5 = record.exeMd5;
    unpackSize = record.unpackSize;
    wholePackSize = bytesOf(tasks);
    return true;
}

void GameInstaller::storeInstalledGame(const InstallRecord &record)
{
    // The version and the executable's digest are those of the package
    // unpacked, whatever the servers announce meanwhile; Ready is never on the
    // disk without them.
    QList<QPair<QString, QString>> values{{kCurrentGameVersion, QString::number(record.version)}};
    if (!record.exeMd5.isEmpty())
        values.append({kGameExeMd5, record.exeMd5});
    SetGameStatus(GameStatus::Ready, values);
    config().stepLogger().setGameVersion(static_cast<quint64>(record.version));
}

InstallRecord GameInstaller::queueRecord() const
{
    return InstallRecord::fromTasks(m_packageVersion, unpackSize, m_packageExeMd5, m_downloadTasks);
}

void GameInstaller::recordQueue()
{
    followDownloadFolder();
    const InstallRecord wanted = queueRecord();
    if (!wanted.isValid())
        return;
    waitForCleanup();
    const QString temp = downloadFolder();
    const InstallRecord stored = InstallRecord::load(temp);
    if (stored.stage == InstallRecord::Stage::Download && stored.samePackage(wanted))
        return;
    if (!wanted.save(temp)) {
        qWarning().noquote() << "cannot write the install record in" << temp;
        return;
    }
    // Volumes of an earlier package that this one does not name would stay
    // for good: nothing names them any more.
    QStringList dropped;
    const QStringList names = wanted.fileNames();
    for (const QString &name : stored.fileNames()) {
        if (!names.contains(name))
            dropped.append(QDir(temp).filePath(name));
    }
    if (dropped.isEmpty())
        return;
    QThread *worker = QThread::create([dropped] {
        for (const QString &file : dropped)
            QFile::remove(file);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_cleanupThread = worker;
    worker->start();
}

void GameInstaller::removeLeftoverPackages()
{
    followDownloadFolder();
    const QString temp = downloadFolder();
    if (!QFileInfo(temp).isDir())
        return;
    // An update's download that is begun is no leftover: it goes on from its
    // verified packages at the player's next press.
    const InstallRecord record = InstallRecord::load(temp);
    if (record.isValid() && record.stage == InstallRecord::Stage::Download
        && record.version > config().GetValue(kCurrentGameVersion).toLongLong())
        return;
    // Only the launcher's own files go: the player may have chosen a folder
    // whose "temp" holds files of their own.
    QStringList files;
    for (const QString &name : record.fileNames())
        files.append(QDir(temp).filePath(name));
    for (const DownloadTask &task : qAsConst(m_downloadTasks))
        files.append(task.filePath);
    files += Platform::saveLeftovers(InstallRecord::pathIn(temp));
    // The record goes last: while it is there, it names what is left.
    files.append(InstallRecord::pathIn(temp));
    files.removeDuplicates();
    waitForCleanup();
    QThread *worker = QThread::create([files, temp] {
        for (const QString &file : files)
            QFile::remove(file);
        QDir().rmdir(temp); // only when nothing else is left in it
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_cleanupThread = worker;
    worker->start();
}

void GameInstaller::finishInstallation(const InstallRecord &record, const QStringList &folders)
{
    const QString temp = downloadFolder();
    QStringList files;
    for (const QString &name : record.fileNames())
        files.append(QDir(temp).filePath(name));
    files += Platform::saveLeftovers(InstallRecord::pathIn(temp));
    const FolderRemoval remove = m_folderRemoval ? m_folderRemoval : [](const QString &path) {
        QDir(path).removeRecursively();
    };
    LauncherConfigurator *store = m_config;
    waitForCleanup();
    QThread *worker = QThread::create([store, remove, folders, files, temp] {
        // The record says which game the game folder holds until the stored
        // status says so: it goes only once that save is on the disk.
        store->WaitForSaves();
        for (const QString &folder : folders)
            remove(folder);
        for (const QString &file : files)
            QFile::remove(file);
        InstallRecord::remove(temp);
        QDir().rmdir(temp); // only when nothing else is left in it
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_cleanupThread = worker;
    worker->start();
}

void GameInstaller::waitForCleanup()
{
    if (m_cleanupThread)
        m_cleanupThread->wait();
}

// ---- launcher-configuration reply

QByteArray GameInstaller::FetchUrlData(const QUrl &url)
{
    config().logStep(LaunchStep::FetchServerData, url.toString());
    return blockingGet(url);
}

QByteArray GameInstaller::blockingGet(const QUrl &url, bool *answered)
{
    // Through the client kit, which requests only http and https addresses (a
    // server's address must never read a local file) and bounds the body.
    QByteArray body;
    if (answered)
        *answered = false;
    m_httpClient->get(url.toString(QUrl::FullyEncoded))
        .timeout(BuildSettings::kDownloadRequestTimeoutSeconds)
        .block()
        .onSuccess([&body, answered](const QByteArray &reply) {
            body = reply;
            if (answered)
                *answered = true;
        })
        .onFailed([](const QString &error) {
            LauncherLogger::error(ErrorCode::NetworkError, QString::fromLatin1(ReportText::kUrlError), error);
        })
        .exec();
    return body;
}

ErrorCode GameInstaller::ParseServerConfig(QByteArray data)
{
    config().logStep(LaunchStep::ParseServerConfig, QString());
    ServerAddresses addresses;
    if (!PackageManifest::readServerConfig(data, &addresses)) {
        config().logErrorStep(LaunchStep::ParseServerConfig, ErrorCode::EmptyData,
                              QString::fromLatin1(ReportText::kPhpJsonNullOrEmpty), QString::fromUtf8(data), QString());
        return ErrorCode::EmptyData;
    }
    config().SetValue(kLauncherCdnUrl, addresses.launcherCdnUrl);
    config().SetValue(kGameCdnUrl, addresses.gameCdnUrl);
    config().SetValue(kBackgroundUrl, addresses.backgroundUrl);
    config().SetValue(kUserAgreementUrl, addresses.userAgreementUrl);
    config().SetValue(kPrivacyPolicyUrl, addresses.privacyPolicyUrl);
    config().logStep(LaunchStep::ServerConfigLoaded, QString());

    const ErrorCode loaded = LoadPackageInfo(GetGameJsonUrlFromSource());
    if (loaded != ErrorCode::Success)
        return loaded;
    emit modelChanged();
    return ErrorCode::Success;
}

// ---- package manifest and download queue

QUrl GameInstaller::GetGameJsonUrlFromSource() const
{
    QUrl url = Platform::contentAddress(config().GetValue(kGameCdnUrl), QStringLiteral("Package.json"));
    qDebug().noquote() << "gameJsonUrl : " + url.toString();
    url.setQuery(versionQuery());
    return url;
}

QUrlQuery GameInstaller::versionQuery() const
{
    QUrlQuery query;
    Net::addQueryItem(query, QStringLiteral("data"), config().GetValue(kNewLauncherVersion));
    Net::addQueryItem(query, QStringLiteral("time"),
                      QString::number(static_cast<quint32>(QDateTime::currentDateTimeUtc().toSecsSinceEpoch())));
    return query;
}

ErrorCode GameInstaller::ParsePackageJson(const QByteArray &data, GamePackage &package, QQueue<DownloadTask> &tasks)
{
    config().logStep(LaunchStep::ParsePackageJson, QString());
    const QString problem = PackageManifest::readLatestPackage(data, config().GetValue(kGameCdnUrl), downloadFolder(),
                                                               &package, &tasks);
    m_packageListProblem = problem;
    if (!problem.isEmpty()) {
        config().logErrorStep(LaunchStep::ParsePackageJson, ErrorCode::EmptyData,
                              QString::fromLatin1(ReportText::kParsePackageJsonError), problem, QString());
        return ErrorCode::EmptyData;
    }
    config().SetValue(kNewGameVersion, QString::number(package.gameVersion));
    // The executable's digest is stored with the version it belongs to, once
    // that package is installed: the installed game is found by it until then.
    config().logStep(LaunchStep::PackageJsonParsed, QString());
    return ErrorCode::Success;
}

ErrorCode GameInstaller::LoadPackageInfo(const QUrl &url)
{
    bool answered = false;
    const QByteArray body = blockingGet(url, &answered);
    m_downloadTasks.clear();
    GamePackage package;
    const ErrorCode result = ParsePackageJson(body, package, m_downloadTasks);
    if (result != ErrorCode::Success) {
        m_packageList = answered ? PackageList::Unusable : PackageList::Unreachable;
        config().logErrorStep(LaunchStep::FetchServerData, ErrorCode::Failed,
                              QString::fromLatin1(ReportText::kCannotGetPackageJson),
                              QString::fromLatin1(ReportText::kPackageJsonDetailUrl) + url.toString()
                                  + QString::fromLatin1(ReportText::kPackageJsonDetailData)
                                  + PackageManifest::documentSummary(body, m_packageListProblem),
                              QString());
        return result;
    }
    m_packageList = PackageList::Read;
    m_packageListStale = false;
    unpackSize = package.unpackSize;
    m_packageVersion = package.gameVersion;
    m_packageExeMd5 = package.startupExeMd5;
    wholePackSize = bytesOf(m_downloadTasks);
    return ErrorCode::Success;
}

QString GameInstaller::packageListNotice() const
{
    const bool unusable = m_packageList == PackageList::Unusable
                          || (m_packageList == PackageList::Read && m_downloadTasks.isEmpty());
    return unusable ? LauncherNotice::packageListBroken() : LauncherNotice::serversUnreachable();
}

ErrorCode GameInstaller::DownloadGame(QQueue<DownloadTask> &tasks)
{
    QQueue<DownloadTask> queue = tasks.isEmpty() ? m_downloadTasks : tasks;
    ErrorCode result = ErrorCode::Success;
    if (queue.isEmpty()) {
        result = ErrorCode::EmptyData;
    } else if (m_downloader->state() != AbstractMission::Stopped) {
        // A busy downloader would resume its own file and drop the new queue's first task.
        result = ErrorCode::Failed;
    } else if (roomFor(queue)) {
        const qint64 verified = qMax<qint64>(0, wholePackSize - bytesOf(queue));
        recordQueue();
        emit downloadStarted(verified, wholePackSize);
        result = m_downloader->downloadTasks(queue, verified, wholePackSize);
        if (result == ErrorCode::Success && m_downloader->state() != AbstractMission::Running
            && !m_downloader->isRecovering())
            result = ErrorCode::LoadTaskFailed; // the first file's probe failed for good: nothing runs
    } else {
        result = ErrorCode::StoreFull;
    }
    SetGameStatus(downloaderStatus());
    return result;
}

ErrorCode GameInstaller::DownloadGame(const Outcome &outcome)
{
    if (m_checking)
        return told(outcome, ErrorCode::Failed);
    if (m_packageListStale) {
        // The read waits in a local event loop, where a second press must not
        // start what this one is about to.
        setChecking(true);
        const ErrorCode read = LoadPackageInfo(GetGameJsonUrlFromSource());
        setChecking(false);
        if (read != ErrorCode::Success) {
            SetGameStatus(downloaderStatus());
            return told(outcome, ErrorCode::ServerDataFailed);
        }
    }
    followDownloadFolder();
    // Packages left by an earlier run (an extraction that failed, a download
    // that stopped) are verified and kept: only what is missing or damaged is
    // fetched again, and when nothing is, the extraction follows at once.
    if (QFileInfo::exists(downloadFolder()))
        return fetchMissingOrExtract(outcome);
    return told(outcome, DownloadGame(m_downloadTasks));
}

ErrorCode GameInstaller::ResumeInstall()
{
    followDownloadFolder();
    if (!QFileInfo::exists(downloadFolder())) {
        SetGameStatus(GameStatus::NotInstalled);
        return ErrorCode::Success;
    }
    return fetchMissingOrExtract();
}

ErrorCode GameInstaller::fetchMissingOrExtract(const Outcome &outcome)
{
    if (m_checking)
        return told(outcome, ErrorCode::Failed);
    if (m_downloadTasks.isEmpty()) {
        // No manifest was loaded: there is nothing to extract or fetch.
        SetGameStatus(downloaderStatus());
        return told(outcome, ErrorCode::EmptyData);
    }
    // A busy downloader writes into the files the check would read.
    if (m_downloader->state() != AbstractMission::Stopped) {
        SetGameStatus(downloaderStatus());
        return told(outcome, ErrorCode::Failed);
    }
    // The downloader may still owe the digest of its last file (a resume
    // pressed while it was being completed): dropped, as the check reads that
    // file itself, so that result cannot ask for the extraction a second time.
    m_downloader->stop();
    // Reading every package of a large game takes seconds: off the GUI thread.
    const QQueue<DownloadTask> tasks = m_downloadTasks;
    const FileDigest digest = m_fileDigest;
    const std::atomic<bool> *stop = &m_stopChecks;
    runCheck<QQueue<DownloadTask>>(
        [tasks, digest, stop] { return FileChecks::packagesToFetch(tasks, digest, *stop); },
        [this, outcome](const QQueue<DownloadTask> &toFetch) { afterPackageCheck(toFetch, outcome); });
    return ErrorCode::Success;
}

void GameInstaller::afterPackageCheck(QQueue<DownloadTask> toFetch, const Outcome &outcome)
{
    if (!toFetch.isEmpty()) {
        told(outcome, DownloadGame(toFetch));
        return;
    }
    // Every package is verified: only the unpacked game is still to come.
    if (!roomFor(toFetch)) {
        SetGameStatus(downloaderStatus());
        told(outcome, ErrorCode::StoreFull);
        return;
    }
    // From the event loop, once the caller is done.
    QMetaObject::invokeMethod(this, &GameInstaller::extractPackages, Qt::QueuedConnection);
    told(outcome, ErrorCode::Success);
}

// What is still to come: the packages not verified in "temp" and the unpacked
// game. An update unpacks beside the installed game, which frees nothing before
// the extraction has ended, so it counts for nothing here.
bool GameInstaller::roomFor(const QQueue<DownloadTask> &toFetch)
{
    if (Utils::IsDiskSpaceEnough(unpackSize + bytesOf(toFetch), config().GetValue(kGameInstallDir)))
        return true;
    const QString text = QString::fromLatin1(ReportText::kStoreFullDetail)
                             .arg(QString::number(unpackSize), QString::number(wholePackSize));
    qDebug().noquote() << text;
    config().logErrorStep(LaunchStep::DownloadGame, ErrorCode::StoreFull, QString::fromLatin1(ReportText::kStoreFull),
                          text, QString());
    // Whatever asked (the start-up, a resume, a press), the player learns why
    // nothing runs; told from the event loop, as the caller still settles the status.
    QMetaObject::invokeMethod(
        this, [] { LauncherNotice::tell(LauncherNotice::noRoomForInstall()); }, Qt::QueuedConnection);
    return false;
}

bool GameInstaller::IsDiskSpaceEnough()
{
    followDownloadFolder();
    QQueue<DownloadTask> notThere;
    for (const DownloadTask &task : qAsConst(m_downloadTasks)) {
        const QFileInfo file(task.filePath);
        if (!file.isFile() || file.size() != task.size)
            notThere.enqueue(task);
    }
    return Utils::IsDiskSpaceEnough(unpackSize + bytesOf(notThere), config().GetValue(kGameInstallDir));
}

void GameInstaller::setFileDigest(FileDigest digest)
{
    m_fileDigest = std::move(digest);
}

void GameInstaller::setChecking(bool running)
{
    if (m_checking == running)
        return;
    m_checking = running;
    emit checkRunning(running);
}

template <typename Result>
void GameInstaller::runCheck(std::function<Result()> work, std::function<void(const Result &)> done)
{
    setChecking(true);
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done] {
        watcher->deleteLater();
        const Result result = watcher->result();
        setChecking(false);
        done(result);
    });
    watcher->setFuture(QtConcurrent::run(&m_checkPool, std::move(work)));
}

// ---- version documents

bool GameInstaller::RequestGameVersion()
{
    const QUrl url = GetGameJsonUrlFromSource();
    bool read = false;
    m_httpClient->get(url.toString())
        .timeout(BuildSettings::kVersionRequestTimeoutSeconds)
        .block()
        .onSuccess([this, &read](const QByteArray &body) {
            qint64 newest = 0;
            const QString problem = PackageManifest::readNewestGameVersion(body, &newest);
            if (!problem.isEmpty()) {
                config().logErrorStep(LaunchStep::ParsePackageJson, ErrorCode::EmptyData,
                                      QString::fromLatin1(ReportText::kParsePackageJsonError), problem, QString());
                return;
            }
            config().SetValue(kNewGameVersion, QString::number(newest));
            read = true;
        })
        .onFailed([this, url](const QString &error) {
            config().logErrorStep(LaunchStep::RequestGameVersion, ErrorCode::NetworkError,
                                  QString::fromLatin1(ReportText::kGameVersionNetworkError).arg(url.toString()),
                                  error, QString());
        })
        .exec();
    return read;
}

void GameInstaller::RequestLauncherVersion()
{
    QUrl url = Platform::launcherVersionDocumentAddress(config().GetValue(kLauncherCdnUrl));
    url.setQuery(versionQuery());

    m_httpClient->get(url.toString())
        .timeout(BuildSettings::kVersionRequestTimeoutSeconds)
        .block()
        .onSuccess([this, url](const QByteArray &body) {
            const QString version = PackageManifest::readLauncherVersion(body);
            // Only an unsigned decimal number compares with the installed version.
            if (!Platform::readUnsignedDecimal(version)) {
                config().logErrorStep(LaunchStep::RequestLauncherVersion, ErrorCode::EmptyData,
                                      QString::fromLatin1(ReportText::kCdnVersionJsonEmpty),
                                      version.isEmpty() ? QString() : QStringLiteral("packageVersion : ") + version,
                                      url.toString());
                return;
            }
            config().SetValue(kNewLauncherVersion, version);
        })
        .onFailed([this](const QString &error) {
            config().logErrorStep(LaunchStep::RequestLauncherVersion, ErrorCode::NetworkError,
                                  QString::fromLatin1(ReportText::kLauncherVersionNetworkError), error, QString());
        })
        .exec();
}

// ---- extraction

QString GameInstaller::gameFolder()
{
    return QDir(config().GetValue(kGameInstallDir)).absoluteFilePath(kGameDirName);
}

QString GameInstaller::downloadFolder()
{
    return QDir(config().GetValue(kGameInstallDir)).absoluteFilePath(kDownloadDirName);
}

QString GameInstaller::unpackerPath()
{
    return config().GetLauncherDir() + QLatin1Char('/') + Platform::HandOver::unpackerProgram();
}

void GameInstaller::removeFolders(const QStringList &folders)
{
    if (folders.isEmpty() || isRemovingGameFolder())
        return;
    const FolderRemoval remove = m_folderRemoval ? m_folderRemoval : [](const QString &path) {
        QDir(path).removeRecursively();
    };
    QThread *worker = QThread::create([folders, remove] {
        for (const QString &folder : folders)
            remove(folder);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this] {
        if (!m_extractionWaiting)
            return;
        m_extractionWaiting = false;
        // Unpacking over what is left of another package would mix the two.
        const QString staging = this->folders().stagingFolder();
        if (QFileInfo::exists(staging)) {
            failExtraction(QStringLiteral("cannot remove the staging folder ") + staging,
                           LauncherNotice::extractionFailed());
            return;
        }
        startExtraction();
    });
    m_folderRemovalThread = worker;
    worker->start();
}

bool GameInstaller::isRemovingGameFolder() const
{
    return m_folderRemovalThread && !m_folderRemovalThread->isFinished();
}

void GameInstaller::setFolderRemoval(FolderRemoval removal)
{
    m_folderRemoval = std::move(removal);
}

void GameInstaller::setFolderRename(GameFolderSwap::Rename rename)
{
    m_folderRename = std::move(rename);
}

void GameInstaller::onExtractPackages()
{
    // One extraction at a time: two 7-Zip runs writing into one folder would
    // leave a mix of both.
    if (m_extraction || m_extractionWaiting)
        return;
    // Recorded before the status, so a stored extraction always finds what it unpacks.
    recordQueue();
    config().logStep(LaunchStep::ExtractPackages, QString());
    SetGameStatus(GameStatus::Extracting);
    m_unpacking = queueRecord();
    // The installed game stays in its folder, whole and startable, until the
    // new one is unpacked whole beside it; should the extraction fail, it is
    // what the player has.
    GameFolderSwap swap = folders();
    swap.putBackOld();
    m_statusAfterFailure = QFileInfo(swap.gameFolder()).isDir() && !config().GetValue(kCurrentGameVersion).isEmpty()
                               ? GameStatus::Ready
                               : GameStatus::NotInstalled;
    // Unpacking into a folder that is still being removed would lose files.
    removeFolders(swap.leftovers());
    if (isRemovingGameFolder()) {
        m_extractionWaiting = true;
        return;
    }
    startExtraction();
}

void GameInstaller::startExtraction()
{
    const QString output = folders().stagingFolder();
    QDir().mkpath(output);

    QString packagePath;
    QString packagesInfo;
    for (const DownloadTask &task : qAsConst(m_downloadTasks)) {
        if (task.unpackType != QLatin1String("None")) {
            packagePath = task.filePath;
            packagesInfo = QStringLiteral("Package: %1, MD5: %2\n").arg(task.url, task.md5);
            break;
        }
    }

    const QString unpacker = unpackerPath();
    if (!QFileInfo::exists(unpacker)) {
        config().logErrorStep(LaunchStep::ExtractPackages, ErrorCode::UnpackerNotFound,
                              QString::fromLatin1(ReportText::kUnpackExeNotFound), unpacker, QString());
        LauncherNotice::tell(LauncherNotice::launcherIncomplete());
        return;
    }

    auto *job = new ExtractionJob(unpacker, packagePath, QDir(output).absolutePath(), packagesInfo, this);
    m_extraction = job;
    connect(job, &ExtractionJob::progress, this, &GameInstaller::extractProgress);
    connect(job, &ExtractionJob::complete, this, &GameInstaller::onExtractionComplete);
    connect(job, &ExtractionJob::failed, this, [this](const QString &text, ExtractionJob::Cause cause) {
        if (cause == ExtractionJob::Cause::NoSpace)
            failExtraction(text, LauncherNotice::noRoomToExtract());
        else
            onExtractionError(text);
    });
    job->start();
}

void GameInstaller::onExtractionComplete()
{
    m_extraction = nullptr; // the job deletes itself later; the next may start now
    GameFolderSwap swap = folders();

    // The copy in the game folder tells the game of the launcher's settings,
    // as they were before this version was applied.
    const QString configPath = config().GetConfigurePath();
    if (QFileInfo::exists(configPath)) {
        QFile file(configPath);
        const bool opened = file.open(QIODevice::ReadWrite);
        file.close();
        const LauncherConfigurator::Values ready{{kGameStatus, QString::number(toInt(GameStatus::Ready))}};
        if (!opened || !config().SaveTo(QDir(swap.stagingFolder()).filePath(kConfigureFileName), ready)) {
            config().logErrorStep(LaunchStep::ExtractPackages, ErrorCode::CopyFailed,
                                  QString::fromLatin1(ReportText::kConfigureCopyFailed) + configPath, QString(),
                                  QString());
        }
    }

    // From here on a start finishes what is begun, even when cut between the
    // renames: the record says the staging folder is whole.
    InstallRecord record = m_unpacking;
    record.stage = InstallRecord::Stage::Swap;
    if (!record.isValid() || !record.save(downloadFolder()) || !swap.commit()) {
        record.stage = InstallRecord::Stage::Download;
        if (record.isValid())
            record.save(downloadFolder());
        failExtraction(QStringLiteral("the unpacked game cannot take the place of ") + swap.gameFolder(),
                       LauncherNotice::extractionFailed());
        return;
    }
    storeInstalledGame(record);
    finishInstallation(record, swap.leftovers());
    config().logStep(LaunchStep::ExtractionFinished, QString());
}

void GameInstaller::onExtractionError(QString msg)
{
    failExtraction(msg, LauncherNotice::extractionFailed());
}

void GameInstaller::failExtraction(const QString &msg, const QString &notice)
{
    m_extraction = nullptr;
    // Verified packages that do not unpack are a publisher's mistake it may
    // mend: the next press reads the package list again.
    m_packageListStale = true;
    config().logErrorStep(LaunchStep::ExtractionFinished, ErrorCode::ExtractFailed, msg, QString(), QString());
    LauncherNotice::tell(notice);
    // What was unpacked is no game; the packages stay for another try.
    const QString staging = folders().stagingFolder();
    if (QFileInfo::exists(staging))
        removeFolders({staging});
    SetGameStatus(m_statusAfterFailure);
}

// ---- download signals

void GameInstaller::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit downloadProgress(bytesReceived, bytesTotal);
}

void GameInstaller::onDownloadManagerStateChanged(AbstractMission::State state)
{
    if (state == AbstractMission::Running || m_downloader->isRecovering()) {
        SetGameStatus(downloaderStatus());
        return;
    }
    // The player's pause and the downloader's giving up set the paused status
    // themselves. The downloader also stops between two files of a queue and
    // while the last file's digest completes: nobody paused, and the download
    // shows as going on. Only a stop that outlasts this turn, with no file
    // queued and bytes still missing, shows as a pause.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool stoppedShort = m_downloader->pendingTasks().isEmpty()
                                      && m_downloader->bytesReceived() < m_downloader->bytesTotal();
            if (isDownloading(m_gameStatus) && stoppedShort && m_downloader->state() != AbstractMission::Running
                && !m_downloader->isRecovering())
                SetGameStatus(GameStatus::DownloadPaused);
        },
        Qt::QueuedConnection);
}

void GameInstaller::onDownloadFinished()
{
    emit extractPackages();
}

// msg: what the player is told about the failure, translated; empty when
// nothing more is known than that the download failed.
void GameInstaller::onDownloadError(QString msg)
{
    LauncherNotice::tell(msg.isEmpty() ? LauncherNotice::downloadFailed() : msg);
}

// ---- game start and game process

void GameInstaller::StartGame()
{
    if (m_checking)
        return;
    QString folder = gameFolder();
    if (!QFileInfo(folder).isDir())
        folder = QDir(config().GetValue(kGameInstallDir)).absolutePath();
    const QString expected = config().GetValue(kGameExeMd5);
    // Each candidate is read whole for its digest: off the GUI thread.
    const FileDigest digest = m_fileDigest;
    const std::atomic<bool> *stop = &m_stopChecks;
    runCheck<QString>(
        [folder, expected, digest, stop] { return FileChecks::findGameProgram(folder, expected, digest, *stop); },
        [this, folder](const QString &program) { startGameProgram(program, folder); });
}

void GameInstaller::startGameProgram(const QString &executable, const QString &folder)
{
    if (executable.isEmpty()) {
        config().logErrorStep(LaunchStep::StartGame, ErrorCode::GameExeNotFound, QString::fromLatin1(ReportText::kGameExeNotFound),
                              QString(), QString());
        LauncherNotice::tell(LauncherNotice::gameIncomplete());
        SetGameStatus(GameStatus::NotInstalled);
        return;
    }

    auto *process = new QProcess(this);
    m_gameProcess = process;
    connect(process, &QProcess::started, this, [this] {
        SetGameStatus(GameStatus::Playing);
        emit gameStarted();
    });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                process->deleteLater();
                if (status == QProcess::NormalExit && exitCode == 0)
                    onGameClosed();
                else
                    onGameError(process->errorString());
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A game that never starts never finishes: report it and free the process here.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        onGameError(process->errorString());
    });
    // Nobody reads the game's output; keeping it would grow without bound.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setWorkingDirectory(QDir(folder).absolutePath());
    process->start(executable, {QStringLiteral("-single-instance")}, QIODevice::ReadWrite);
    config().logStep(LaunchStep::StartGame, QString());
}

void GameInstaller::ReleaseGame()
{
    if (!m_gameProcess)
        return;
    // Destroying a QProcess ends its program: the object is let go instead.
    m_gameProcess->disconnect(this);
    m_gameProcess->setParent(nullptr);
    m_gameProcess = nullptr;
}

void GameInstaller::onGameClosed()
{
    SetGameStatus(GameStatus::Ready);
    emit gameClosed();
}

void GameInstaller::onGameError(QString msg)
{
    SetGameStatus(GameStatus::Ready);
    config().logErrorStep(LaunchStep::StartGame, ErrorCode::OpenFailed, msg, QString(), QString());
}

// ---- Kept for the class's named interface: no caller in this system

QList<GamePackage> GameInstaller::ParseFullPackageList(const QByteArray &data, QString *problem)
{
    return PackageManifest::readPackages(data, problem);
}

GamePackage GameInstaller::SelectLatestPackage(const QList<GamePackage> &list)
{
    return PackageManifest::latestPackage(list);
}

QQueue<DownloadTask> GameInstaller::BuildDownloadTasks(const GamePackage &package, QString *problem)
{
    return PackageManifest::downloadTasks(package, config().GetValue(kGameCdnUrl), downloadFolder(), problem);
}

ErrorCode GameInstaller::DownloadGame()
{
    return DownloadGame(Outcome());
}

void GameInstaller::onGameStarted()
{
    config().logStep(LaunchStep::StartGame, QString());
}

} // namespace Zarvek
