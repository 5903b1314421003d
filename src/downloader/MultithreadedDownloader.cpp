#include "MultithreadedDownloader.h"

#include "BuildSettings.h"
#include "DownloadMission.h"
#include "LauncherLogger.h"
#include "MultithreadedDownloaderWriter.h"
#include "NetworkStatus.h"

#include "platform/Notifier.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QUrlQuery>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

namespace Zarvek {

namespace {

// A reply holds at most this much unread; with the writer's high mark it bounds
// what a fast network can pile up in memory ahead of a slow disk.
constexpr qint64 kDefaultReadBufferSize = 512 * 1024;
constexpr qint64 kWriterHighMark = 8 * 1024 * 1024;
constexpr qint64 kWriterLowMark = 2 * 1024 * 1024;


constexpr int kMaxProbeRedirects = 10;

// Where a redirect answer points, when it may be followed: http or https, and
// never from https down to http. Empty for any other answer.
QUrl redirectTarget(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 300 || status >= 400 || reply.error() != QNetworkReply::NoError)
        return QUrl();
    const QUrl location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (location.isEmpty())
        return QUrl();
    const QUrl next = reply.url().resolved(location);
    const QString scheme = next.scheme().toLower();
    const bool allowed = scheme == QLatin1String("https")
                         || (scheme == QLatin1String("http") && reply.url().scheme().toLower() != QLatin1String("https"));
    return allowed && next.isValid() ? next : QUrl();
}

// A request that verifies the peer when it can and speaks TLS 1.2.
QNetworkRequest tlsRequest(const QUrl &url)
{
    QNetworkRequest request(url);
#if QT_CONFIG(ssl)
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::AutoVerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2);
    request.setSslConfiguration(tls);
#endif
    return request;
}

// Waits in a nested event loop until the reply finishes or the time-out
// passes; a late reply is aborted. Returns whether the time-out passed.
bool waitForReply(const QPointer<QNetworkReply> &reply, int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        if (reply)
            reply->abort();
        loop.quit();
    });
    timeout.start(timeoutMs);
    if (reply && !reply->isFinished())
        loop.exec(flags);
    return timedOut;
}

} // namespace

MultithreadedDownloader::MultithreadedDownloader(QObject *parent)
    : MultithreadedDownloader(nullptr, parent)
{
}

MultithreadedDownloader::MultithreadedDownloader(NetworkStatusSource *status, QObject *parent)
    : AbstractMission(parent)
    , m_threadCount(2 * QThread::idealThreadCount())
    , m_requestTimeout(BuildSettings::kDownloadRequestTimeoutSeconds * 1000)
    , m_readBufferSize(kDefaultReadBufferSize)
{
    init(status);
}

void MultithreadedDownloader::init(NetworkStatusSource *status)
{
    qRegisterMetaType<DownloadTask>("DownloadTask");
    qRegisterMetaType<ErrorCode>("ErrorCode");
    qRegisterMetaType<MultithreadedDownloader::Error>("MultithreadedDownloader::Error");

    if (!status) {
        m_ownStatus = std::make_unique<SystemNetworkStatus>();
        status = m_ownStatus.get();
    }
    m_status = status;
    m_clock.start();

    m_eventLoop = new QEventLoop(this);
    m_manager = new QNetworkAccessManager(this);
    m_writer = new MultithreadedDownloaderWriter(this);
    m_writer->setQueueMarks(kWriterHighMark, kWriterLowMark);
    connect(m_writer, &MultithreadedDownloaderWriter::drained, this, &MultithreadedDownloader::onWriterDrained);
    connect(m_writer, &MultithreadedDownloaderWriter::fileFinished, this, &MultithreadedDownloader::onFileFinished);
    connect(m_writer, &MultithreadedDownloaderWriter::writeFailed, this,
            [this](const QString &path, const QString &text) {
                if (path != m_currentTask.filePath || (m_state == Stopped && !m_verifying))
                    return;
                m_verifying = false;
                failQueue(WriteFileError, QStringLiteral("Failed to write file : ") + path, text);
            });

    connect(this, &MultithreadedDownloader::startTaskSignal, this, &MultithreadedDownloader::startTask,
            Qt::DirectConnection);
    connect(this, &MultithreadedDownloader::taskFinished, this, &MultithreadedDownloader::handleTaskResult);

    m_networkTimer.setInterval(m_networkCheckInterval);
    connect(&m_networkTimer, &QTimer::timeout, this, &MultithreadedDownloader::checkNetworkStatus);
    m_networkTimer.start();
}

