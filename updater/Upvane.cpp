#include "Upvane.h"

#include "BuildSettings.h"
#include "ReleaseLocation.h"
#include "TreeCopier.h"
#include "VersionDocument.h"

#include "platform/FileDigest.h"
#include "platform/FileOperations.h"
#include "platform/HandOver.h"
#include "platform/Paths.h"
#include "platform/http/HttpRequest.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {

const int kVersionRetries = 3;
const int kPackageRetries = 2;

const QString kFailedUpdateArgument = QString::fromLatin1(Platform::HandOver::kFailedUpdateArgument);

// The launcher that started the updater ends at once; a launcher that still
// holds the folder after this long was started by the player meanwhile.
const int kInstanceWaitMs = 20000;

// A not yet existing folder to unpack into, inside the launcher's folder, or
// empty. The updater runs elevated and what it unpacks is copied into the
// launcher's folder and run elevated later: unpacked in the user's temporary
// folder, it could be changed by any program of that user between the digest
// check and the copy; here only who may change the launcher may change it. The
// journal names it before it is made, so a crash at any moment leaves nothing
// that the next start cannot find.
QString chooseExtractFolder(const QString &launcherDir)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = QDir(launcherDir).absoluteFilePath(Platform::CopyJournal::newExtractFolderName());
        const QFileInfo info(path);
        if (!info.exists() && !Platform::isLink(info))
            return path;
    }
    return QString();
}

} // namespace

Upvane::Upvane(const QStringList &args, QWidget *parent)
    : QWidget(parent)
    , m_exitFunction([](int exitCode) { std::exit(exitCode); })
    , m_requestTimeoutSeconds(Zarvek::BuildSettings::kDownloadRequestTimeoutSeconds)
    , m_instanceWaitMs(kInstanceWaitMs)
    , m_operations(&Platform::FileOperations::system())
{
    ui.setupUi(this);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &Upvane::onDownloadStalled);

    if (const auto arguments = Platform::HandOver::UpdaterArguments::fromCommandLine(args)) {
        m_version = arguments->version;
        m_launcherCdnUrl = arguments->contentServer;
        m_launcherDir = arguments->launcherFolder;
        m_exePath = arguments->launcherPath;
    }

    connect(this, &Upvane::downloadZip, this, &Upvane::onDownloadZip);
    connect(this, &Upvane::unpackZip, this, &Upvane::onUnpackZip);

    setWindowFlags(Qt::FramelessWindowHint);

    for (const QString &arg : args)
        qDebug() << arg;
}

Upvane::~Upvane() = default;

void Upvane::setExitFunction(ExitFunction exitFunction)
{
    m_exitFunction = std::move(exitFunction);
}

void Upvane::setRequestTimeout(int seconds)
{
    m_requestTimeoutSeconds = qMax(1, seconds);
}

void Upvane::setInstanceWait(int milliseconds)
{
    m_instanceWaitMs = qMax(0, milliseconds);
}

void Upvane::setFileOperations(Platform::FileOperations *operations)
{
    m_operations = operations ? operations : &Platform::FileOperations::system();
}

