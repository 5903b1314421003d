#include "Upvane.h"

#include "BuildSettings.h"
#include "ReleaseLocation.h"
#include "TreeCopier.h"
#include "VersionDocument.h"

#include "platform/ExecutableName.h"
#include "platform/http/HttpRequest.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

const int kVersionRetries = 3;
const int kPackageRetries = 2;

const char kKeptFileName[] = "configure.dll";

// Hexadecimal MD5 of a whole file, read in pieces; empty when it cannot be read.
QString fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// A new folder under the system's temporary folder, or empty. Qt names no
// temporary folder when the configured one does not exist, and a bare
// template would then land in the root or the working folder.
QString makeExtractFolder()
{
    const QString tempRoot = QDir::tempPath();
    if (tempRoot.isEmpty() || !QFileInfo(tempRoot).isDir())
        return QString();
    QTemporaryDir folder(tempRoot + QLatin1String("/Upvane-XXXXXX"));
    folder.setAutoRemove(false);
    return folder.isValid() ? folder.path() : QString();
}

} // namespace

Upvane::Upvane(const QStringList &args, QWidget *parent)
    : QWidget(parent)
    , m_exitFunction([](int exitCode) { std::exit(exitCode); })
{
    ui.setupUi(this);

    if (args.size() == 5) {
        m_version = args.at(1);
        m_launcherCdnUrl = args.at(2);
        m_launcherDir = args.at(3);
        m_exePath = args.at(4);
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

bool Upvane::checkVersion()
{
    if (m_launcherCdnUrl.isEmpty()) {
        qDebug() << "launcherCdnUrl is null or empty";
        return true;
    }

    const QUrl url = ReleaseLocation::versionAddress(
        m_launcherCdnUrl, m_version, m_md5, static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    qDebug() << "versionUrl : " << url;

    m_client.get(url.toString())
        .timeout(Zarvek::BuildSettings::kVersionRequestTimeoutSeconds)
        .block()
        .retry(kVersionRetries)
        .onSuccess([this](const QByteArray &body) { onVersionDocument(body); })
        .onFailed([this](const QString &errorText) {
            qDebug() << "error: " << errorText;
            startLauncherAndQuit(QStringLiteral("-1"));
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

    if (m_launcherName.isEmpty() || m_md5.isEmpty())
        return;

    const QUrl packageUrl = ReleaseLocation::packageAddress(m_launcherCdnUrl, m_launcherName, m_md5);
    emit downloadZip(packageUrl.toString());
}

void Upvane::onDownloadProgress(qint64, qint64)
{
}

void Upvane::onDownloadZip(QString url)
{
    // An empty folder argument would mean the working folder, which is not the launcher's.
    if (m_launcherDir.isEmpty() || !QFileInfo(m_launcherDir).isDir())
        return;

    const QString fileName = ReleaseLocation::packageFileName(m_launcherName);
    const QString packagePath = QDir(m_launcherDir).absoluteFilePath(fileName);
    qDebug() << "下载zip : " << url;

    if (!ReleaseLocation::isAcceptedPackageFileName(fileName, m_exePath)) {
        qDebug() << "Download failed: " << QStringLiteral("package name refused: %1").arg(m_launcherName);
        startLauncherAndQuit(QStringLiteral("-1"));
        return;
    }
    if (!ReleaseLocation::isFetchableAddress(QUrl(url))) {
        qDebug() << "Download failed: " << QStringLiteral("package address refused: %1").arg(url);
        startLauncherAndQuit(QStringLiteral("-1"));
        return;
    }

    m_client.get(url)
        .attribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy)
        .download(packagePath)
        .onDownloadProgress([this](qint64 received, qint64) { showDownloadProgress(received); })
        .onDownloadSaved([this, packagePath](const QString &) { onPackageSaved(packagePath); })
        .onFailed([this](const QString &errorText) {
            qDebug() << "Download failed: " << errorText;
            startLauncherAndQuit(QStringLiteral("-1"));
        })
        .retry(kPackageRetries)
        .exec();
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
    const QString digest = fileMd5(packagePath);
    if (digest.isEmpty() || digest.compare(m_md5, Qt::CaseInsensitive) != 0) {
        QFile::remove(packagePath);
        qDebug() << "Download failed: "
                 << QStringLiteral("md5 mismatch, expected %1, got %2").arg(m_md5, digest);
        startLauncherAndQuit(QStringLiteral("-1"));
        return;
    }
    emit unpackZip(packagePath);
}

void Upvane::onUnpackZip(QString filePath)
{
    qDebug() << "开始unpack";

    const QString extractDir = makeExtractFolder();
    if (extractDir.isEmpty()) {
        qDebug() << "解压缩失败：" << QStringLiteral("cannot create a temporary folder under \"%1\"")
                                            .arg(qEnvironmentVariable("TMPDIR", QDir::tempPath()));
        startLauncherAndQuit(QStringLiteral("-1"));
        return;
    }

    const QString sevenZip = QDir(m_launcherDir).absoluteFilePath(Platform::executableName(QStringLiteral("7z")));
    if (!QFileInfo::exists(sevenZip)) {
        qDebug() << "解压的7z.exe不存在：" << sevenZip;
        QDir(extractDir).removeRecursively();
        return;
    }

    const QStringList arguments = {QStringLiteral("x"), filePath, QLatin1String("-o") + extractDir,
                                   QStringLiteral("-y")};
    qDebug() << sevenZip << arguments.join(QLatin1Char(' '));

    auto *process = new QProcess(this);
    // Nothing reads 7-Zip's output; kept in memory it would only grow.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process, extractDir, filePath](int exitCode, QProcess::ExitStatus exitStatus) {
                process->deleteLater();
                onUnpackFinished(extractDir, filePath, exitCode, exitStatus, process->errorString());
            });
    // A 7-Zip that cannot start never finishes: the window stays idle, without a leftover folder.
    connect(process, &QProcess::errorOccurred, this, [process, extractDir](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        QDir(extractDir).removeRecursively();
    });
    process->start(sevenZip, arguments, QIODevice::ReadWrite);

    qDebug() << "结束解压 : " << filePath << " , 7z：" << sevenZip;
}

void Upvane::onUnpackFinished(const QString &extractDir, const QString &packagePath, int exitCode,
                              QProcess::ExitStatus exitStatus, const QString &errorText)
{
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        qDebug() << "解压缩失败：" << errorText;
        QDir(extractDir).removeRecursively();
        startLauncherAndQuit(QStringLiteral("-1"));
        return;
    }

    qDebug() << "解压缩完成";
    const bool installed = installRelease(extractDir);
    QDir(extractDir).removeRecursively();
    QFile::remove(packagePath);
    startLauncherAndQuit(installed ? m_version : QStringLiteral("-1"));
}

bool Upvane::installRelease(const QString &extractDir)
{
    TreeCopier copier(extractDir, m_launcherDir);
    copier.setKeptFileName(QLatin1String(kKeptFileName));
    const QString exeName = QDir(m_launcherDir).relativeFilePath(m_exePath);
    copier.setExecutablePaths(QStringList{exeName} + ReleaseLocation::ownProgramNames());
    if (!copier.copy()) {
        qDebug() << "Copy failed: " << copier.errorText();
        return false;
    }
    return true;
}

void Upvane::startLauncherAndQuit(const QString &arg)
{
    qDebug() << "更新完成";
    qDebug() << "exePath : " << m_exePath;
    QProcess::startDetached(m_exePath, QStringList{arg});
    close();
    m_exitFunction(0);
}