MultithreadedDownloader::~MultithreadedDownloader()
{
    m_networkTimer.stop();
    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    for (DownloadMission *mission : qAsConst(m_missions)) {
        mission->stop();
        delete mission;
    }
    m_missions.clear();
    // Writes what is queued and ends the worker before the manager goes.
    delete m_writer;
    m_writer = nullptr;
}

void MultithreadedDownloader::setThreadCount(int count)
{
    m_threadCount = qMax(1, count);
}

ErrorCode MultithreadedDownloader::downloadTasks(QQueue<DownloadTask> tasks, qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_probing)
        return ErrorCode::Failed;
    // A file in progress is ended cleanly before the new queue takes over.
    if (m_state != Stopped || m_verifying || m_writer->isOpen()) {
        m_verifying = false;
        stop();
    }
    m_bytesReceived = bytesReceived;
    m_bytesTotal = bytesTotal;
    m_lastReported = 0;
    m_tasks = tasks;
    m_digestAttempts.clear();
    m_probeFailed = false;
    m_lastError = NoError;
    m_lastErrorString.clear();
    if (!m_tasks.isEmpty())
        emit startTaskSignal(m_tasks.dequeue());
    return ErrorCode::Success;
}

void MultithreadedDownloader::startTask(const DownloadTask &task)
{
    if (m_state == Paused) {
        const ErrorCode result = start();
        if (result != ErrorCode::Success)
            qDebug() << "Paused 开始之后下载出错：" << toInt(result);
        return;
    }
    m_currentTask = task;
    m_probeFailed = false;
    const ErrorCode loaded = loadTask(task);
    if (loaded != ErrorCode::Success) {
        qDebug() << "加载任务失败";
        m_probeFailed = true;
        failQueue(LoadTaskError, QStringLiteral("Load task failed : ") + task.url, m_probeError);
        return;
    }
    const ErrorCode result = start();
    if (result != ErrorCode::Success)
        qDebug() << "开始之后下载出错：" << toInt(result);
}