bool Upvane::checkVersion()
{
    // The launcher has ended (or is ending): every way out of the updater starts it again.
    if (m_launcherCdnUrl.isEmpty()) {
        qDebug() << "launcherCdnUrl is null or empty";
        startLauncherAndQuit(kFailedUpdateArgument);
        return true;
    }

    const QUrl url = ReleaseLocation::versionAddress(
        m_launcherCdnUrl, m_version, m_md5, static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    qDebug() << "versionUrl : " << url;

    m_client.get(url.toString())
        .timeout(m_requestTimeoutSeconds)
        .block()
        .retry(kVersionRetries)
        .onSuccess([this](const QByteArray &body) { onVersionDocument(body); })
        .onFailed([this](const QString &errorText) {
            qDebug() << "error: " << errorText;
            startLauncherAndQuit(kFailedUpdateArgument);
        })
        .exec();
    return true;
}

void Upvane::onVersionDocument(const QByteArray &body)
{
    const VersionDocument document = VersionDocument::parse(body);
    m_version = document.packageVersion;
    m_launcherName = document.launcherName;
    m_md5 = document.md5;
    m_fileSize = document.fileSize;
    qDebug() << "m_fileSize : " << m_fileSize;

    if (m_launcherName.isEmpty() || m_md5.isEmpty()) {
        qDebug() << "error: " << QStringLiteral("the version document names no launcher_name or no md5 (or is no JSON object)");
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }
    if (!ReleaseLocation::isHandedOnVersion(m_version)) {
        qDebug() << "error: " << QStringLiteral("packageVersion is no unsigned decimal number: %1").arg(m_version);
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }

    const QUrl packageUrl = ReleaseLocation::packageAddress(m_launcherCdnUrl, m_launcherName, m_md5);
    emit downloadZip(packageUrl.toString());
}

void Upvane::onDownloadProgress(qint64, qint64)
{
}

void Upvane::onDownloadZip(QString url)
{
    // An empty folder argument would mean the working folder, which is not the launcher's.
    if (m_launcherDir.isEmpty() || !QFileInfo(m_launcherDir).isDir()) {
        qDebug() << "Download failed: " << QStringLiteral("the launcher folder is missing: %1").arg(m_launcherDir);
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }

    const QString fileName = ReleaseLocation::packageFileName(m_launcherName);
    qDebug() << "下载zip : " << url;
    if (!takeLauncherFolder())
        return;

    if (!ReleaseLocation::isAcceptedPackageFileName(fileName, m_launcherDir, m_exePath)) {
        qDebug() << "Download failed: " << QStringLiteral("package name refused: %1").arg(m_launcherName);
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }
    if (!ReleaseLocation::isFetchableAddress(QUrl(url))) {
        qDebug() << "Download failed: " << QStringLiteral("package address refused: %1").arg(url);
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }

    const QString packagePath = QDir(m_launcherDir).absoluteFilePath(fileName);
    m_journal.packagePath = packagePath;
    m_journal.namesBeforeDownload.clear();
    for (const QString &leftover : Platform::saveLeftovers(packagePath))
        m_journal.namesBeforeDownload.append(QFileInfo(leftover).fileName());
    QString journalError;
    if (!m_journal.save(&journalError)) {
        qDebug() << "Download failed: " << QStringLiteral("cannot write the journal: %1").arg(journalError);
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }

    // Redirects are followed by the kit's rule, as the documents' are.
    m_client.get(url)
        .download(packagePath)
        .onDownloadProgress([this](qint64 received, qint64) {
            m_stallTimer.start();
            showDownloadProgress(received);
        })
        .onDownloadSaved([this, packagePath](const QString &) {
            m_stallTimer.stop();
            onPackageSaved(packagePath);
        })
        .onFailed([this](const QString &errorText) {
            m_stallTimer.stop();
            qDebug() << "Download failed: " << errorText;
            startLauncherAndQuit(kFailedUpdateArgument);
        })
        .retry(kPackageRetries)
        .exec();
    m_stallTimer.start(m_requestTimeoutSeconds * 1000);
}

void Upvane::onDownloadStalled()
{
    qDebug() << "Download failed: " << QStringLiteral("nothing received for %1 seconds").arg(m_requestTimeoutSeconds);
    // Ends the download as failed, retries included; its failure handler restarts the launcher.
    m_client.abortAll();
}

Upvane::LauncherWait Upvane::waitForTheLauncher(std::unique_ptr<Platform::SingleInstanceGuard> &guard,
                                                const std::function<bool()> &abandoned)
{
    guard = std::make_unique<Platform::SingleInstanceGuard>(QString::fromLatin1(Platform::kLauncherInstanceKey));
    QDeadlineTimer deadline(m_instanceWaitMs);
    while (!guard->tryAcquire()) {
        if (!guard->isHeldElsewhere()) {
            // The launcher may have let go between the two looks.
            if (guard->tryAcquire())
                break;
            // No lock can be made here (no temporary folder): nothing to wait for.
            qDebug() << "instance guard unavailable:" << guard->lockFilePath();
            guard.reset();
            break;
        }
        if (deadline.hasExpired()) {
            guard.reset();
            return LauncherWait::StillRuns;
        }
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
        if (abandoned()) {
            guard.reset();
            return LauncherWait::Abandoned;
        }
    }
    return LauncherWait::Ended;
}

bool Upvane::takeLauncherFolder()
{
    if (m_folderTaken)
        return true;
    std::unique_ptr<Platform::SingleInstanceGuard> guard;
    switch (waitForTheLauncher(guard, [this] { return m_quitting; })) {
    case LauncherWait::Ended:
        break;
    case LauncherWait::Abandoned:
        // The window closed meanwhile: the run has ended.
        return false;
    case LauncherWait::StillRuns:
        qDebug() << "Download failed: " << QStringLiteral("the launcher still runs");
        m_launcherStillRuns = true;
        startLauncherAndQuit(kFailedUpdateArgument);
        return false;
    }
    m_guard = std::move(guard);
    m_folderTaken = true;

    // What an earlier, interrupted run left behind goes first.
    if (!Platform::recoverInterruptedCopy(m_launcherDir, *m_operations)) {
        qDebug() << "Download failed: " << QStringLiteral("an earlier update could not be settled");
        startLauncherAndQuit(kFailedUpdateArgument);
        return false;
    }
    m_journal = Platform::CopyJournal(m_launcherDir);
    return true;
}

void Upvane::releaseLauncherFolder()
{
    // The journal on the disk says what is left to settle: after a finished
    // copy nothing, after a failure the package and the unpacked folder.
    if (m_folderTaken)
        Platform::recoverInterruptedCopy(m_launcherDir, *m_operations);
    m_folderTaken = false;
    m_guard.reset();
}

void Upvane::showDownloadProgress(qint64 bytesReceived)
{
    if (m_fileSize <= 0)
        return;
    const double percent = static_cast<double>(bytesReceived) / static_cast<double>(m_fileSize) * 100.0;
    // Beyond the bar's range the bar keeps its value; the check also keeps the cast defined.
    if (percent < 0.0 || percent >= 101.0)
        return;
    ui.progressBar->setValue(static_cast<int>(percent));
}

void Upvane::onPackageSaved(const QString &packagePath)
{
    const QByteArray digest = Platform::fileMd5Hex(packagePath);
    if (!Platform::isSameMd5(digest, m_md5)) {
        QFile::remove(packagePath);
        qDebug() << "Download failed: "
                 << QStringLiteral("md5 mismatch, expected %1, got %2").arg(m_md5, QString::fromLatin1(digest));
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }
    emit unpackZip(packagePath);
}

void Upvane::onUnpackZip(QString filePath)
{
    qDebug() << "开始unpack";
    if (!takeLauncherFolder())
        return;
    m_journal.packagePath = filePath;
    m_journal.extractDir = chooseExtractFolder(m_launcherDir);
    QString journalError;
    // Named in the journal before it exists, the folder cannot be left behind unnoticed.
    if (m_journal.extractDir.isEmpty() || !m_journal.save(&journalError)
        || !m_operations->makeFolder(m_journal.extractDir)) {
        qDebug() << "解压缩失败："
                 << (journalError.isEmpty()
                         ? QStringLiteral("cannot create a folder to unpack into in \"%1\"").arg(m_launcherDir)
                         : QStringLiteral("cannot write the journal: %1").arg(journalError));
        m_journal.extractDir.clear();
        m_journal.save();
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }
    const QString extractDir = m_journal.extractDir;

    const QString sevenZip = QDir(m_launcherDir).absoluteFilePath(Platform::HandOver::unpackerProgram());
    if (!QFileInfo::exists(sevenZip)) {
        qDebug() << "解压的7z.exe不存在：" << sevenZip;
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }

    // The package comes last, after "--", and with wildcard matching off, so
    // 7-Zip reads it as one file name, never as a switch or a pattern.
    const QStringList arguments = {QStringLiteral("x"), QLatin1String("-o") + extractDir, QStringLiteral("-y"),
                                   QStringLiteral("-spd"), QStringLiteral("--"), filePath};
    qDebug() << sevenZip << arguments.join(QLatin1Char(' '));

    auto *process = new QProcess(this);
    m_sevenZip = process;
    // Nothing reads 7-Zip's output; kept in memory it would only grow. Nothing
    // answers its questions either: asked for a password, it must fail at once
    // rather than wait on an open input for ever.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process, extractDir](int exitCode, QProcess::ExitStatus exitStatus) {
                process->deleteLater();
                onUnpackFinished(extractDir, exitCode, exitStatus, process->errorString());
            });
    // A 7-Zip that cannot start never reports a finish: this is its only end.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        qDebug() << "解压缩失败：" << process->errorString();
        startLauncherAndQuit(kFailedUpdateArgument);
    });
    process->start(sevenZip, arguments, QIODevice::ReadWrite);

    qDebug() << "结束解压 : " << filePath << " , 7z：" << sevenZip;
}

