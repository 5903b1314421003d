#include "MultithreadedDownloader.h"

#include "BuildSettings.h"
#include "DownloadMission.h"
#include "MultithreadedDownloaderWriter.h"
#include "NetworkStatus.h"

#include <QNetworkAccessManager>
#include <QThread>

namespace Zarvek {

MultithreadedDownloader::MultithreadedDownloader(QObject *parent)
    : MultithreadedDownloader(nullptr, parent)
{
}

MultithreadedDownloader::MultithreadedDownloader(NetworkStatusSource *, QObject *parent)
    : AbstractMission(parent)
    , m_threadCount(2 * QThread::idealThreadCount())
    , m_requestTimeout(BuildSettings::kDownloadRequestTimeoutSeconds * 1000)
    , m_readBufferSize(0)
{
    qRegisterMetaType<DownloadTask>("DownloadTask");
}

MultithreadedDownloader::~MultithreadedDownloader() = default;

void MultithreadedDownloader::setThreadCount(int count) { m_threadCount = qMax(1, count); }
ErrorCode MultithreadedDownloader::downloadTasks(QQueue<DownloadTask>, qint64, qint64) { return ErrorCode::Success; }
ErrorCode MultithreadedDownloader::start() { return ErrorCode::Failed; }
ErrorCode MultithreadedDownloader::pause() { return ErrorCode::Success; }
ErrorCode MultithreadedDownloader::stop() { return ErrorCode::Success; }
QByteArray MultithreadedDownloader::blockingGet(const QUrl &) { return {}; }
void MultithreadedDownloader::post(const QUrl &, const QByteArray &) {}
bool MultithreadedDownloader::checkFileMd5(const QString &, const QString &) { return false; }
bool MultithreadedDownloader::hasRunningMission() const { return false; }
void MultithreadedDownloader::setReadBufferSize(qint64 size) { m_readBufferSize = size; }
void MultithreadedDownloader::setStallTimeout(int milliseconds) { m_stallTimeout = milliseconds; }
void MultithreadedDownloader::checkNetworkStatus() {}
void MultithreadedDownloader::errorHanding(QNetworkReply::NetworkError) {}
void MultithreadedDownloader::handleTaskResult(ErrorCode) {}
void MultithreadedDownloader::on_missionFinished() {}
void MultithreadedDownloader::networkErrorOccurred() {}
void MultithreadedDownloader::startTask(const DownloadTask &) {}
void MultithreadedDownloader::onWriterDrained() {}
void MultithreadedDownloader::onFileFinished(const QString &, const QByteArray &, const QString &) {}
void MultithreadedDownloader::timerEvent(QTimerEvent *event) { AbstractMission::timerEvent(event); }

} // namespace Zarvek