ErrorCode MultithreadedDownloader::loadTask(const DownloadTask &task)
{
    QUrl address(task.url, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), task.md5);
    address.setQuery(query);
    setUrl(address);

    m_manager->setProxy(QNetworkProxy::NoProxy);

    // Redirects are followed here one request at a time: when Qt follows them
    // itself it can keep the redirect's own headers beside the final answer's
    // ("Content-Length: 140, 600000"), and the probe would take the redirect
    // page's length for the file's size.
    m_probing = true;
    m_probeError.clear();
    QUrl target = m_url;
    QPointer<QNetworkReply> reply;
    bool timedOut = false;
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(target);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Accept-Encoding", "identity");
        reply = m_manager->head(request);
        timedOut = waitForReply(reply, m_requestTimeout, QEventLoop::ExcludeUserInputEvents);
        if (!reply || timedOut || hop == kMaxProbeRedirects)
            break;
        const QUrl next = redirectTarget(*reply);
        if (next.isEmpty())
            break;
        reply->deleteLater();
        target = next;
    }
    m_probing = false;
    if (!reply)
        return ErrorCode::LoadTaskFailed;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError networkError = reply->error();
    bool lengthRead = false;
    qint64 length = -1;
    if (reply->hasRawHeader("Content-Length"))
        length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthRead);

    QString name;
    if (reply->hasRawHeader("Content-Disposition")) {
        const QString disposition = reply->header(QNetworkRequest::ContentDispositionHeader).toString();
        if (!disposition.isEmpty()) {
            const QStringList parts = disposition.split(QStringLiteral("filename="));
            if (parts.size() >= 2 && !parts.at(1).isEmpty()) {
                name = parts.at(1);
                if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
                    name = name.mid(1, name.size() - 2);
            }
        }
    }
    if (name.isEmpty())
        name = reply->url().fileName(QUrl::FullyDecoded);
    m_rangeSupported = reply->rawHeader("Accept-Ranges") == "bytes";
    const QString errorText = timedOut ? QStringLiteral("no answer within %1 ms").arg(m_requestTimeout)
                                       : reply->errorString();
    reply->deleteLater();

    // Only a successful answer describes the file: the length of an error page is not its size.
    if (timedOut || networkError != QNetworkReply::NoError || status < 200 || status >= 300) {
        m_probeError = errorText;
        if (!timedOut && networkError != QNetworkReply::NoError && networkError != QNetworkReply::OperationCanceledError)
            showNotice(networkError);
        return ErrorCode::LoadTaskFailed;
    }
    // A file of zero bytes is a file too; only a missing or negative length fails.
    if (name.isEmpty() || !lengthRead || length < 0) {
        m_probeError = QStringLiteral("the answer gave no file name or size");
        return ErrorCode::LoadTaskFailed;
    }
    m_writer->close();
    m_writer->setFileName(task.filePath);
    m_writer->setSize(length);
    m_fileSize = length;
    return ErrorCode::Success;
}

ErrorCode MultithreadedDownloader::start()
{
    if (m_probing || m_verifying || m_writer->fileName().isEmpty() || m_fileSize < 0 || m_url.isEmpty())
        return ErrorCode::Failed;

    if (m_state == Stopped) {
        if (!m_writer->open()) {
            failQueue(OpenFileError, QStringLiteral("Failed to open file : ") + m_writer->fileName(), QString());
            return ErrorCode::OpenFailed;
        }
        if (m_fileSize > 0) {
            m_piecesDone = 0;
            m_nextPieceStart = m_fileSize;
            if (m_rangeSupported) {
                // Never more connections than bytes, nor than Qt opens to one host.
                const qint64 count = qMin<qint64>(qMin(m_threadCount, kMaxConnections), m_fileSize);
                const qint64 chunk = m_fileSize / count;
                if (chunk <= m_pieceSize) {
                    for (qint64 i = 0; i < count; ++i) {
                        const qint64 first = chunk * i;
                        const qint64 last = i == count - 1 ? m_fileSize - 1 : first + chunk - 1;
                        m_missions.append(createMission(first, last));
                    }
                } else {
                    for (qint64 i = 0; i < count; ++i)
                        m_missions.append(createMission(m_pieceSize * i, m_pieceSize * (i + 1) - 1));
                    m_nextPieceStart = m_pieceSize * count;
                }
            } else {
                m_missions.append(createMission(0, -1));
            }
        }
        setFinished(false);
    } else if (m_state == Paused) {
        if (!m_writer->open())
            return ErrorCode::OpenFailed;
        for (DownloadMission *mission : qAsConst(m_missions)) {
            if (!mission->isFinished())
                mission->start();
            else
                assignNextPiece(mission);
        }
    } else {
        qDebug() << "MultithreadedDownloader::start" << "任务不是停止的，有问题";
    }

    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    m_progressTimerId = startTimer(1000, Qt::CoarseTimer);
    setState(Running);
    if (m_missions.isEmpty())
        QTimer::singleShot(0, this, [this] {
            if (m_state == Running && m_missions.isEmpty() && m_writer->isOpen())
                endFile();
        });
    return ErrorCode::Success;
}