void Upvane::onUnpackFinished(const QString &extractDir, int exitCode, QProcess::ExitStatus exitStatus,
                              const QString &errorText)
{
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        qDebug() << "解压缩失败：" << errorText;
        // The package goes too (the restart settles the journal): its name
        // would be refused as taken at the next try.
        startLauncherAndQuit(kFailedUpdateArgument);
        return;
    }

    qDebug() << "解压缩完成";
    startLauncherAndQuit(installRelease(extractDir) ? m_version : kFailedUpdateArgument);
}

bool Upvane::installRelease(const QString &extractDir)
{
    TreeCopier copier(extractDir, m_launcherDir);
    copier.setKeptFileName(QLatin1String(Platform::HandOver::kConfigurationFileName));
    const QString exeName = QDir(m_launcherDir).relativeFilePath(m_exePath);
    copier.setExecutablePaths(QStringList{exeName} + Platform::HandOver::programs());
    copier.setJournal(m_journal);
    copier.setFileOperations(m_operations);
    // The copy ends by removing the unpacked folder, the package and the journal.
    if (!copier.copy()) {
        qDebug() << "Copy failed: " << copier.errorText();
        return false;
    }
    return true;
}

void Upvane::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (m_quitting)
        return; // the close of startLauncherAndQuit itself
    // The copy runs to its end without the event loop, so a close never lands after it.
    qDebug() << "window closed";
    startLauncherAndQuit(kFailedUpdateArgument);
}

