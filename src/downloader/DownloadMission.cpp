#include "DownloadMission.h"

#include "MultithreadedDownloaderWriter.h"

namespace Zarvek {

DownloadMission::DownloadMission(QObject *parent) : AbstractMission(parent) {}
DownloadMission::~DownloadMission() = default;
void DownloadMission::setRange(qint64 start, qint64 end) { if (m_state == Stopped) { m_rangeStart = start; m_rangeEnd = end; } }
ErrorCode DownloadMission::start() { return ErrorCode::Failed; }
ErrorCode DownloadMission::pause() { return ErrorCode::Success; }
ErrorCode DownloadMission::stop() { return ErrorCode::Success; }
QString DownloadMission::errorString() const { return m_errorString; }
void DownloadMission::setReadBufferSize(qint64 size) { m_readBufferSize = size; }
void DownloadMission::setTimeout(int milliseconds) { m_timeout = milliseconds; }
void DownloadMission::resumeReading() {}
void DownloadMission::on_finished() {}
void DownloadMission::on_errorOccurred(QNetworkReply::NetworkError) {}
void DownloadMission::reDownload() {}
void DownloadMission::retryDownload() {}
void DownloadMission::on_redirected(const QUrl &) {}
void DownloadMission::writeData() {}
void DownloadMission::on_metaDataChanged() {}
void DownloadMission::onWatchdogTimeout() {}

} // namespace Zarvek