// Gives a connection that finished its piece the next one, if any is left.
bool MultithreadedDownloader::assignNextPiece(DownloadMission *mission)
{
    if (m_nextPieceStart >= m_fileSize || !mission->isFinished())
        return false;
    m_piecesDone += mission->bytesWritten();
    const qint64 first = m_nextPieceStart;
    const qint64 last = qMin(first + m_pieceSize, m_fileSize) - 1;
    m_nextPieceStart = last + 1;
    mission->setRange(first, last);
    mission->start();
    return true;
}

DownloadMission *MultithreadedDownloader::createMission(qint64 start, qint64 end)
{
    auto *mission = new DownloadMission(this);
    connect(mission, &DownloadMission::finished, this, &MultithreadedDownloader::on_missionFinished);
    connect(mission, &DownloadMission::replyError, this, &MultithreadedDownloader::errorHanding);
    mission->setManager(m_manager);
    mission->setWriter(m_writer);
    mission->setRange(start, end);
    mission->setFileSize(m_fileSize);
    mission->setUrl(m_url);
    mission->setReadBufferSize(m_readBufferSize);
    mission->setTimeout(m_stallTimeout);
    mission->start();
    return mission;
}

void MultithreadedDownloader::on_missionFinished()
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission) || m_state == Stopped)
        return;
    if (m_state == Running && assignNextPiece(mission))
        return;
    m_finishedCount = 0;
    for (DownloadMission *each : qAsConst(m_missions)) {
        if (each->isFinished())
            ++m_finishedCount;
    }
    if (m_finishedCount == m_missions.size())
        endFile();
}

// Every range is in: the writer completes the digest behind the queued blocks,
// and the result comes back through onFileFinished.
void MultithreadedDownloader::endFile()
{
    m_bytesReceived += m_fileSize;
    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    m_progressTimerId = 0;
    clearMissions();
    m_finishedCount = 0;
    m_verifying = true;
    m_awaitedFinish = ++m_finishRequests;
    m_writer->finishFile();
    resetWriter();
    setState(Stopped);
}

void MultithreadedDownloader::onFileFinished(const QString &path, const QByteArray &md5Hex, const QString &error)
{
    const quint64 ordinal = ++m_finishResults;
    if (!m_verifying || ordinal != m_awaitedFinish)
        return;
    m_verifying = false;
    m_fileDigest = md5Hex;
    m_fileError = error;
    Q_UNUSED(path);
    emit taskFinished(ErrorCode::Success);
}

void MultithreadedDownloader::handleTaskResult(ErrorCode result)
{
    Q_UNUSED(result);
    qDebug() << "任务完成" << m_currentTask.url;
    // A write failure has failed the queue already; an error here means the
    // file could not be read back for its digest, which counts as a failed check.
    const QByteArray expected = m_currentTask.md5.toUtf8().toLower();
    const bool match = m_fileError.isEmpty() && m_fileDigest == expected;
    qDebug() << "file path :" << m_currentTask.filePath << " , file md5 :" << m_fileDigest << " ,right md5"
             << expected << " 对比结果：" << match << m_fileError;
    if (!match) {
        m_bytesReceived -= m_fileSize;
        const int attempts = ++m_digestAttempts[m_currentTask.filePath];
        if (attempts >= kMaxDigestAttempts) {
            if (!m_fileError.isEmpty()) {
                failQueue(Md5MismatchError,
                          QStringLiteral("File could not be verified after %1 attempts : ").arg(attempts)
                              + m_currentTask.filePath,
                          m_fileError);
            } else {
                failQueue(Md5MismatchError,
                          QStringLiteral("File md5 does not match after %1 attempts : ").arg(attempts)
                              + m_currentTask.filePath,
                          QStringLiteral("expected %1, got %2").arg(QString::fromUtf8(expected), QString::fromUtf8(m_fileDigest)));
            }
            return;
        }
        m_tasks.enqueue(m_currentTask);
    } else {
        m_digestAttempts.remove(m_currentTask.filePath);
    }
    m_fileSize = -1;
    emit downloadProgress(progressNow(), m_bytesTotal);
    if (m_tasks.isEmpty()) {
        emit downloadFinished();
        return;
    }
    emit startTaskSignal(m_tasks.dequeue());
}