void Upvane::startLauncherAndQuit(const QString &arg)
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_stallTimer.stop();
    // Nothing may write into the folders the journal is settled from: a
    // download's failure handler comes back here and returns, 7-Zip is
    // stopped before its folder goes.
    m_client.abortAll();
    if (m_sevenZip) {
        m_sevenZip->disconnect(this);
        m_sevenZip->kill();
        m_sevenZip->waitForFinished();
    }
    qDebug() << (arg == kFailedUpdateArgument ? "更新失败" : "更新完成");
    // Let go first: the launcher started next takes the same guard.
    releaseLauncherFolder();
    if (launcherHasEnded()) {
        qDebug() << "exePath : " << m_exePath;
        QProcess launcher;
        launcher.setProgram(m_exePath);
        launcher.setArguments(QStringList{arg});
        if (!launcher.startDetached())
            qDebug() << "launcher not started: " << launcher.errorString();
    } else {
        // A second launcher would only say that one runs; the running one stays.
        qDebug() << "launcher not started: " << QStringLiteral("a launcher still runs");
    }
    close();
    m_exitFunction(0);
}

bool Upvane::launcherHasEnded()
{
    if (m_launcherStillRuns)
        return false;
    // The launcher that started the updater may still be on its way out.
    std::unique_ptr<Platform::SingleInstanceGuard> guard;
    return waitForTheLauncher(guard, [] { return false; }) == LauncherWait::Ended;
}