bool MultithreadedDownloader::checkFileMd5(const QString &path, const QString &md5)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Zarvek::MultithreadedDownloader::checkFileMd5" << " : file can not open, path : " << path;
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        file.close();
        return false;
    }
    file.close();
    const QByteArray digest = hash.result().toHex();
    const QByteArray expected = md5.toUtf8().toLower();
    qDebug() << "file path :" << path << " , file md5 :" << digest << " ,right md5" << expected << " 对比结果："
             << (digest == expected);
    return digest == expected;
}

void MultithreadedDownloader::failQueue(Error err, const QString &title, const QString &detail)
{
    m_lastError = err;
    m_lastErrorString = detail.isEmpty() ? title : title + QStringLiteral(" : ") + detail;
    qWarning() << "MultithreadedDownloader:" << m_lastErrorString;
    const ErrorCode code = err == OpenFileError || err == WriteFileError ? ErrorCode::OpenFailed
                         : err == LoadTaskError ? ErrorCode::LoadTaskFailed
                                                : ErrorCode::Failed;
    LauncherLogger::error(code, title, detail);
    stop();
    emit error(err);
}

ErrorCode MultithreadedDownloader::pause()
{
    if (m_state != Running)
        return ErrorCode::Success;
    if (!m_rangeSupported) {
        qWarning() << ": Pause is not available";
        return ErrorCode::Failed;
    }
    pauseMissions();
    setState(Paused);
    return ErrorCode::Success;
}

void MultithreadedDownloader::pauseMissions()
{
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished())
            mission->pause();
    }
}

ErrorCode MultithreadedDownloader::stop()
{
    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    clearMissions();
    // The close is queued behind the file's blocks, so nothing received is lost
    // and the GUI thread does not wait for the disk.
    m_writer->close();
    m_finishedCount = 0;
    resetWriter();
    m_verifying = false;
    if (m_state != Stopped)
        setState(Stopped);
    return ErrorCode::Success;
}

void MultithreadedDownloader::clearMissions()
{
    for (DownloadMission *mission : qAsConst(m_missions)) {
        disconnect(mission, nullptr, this, nullptr);
        if (mission->state() != Stopped)
            mission->stop();
        mission->deleteLater();
    }
    m_missions.clear();
}

void MultithreadedDownloader::resetWriter()
{
    m_writer->close();
    m_writer->setFileName(QString());
    m_writer->setSize(0);
    m_progressTimerId = 0;
}

void MultithreadedDownloader::errorHanding(QNetworkReply::NetworkError err)
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission))
        return;
    qDebug() << "下载出错： " << mission->errorString();
    if (m_state != Running)
        return; // this incident has paused the download already
    // Every failure pauses the whole download, ranged or not, so nothing is left
    // half-running; the player, or the network watch, resumes it.
    pauseMissions();
    setState(Paused);
    showNotice(err);
}

void MultithreadedDownloader::showNotice(QNetworkReply::NetworkError err)
{
    // One notice per incident: the same error again within the quiet time shows nothing.
    const qint64 now = m_clock.elapsed();
    const qint64 last = m_lastErrorTime.value(int(err), -1);
    if (last >= 0 && now - last < m_errorInterval)
        return;
    m_lastErrorTime.insert(int(err), now);

    QString text;
    switch (err) {
    case QNetworkReply::ContentNotFoundError:
        text = QObject::tr("网络异常：资源无法找到，请联系官方客服");
        break;
    case QNetworkReply::RemoteHostClosedError:
        text = QObject::tr("远程主机关闭连接，请稍后重试或检查网络连接。");
        qDebug() << "远程主机关闭连接，请稍后重试或检查网络连接。";
        break;
    case QNetworkReply::ContentAccessDenied:
        text = QObject::tr("网络异常：连接访问被拒绝，已暂停下载，请检查网络情况");
        break;
    default:
        return;
    }
    // Shown from the event loop, never from inside a reply's signal.
    QMetaObject::invokeMethod(
        this,
        [text] {
            Platform::Notifier::current().show(Platform::Notifier::Icon::Critical, QObject::tr("警告"), text);
        },
        Qt::QueuedConnection);
}

void MultithreadedDownloader::checkNetworkStatus()
{
    const bool online = m_status->isOnline();
    if (!online) {
        if (m_online)
            qDebug() << "网络断开";
        m_online = false;
        return;
    }
    if (m_online)
        return;
    qDebug() << "网络恢复，开始自动重新下载任务";
    m_online = true;
    if (m_probing || m_verifying)
        return;
    if (m_state == Stopped && m_probeFailed && !m_currentTask.url.isEmpty()) {
        // The probe of the next file met the outage: try that file again.
        emit startTaskSignal(m_currentTask);
        return;
    }
    if (m_state == Paused || m_state == Stopped) {
        const ErrorCode result = start();
        if (result != ErrorCode::Success)
            qDebug() << "自动重新下载任务失败：" << toInt(result);
    }
}

void MultithreadedDownloader::networkErrorOccurred()
{
    if (m_eventLoop->isRunning())
        m_eventLoop->quit();
}

void MultithreadedDownloader::onWriterDrained()
{
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->resumeReading();
}

QByteArray MultithreadedDownloader::blockingGet(const QUrl &url)
{
    const QNetworkRequest request = tlsRequest(url);
    QPointer<QNetworkReply> reply = m_manager->get(request);
    const bool timedOut = waitForReply(reply, m_requestTimeout, QEventLoop::AllEvents);
    if (!reply)
        return QByteArray();

    QByteArray body;
    if (timedOut || reply->error() != QNetworkReply::NoError) {
        const QString text = timedOut ? QStringLiteral("no answer within %1 ms").arg(m_requestTimeout)
                                      : reply->errorString();
        LauncherLogger::error(ErrorCode::NetworkError, QStringLiteral("Url Error"), text);
    } else {
        body = reply->readAll();
    }
    reply->deleteLater();
    return body;
}

void MultithreadedDownloader::post(const QUrl &url, const QByteArray &body)
{
    const QNetworkRequest request = tlsRequest(url);
    QNetworkReply *reply = m_manager->post(request, body);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

bool MultithreadedDownloader::hasRunningMission() const
{
    for (DownloadMission *mission : m_missions) {
        if (mission->state() == Running)
            return true;
    }
    return false;
}

void MultithreadedDownloader::setReadBufferSize(qint64 size)
{
    m_readBufferSize = size;
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setReadBufferSize(size);
}

void MultithreadedDownloader::setStallTimeout(int milliseconds)
{
    m_stallTimeout = milliseconds;
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setTimeout(milliseconds);
}

qint64 MultithreadedDownloader::progressNow()
{
    qint64 current = m_bytesReceived;
    if (!m_missions.isEmpty()) {
        qint64 file = m_piecesDone;
        for (DownloadMission *mission : qAsConst(m_missions))
            file += mission->bytesWritten();
        current += m_fileSize >= 0 ? qMin(file, m_fileSize) : file;
    }
    // Never backwards: a file fetched again does not take back what was shown.
    m_lastReported = qMax(m_lastReported, current);
    if (m_bytesTotal > 0)
        m_lastReported = qMin(m_lastReported, m_bytesTotal);
    return m_lastReported;
}

void MultithreadedDownloader::reportProgress()
{
    emit downloadProgress(progressNow(), m_bytesTotal);
}

void MultithreadedDownloader::setState(AbstractMission::State state)
{
    AbstractMission::setState(state);
    emit stateChanged(state);
}

void MultithreadedDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_progressTimerId && m_progressTimerId != 0) {
        reportProgress();
        return;
    }
    AbstractMission::timerEvent(event);
}

} // namespace Zarvek
