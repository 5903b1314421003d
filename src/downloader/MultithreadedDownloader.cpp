#include "MultithreadedDownloader.h"

#include "BuildSettings.h"
#include "DownloadMission.h"
#include "LauncherLogger.h"
#include "MultithreadedDownloaderWriter.h"
#include "NetworkStatus.h"
#include "RetryTimer.h"
#include "StreamingAllocator.h"

#include "ReportTexts.h"
#include "platform/FileDigest.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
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

// Below this a range does not pay for its own request: a small file is one request.
constexpr qint64 kDefaultMinimumRangeSize = 4 * 1024 * 1024;

// Failures that pass by themselves: the same request may succeed a moment later.
bool isPassingFailure(QNetworkReply::NetworkError err, int status)
{
    if (status == 408 || status == 425 || status == 429 || status == 500 || status == 502 || status == 503
        || status == 504)
        return true;
    if (status >= 400)
        return false;
    switch (err) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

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

// Why a probe's answer is not the file's, in words a log reader understands.
QString probeErrorText(const QNetworkReply &reply, int hops)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && reply.error() == QNetworkReply::NoError) {
        const QUrl location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (location.isEmpty())
            return QStringLiteral("HTTP %1 without a Location").arg(status);
        if (hops >= kMaxProbeRedirects)
            return QStringLiteral("too many redirects (%1)").arg(hops);
        const QUrl next = reply.url().resolved(location);
        const QString scheme = next.scheme().toLower();
        if (scheme == QLatin1String("http"))
            return QStringLiteral("a redirect from https down to http was refused: %1").arg(next.toString());
        return QStringLiteral("a redirect to a non-web address was refused: %1").arg(next.toString());
    }
    return reply.errorString();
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
    , m_minimumRangeSize(kDefaultMinimumRangeSize)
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
    keepStreamingBuffersMapped();
    m_ownRetryTimer = std::make_unique<QtRetryTimer>();
    m_retryTimer = m_ownRetryTimer.get();
    m_clock.start();

    m_eventLoop = new QEventLoop(this);
    m_manager = new QNetworkAccessManager(this);
    m_writer = new MultithreadedDownloaderWriter(this);
    m_writer->setQueueMarks(kWriterHighMark, kWriterLowMark);
    connect(m_writer, &MultithreadedDownloaderWriter::drained, this, &MultithreadedDownloader::onWriterDrained);
    connect(m_writer, &MultithreadedDownloaderWriter::fileFinished, this, &MultithreadedDownloader::onFileFinished);
    connect(m_writer, &MultithreadedDownloaderWriter::writeFailed, this,
            [this](const QString &path, const QString &text) {
                // The file in progress, or one waiting for its digest: the queue fails.
                bool ours = m_state != Stopped && path == m_currentTask.filePath;
                for (const Check &check : qAsConst(m_checks))
                    ours = ours || check.task.filePath == path;
                if (!ours)
                    return;
                failQueue(WriteFileError, QStringLiteral("Failed to write file : ") + path, text,
                          QObject::tr("写入文件失败：%1").arg(text));
            });

    connect(this, &MultithreadedDownloader::startTaskSignal, this, &MultithreadedDownloader::startTask,
            Qt::DirectConnection);
    connect(this, &MultithreadedDownloader::taskFinished, this, &MultithreadedDownloader::handleTaskResult);

    m_probeTimer.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &MultithreadedDownloader::onProbeTimeout);
    m_probeHeaderWatch.setSingleShot(true);
    connect(&m_probeHeaderWatch, &QTimer::timeout, this, [this] {
        if (!m_probeInFlight || m_probeInFlight->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        if (m_headerTooLarge)
            failProbeAnswer(AnswerCheck::describe(AnswerCheck::HeaderTooLarge));
        else
            startAnswerCheck();
    });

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

void MultithreadedDownloader::setRetryTimer(RetryTimer *timer)
{
    m_retryTimer = timer ? timer : m_ownRetryTimer.get();
}

ErrorCode MultithreadedDownloader::downloadTasks(QQueue<DownloadTask> tasks, qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_probeLoop)
        return ErrorCode::Failed; // the owner's last call still waits for its first probe
    // A file in progress is ended cleanly before the new queue takes over.
    if (m_state != Stopped || m_probing || !m_checks.isEmpty() || m_writer->isOpen())
        halt();
    m_bytesReceived = bytesReceived;
    m_bytesTotal = bytesTotal;
    m_lastReported = 0;
    m_tasks = tasks;
    m_digestAttempts.clear();
    m_lastError = NoError;
    m_lastErrorString.clear();
    m_lastErrorNotice.clear();
    cancelAutoResume();
    endIncident();
    if (m_tasks.isEmpty())
        return ErrorCode::Success;
    emit startTaskSignal(m_tasks.dequeue());
    // The owner learns from the state whether the first file could be asked
    // for at all, so its probe is waited for here; the files after it go on
    // from their replies' signals.
    if (m_probing) {
        QEventLoop loop;
        m_probeLoop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_probeLoop = nullptr;
    }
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
    m_probeAttempts = 0;
    m_fileStalls = 0;
    forgetAnswerCheck();
    beginProbe(task);
}

QUrl MultithreadedDownloader::addressOf(const DownloadTask &task)
{
    QUrl address(task.url, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), task.md5);
    address.setQuery(query);
    return address;
}

// The GET of a file fetched in one request, from its first byte on; it serves
// as the file's probe. Redirects are the caller's.
QNetworkReply *MultithreadedDownloader::sendFirstGet(const QUrl &url, qint64 size, bool ranged)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept-Encoding", "identity");
    if (ranged)
        request.setRawHeader("Range", "bytes=0-");
    QNetworkReply *reply = m_manager->get(request);
    // Room for the whole file (no larger than a piece): Qt's network thread
    // then never waits for this thread to read before it takes in more.
    if (m_readBufferSize > 0)
        reply->setReadBufferSize(qMax(m_readBufferSize, size));
    return reply;
}

// While a file fetched in one request runs, the next such files of the queue
// are asked for on connections it leaves idle, so no round trip and no
// server's wait sits between two files. Each answer holds at most its file
// until it starts. Tiny files gain from several ahead; for files of megabytes
// the buffers of more than one cost more than they save.
void MultithreadedDownloader::prefetchNext()
{
    if (m_state != Running || m_probing || m_fileSize < 0 || m_missions.size() > 1
        || !isFetchedInOneRequest(m_fileSize))
        return;
    const int connections = qMin(m_threadCount, kMaxConnections);
    const int ahead = qMin(connections - 1, m_tasks.size());
    qint64 bytes = 0;
    for (int i = 0; i < ahead; ++i) {
        const DownloadTask &task = m_tasks.at(i);
        if (task.size <= 0 || !isFetchedInOneRequest(task.size))
            return;
        bytes += task.size;
        if (i > 0 && bytes > kBytesAhead)
            return;
        if (i < m_prefetched.size())
            continue;
        const QUrl address = addressOf(task);
        m_prefetched.append(Prefetch{address, sendFirstGet(address, task.size)});
    }
}

// The GET sent ahead for the file at this address, if it can serve as its
// probe; every other one sent ahead is dropped when the queue's order is not
// the one they were sent in.
QNetworkReply *MultithreadedDownloader::takePrefetched(const QUrl &url)
{
    if (m_prefetched.isEmpty())
        return nullptr;
    if (m_prefetched.first().url != url) {
        releasePrefetched();
        return nullptr;
    }
    QPointer<QNetworkReply> reply = m_prefetched.takeFirst().reply;
    if (!reply)
        return nullptr;
    // One that failed before any answer (a connection the server closed
    // meanwhile) says nothing of the file: it is asked again.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!answered && reply->isFinished()) {
        reply->deleteLater();
        return nullptr;
    }
    return reply;
}

void MultithreadedDownloader::releasePrefetched()
{
    for (const Prefetch &each : qAsConst(m_prefetched)) {
        if (each.reply)
            each.reply->deleteLater(); // deleted, never aborted, as a mission's
    }
    m_prefetched.clear();
}

// The probe of a file: a HEAD, or, for a file fetched in one request, its first
// GET, judged as the probe's answer would be (its body is then the file).
// Where the package list gives no size, a HEAD tells whether the file is split.
// The file counts as running from here on: between two files the owner sees
// Stopped and Running within one turn of the event loop.
void MultithreadedDownloader::beginProbe(const DownloadTask &task)
{
    abortProbe();
    releaseProbeReply();
    setUrl(addressOf(task));
    m_manager->setProxy(QNetworkProxy::NoProxy);

    m_probeGet = task.size > 0 && isFetchedInOneRequest(task.size);
    m_probing = true;
    m_probePending = false;
    m_probeError.clear();
    m_probeNotice.clear();
    m_probeTransient = false;
    m_probeHops = 0;
    m_probeUnranged = false;
    QNetworkReply *sentAhead = m_probeGet ? takePrefetched(m_url) : nullptr;
    if (!m_probeGet)
        releasePrefetched();
    if (m_state != Running)
        setState(Running);
    if (m_probing) // unless the owner stopped in its handler
        sendProbe(m_url, sentAhead);
}

// Redirects are followed here one request at a time: when Qt follows them
// itself it can keep the redirect's own headers beside the final answer's
// ("Content-Length: 140, 600000"), and the probe would take the redirect
// page's length for the file's size.
void MultithreadedDownloader::sendProbe(const QUrl &target, QNetworkReply *sentAhead)
{
    m_probeClock.start();
    QNetworkReply *reply = sentAhead;
    if (!reply && m_probeGet) {
        reply = sendFirstGet(target, m_currentTask.size, !m_probeUnranged);
    } else if (!reply) {
        QNetworkRequest request(target);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Accept-Encoding", "identity");
        reply = m_manager->head(request);
    }
    m_probeInFlight = reply;
    connect(reply, &QNetworkReply::finished, this, &MultithreadedDownloader::onProbeFinished);
    if (m_probeGet)
        connect(reply, &QNetworkReply::metaDataChanged, this, &MultithreadedDownloader::onProbeHeaders);
    m_probeTimer.start(m_requestTimeout);
    m_probeFailText.clear();
    if (m_headerWatchMs > 0 && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        m_probeHeaderWatch.start(m_headerWatchMs);
    // A request sent ahead may have its answer in already.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((m_probeGet && status >= 200 && status < 300) || reply->isFinished())
        probeAnswered(false);
}

// A GET's headers of a success are the file's answer: its body is the file.
void MultithreadedDownloader::onProbeHeaders()
{
    if (sender() != m_probeInFlight || !m_probeInFlight)
        return;
    const int status = m_probeInFlight->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300)
        probeAnswered(false);
}

void MultithreadedDownloader::onProbeFinished()
{
    if (sender() == m_probeInFlight && m_probeInFlight)
        probeAnswered(false);
}

void MultithreadedDownloader::onProbeTimeout()
{
    if (!m_probeInFlight)
        return;
    // Deleted, never aborted: the abort's own error would reach nobody anyway.
    disconnect(m_probeInFlight, nullptr, this, nullptr);
    probeAnswered(true);
}

void MultithreadedDownloader::probeAnswered(bool timedOut)
{
    m_probeTimer.stop();
    m_probeHeaderWatch.stop();
    QNetworkReply *reply = m_probeInFlight;
    m_probeInFlight = nullptr;
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    m_probeWaitMs = m_probeClock.elapsed();
    if (reply && !timedOut && m_probeHops < kMaxProbeRedirects) {
        const QUrl next = redirectTarget(*reply);
        if (!next.isEmpty()) {
            reply->deleteLater();
            ++m_probeHops;
            sendProbe(next, nullptr);
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_probeGet && !m_probeUnranged && status == 416) {
            // Some origins and caches refuse every range: the file is asked for whole.
            const QUrl target = reply->url();
            reply->deleteLater();
            m_probeUnranged = true;
            sendProbe(target, nullptr);
            return;
        }
    }
    m_probing = false;
    const ErrorCode result = judgeProbe(reply, timedOut);
    afterProbe(result);
}

// What the probe's answer says of the file; the writer is set up for it on success.
ErrorCode MultithreadedDownloader::judgeProbe(QNetworkReply *reply, bool timedOut)
{
    if (!reply) {
        m_probeError = QStringLiteral("no answer");
        m_probeTransient = true;
        return ErrorCode::LoadTaskFailed;
    }
    const DownloadTask &task = m_currentTask;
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
    m_rangeSupported = m_probeGet ? status == 206 : reply->rawHeader("Accept-Ranges") == "bytes";
    m_probeStatus = status;
    m_probeNetworkError = timedOut ? QNetworkReply::TimeoutError : networkError;
    const QString errorText = !m_probeFailText.isEmpty() ? m_probeFailText
                              : timedOut ? QStringLiteral("no answer within %1 ms").arg(m_requestTimeout)
                                         : probeErrorText(*reply, m_probeHops);
    // A GET whose headers came is the file's answer, even when its body was cut
    // right after them: the first mission goes on with what it brought.
    const bool answered = !timedOut && status >= 200 && status < 300;
    const bool probed = m_probeGet ? answered : answered && networkError == QNetworkReply::NoError;
    if (m_probeGet && probed && !name.isEmpty()) {
        m_probeReply = reply;
    } else {
        if (timedOut)
            reply->abort();
        reply->deleteLater();
    }

    // Only a successful answer describes the file: the length of an error page is not its size.
    if (!probed) {
        m_probeError = errorText;
        const QNetworkReply::NetworkError err = timedOut ? QNetworkReply::TimeoutError : networkError;
        m_probeTransient = isPassingFailure(err, status);
        m_probeNotice = noticeFor(err, status, errorText, true);
        return ErrorCode::LoadTaskFailed;
    }
    // A file of zero bytes is a file too; only a missing or negative length
    // fails (a GET's length is its range's, the package list gives the size).
    if (name.isEmpty() || (!m_probeGet && (!lengthRead || length < 0))) {
        m_probeError = QStringLiteral("the answer gave no file name or size");
        return ErrorCode::LoadTaskFailed;
    }
    // Where the package list gives a size, it decides: the file is never made
    // larger than that, and the ranged answers must agree with it.
    m_sizeFromTask = task.size > 0;
    m_sizeAdopted = false;
    m_refusedAnswers = 0;
    if (m_sizeFromTask && !m_probeGet && length != task.size)
        qWarning() << "the probe gives" << task.url << length << "bytes, the package list" << task.size;
    const qint64 size = m_sizeFromTask ? task.size : length;
    m_writer->close();
    m_writer->setFileName(task.filePath);
    m_writer->setSize(size);
    m_fileSize = size;
    return ErrorCode::Success;
}

void MultithreadedDownloader::afterProbe(ErrorCode result)
{
    if (m_probeLoop)
        m_probeLoop->quit();
    if (result == ErrorCode::Success) {
        const ErrorCode started = resume();
        if (started != ErrorCode::Success)
            qDebug() << "开始之后下载出错：" << toInt(started);
        return;
    }
    qDebug() << "加载任务失败" << m_probeError;
    m_probePending = true;
    // A connection closed without an answer may be a server that does not
    // speak HTTP there: read its answer ourselves before deciding.
    if (m_probeStatus == 0 && m_probeNetworkError == QNetworkReply::RemoteHostClosedError && !m_answerChecked)
        startAnswerCheck();
    afterCheck([this, token = m_runToken] {
        if (token == m_runToken)
            decideProbeFailure();
    });
}

void MultithreadedDownloader::decideProbeFailure()
{
    if (m_probeTransient && !m_status->isOnline()) {
        waitForNetwork();
        return;
    }
    if (m_probeTransient && ++m_probeAttempts <= kIncidentAttempts) {
        const int delay = waitBeforeAttempt(m_probeAttempts);
        qDebug() << "asking for the file again in" << delay << "ms, attempt" << m_probeAttempts;
        announce(m_probeAttempts, delay);
        const quint64 token = ++m_autoResumeToken;
        m_retryTimer->callAfter(delay, this, [this, token] {
            afterCheck([this, token] {
                if (token == m_autoResumeToken)
                    retryProbe();
            });
        });
        return;
    }
    m_probePending = false;
    failQueue(LoadTaskError, QStringLiteral("Load task failed : ") + m_currentTask.url, m_probeError, m_probeNotice);
}

// The file in progress waits for its probe to be sent again: a wait before an
// attempt, an interface, or the player's resume after a pause.
void MultithreadedDownloader::retryProbe()
{
    if (!m_probePending || m_state != Running || m_currentTask.url.isEmpty())
        return;
    beginProbe(m_currentTask);
}

void MultithreadedDownloader::abortProbe()
{
    m_probeTimer.stop();
    m_probeHeaderWatch.stop();
    if (m_probeInFlight) {
        QNetworkReply *reply = m_probeInFlight;
        m_probeInFlight = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
    m_probing = false;
    if (m_probeLoop)
        m_probeLoop->quit();
}

bool MultithreadedDownloader::fileLoaded() const
{
    return !m_probing && !m_writer->fileName().isEmpty() && m_fileSize >= 0 && !m_url.isEmpty();
}

ErrorCode MultithreadedDownloader::start()
{
    // The player (or the owner) resumes: a new incident, and no automatic resume pending.
    cancelAutoResume();
    endIncident();
    m_fileStalls = 0;
    const bool wasRunning = m_state == Running;
    const ErrorCode result = resume();
    if (wasRunning && result == ErrorCode::Success && m_state == Running)
        setState(Running); // said again, as every start does
    return result;
}

ErrorCode MultithreadedDownloader::resume()
{
    if (m_probing)
        return ErrorCode::Failed;
    if (!fileLoaded()) {
        // Paused before the file's probe was answered, or between two files.
        if (m_state != Paused)
            return ErrorCode::Failed;
        setState(Running);
        if (m_probePending)
            retryProbe();
        else
            startNextFile();
        return ErrorCode::Success;
    }

    m_pausedByError = false;
    ++m_runToken;
    if (m_missions.isEmpty() && !m_writer->isOpen()) {
        // The file's first start after its probe.
        if (!m_writer->open()) {
            const QString path = m_writer->fileName();
            failQueue(OpenFileError, QStringLiteral("Failed to open file : ") + path, m_writer->openError(),
                      QObject::tr("写入文件失败：%1").arg(QDir::toNativeSeparators(path)));
            return ErrorCode::OpenFailed;
        }
        if (m_fileSize > 0) {
            m_piecesDone = 0;
            m_leastWaitMs = -1;
            m_nextPieceStart = m_fileSize;
            if (m_rangeSupported) {
                // Never more connections than Qt opens to one host, and no range
                // too small to pay for its request.
                const qint64 count = qBound<qint64>(1, m_fileSize / m_minimumRangeSize,
                                                    qMin(m_threadCount, kMaxConnections));
                const qint64 chunk = m_fileSize / count;
                const qint64 piece = firstPieceSize();
                if (chunk <= piece) {
                    for (qint64 i = 0; i < count; ++i) {
                        const qint64 first = chunk * i;
                        const qint64 last = i == count - 1 ? m_fileSize - 1 : first + chunk - 1;
                        m_missions.append(createMission(first, last));
                    }
                } else {
                    for (qint64 i = 0; i < count; ++i)
                        m_missions.append(createMission(piece * i, piece * (i + 1) - 1));
                    m_nextPieceStart = piece * count;
                }
            } else {
                m_missions.append(createMission(0, -1));
            }
        }
        setFinished(false);
    } else if (m_state == Paused || m_recovering) {
        if (!m_writer->open())
            return ErrorCode::OpenFailed;
        resumeMissions();
    } else {
        qDebug() << "MultithreadedDownloader::start" << "任务不是停止的，有问题";
    }

    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    m_progressTimerId = startTimer(1000, Qt::CoarseTimer);
    if (m_state != Running)
        setState(Running);
    prefetchNext();
    // A file of zero bytes has no range to ask for: it is complete as it is.
    if (m_missions.isEmpty() && m_writer->isOpen())
        endFile();
    return ErrorCode::Success;
}

void MultithreadedDownloader::resumeMissions()
{
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished())
            mission->start();
        else
            assignNextPiece(mission);
    }
}

// Whether a file of this size is fetched by one request: no range of it would
// pay for a request of its own, and it is no larger than a piece.
bool MultithreadedDownloader::isFetchedInOneRequest(qint64 size) const
{
    return size <= m_pieceSize && (size < 2 * m_minimumRangeSize || qMin(m_threadCount, kMaxConnections) == 1);
}

// A probe's answer that no mission went on with.
void MultithreadedDownloader::releaseProbeReply()
{
    if (!m_probeReply)
        return;
    QNetworkReply *reply = m_probeReply;
    m_probeReply = nullptr;
    reply->deleteLater();
}

// Gives a connection that finished its piece the next one, if any is left.
bool MultithreadedDownloader::assignNextPiece(DownloadMission *mission)
{
    if (m_nextPieceStart >= m_fileSize || !mission->isFinished())
        return false;
    m_piecesDone += mission->bytesWritten();
    const qint64 first = m_nextPieceStart;
    const qint64 last = qMin(first + nextPieceSize(mission), m_fileSize) - 1;
    m_nextPieceStart = last + 1;
    mission->setRange(first, last);
    mission->start();
    return true;
}

// A distant server makes each request wait for its first byte: pieces grow
// until that wait is a small share of a piece's time, as measured on the
// connection's last piece. The least wait of the file's pieces stands for the
// server's distance: on a busy machine single answers wait for the event loop,
// and pieces grown for that would leave the digest waiting for the one
// connection that fetches the file's next bytes. What is left is spread over
// the connections, so none of them ends long after the others.
qint64 MultithreadedDownloader::nextPieceSize(const DownloadMission *mission)
{
    qint64 piece = m_pieceSize;
    if (mission->lastWaitMs() >= 0)
        m_leastWaitMs = m_leastWaitMs < 0 ? mission->lastWaitMs() : qMin(m_leastWaitMs, mission->lastWaitMs());
    const qint64 wait = m_leastWaitMs;
    const qint64 transfer = mission->lastTransferMs();
    const qint64 bytes = mission->lastRequestBytes();
    if (wait > 0 && bytes > 0) {
        m_bytesPerMs = double(bytes) / double(qMax<qint64>(1, transfer));
        piece = qMax(piece, qint64(m_pieceTimePerWait * double(wait) * m_bytesPerMs));
    }
    const qint64 connections = qMax(1, m_missions.size());
    const qint64 share = (m_fileSize - m_nextPieceStart + connections - 1) / connections;
    return qMin(piece, qMax(m_pieceSize, share));
}

// Before any piece of the file came, the probe's wait stands for the pieces'
// and the last measured speed (or a modest one) for theirs.
qint64 MultithreadedDownloader::firstPieceSize() const
{
    const double bytesPerMs = m_bytesPerMs > 0 ? m_bytesPerMs : kAssumedBytesPerMs;
    return qMax(m_pieceSize, qint64(m_pieceTimePerWait * double(m_probeWaitMs) * bytesPerMs));
}

DownloadMission *MultithreadedDownloader::createMission(qint64 start, qint64 end)
{
    auto *mission = new DownloadMission(this);
    connect(mission, &DownloadMission::finished, this, &MultithreadedDownloader::on_missionFinished);
    connect(mission, &DownloadMission::replyError, this, &MultithreadedDownloader::errorHanding);
    connect(mission, &DownloadMission::receiving, this, &MultithreadedDownloader::onMissionReceiving);
    connect(mission, &DownloadMission::stalled, this, &MultithreadedDownloader::onMissionStalled);
    connect(mission, &DownloadMission::answerSlow, this, &MultithreadedDownloader::onMissionAnswerSlow);
    mission->setManager(m_manager);
    mission->setWriter(m_writer);
    mission->setRange(start, end);
    mission->setFileSize(m_fileSize);
    mission->setUrl(m_url);
    mission->setReadBufferSize(m_readBufferSize);
    mission->setTimeout(m_stallTimeout);
    mission->setLowSpeedLimit(m_lowSpeedBytesPerSecond, m_lowSpeedTimeMs);
    mission->setHeaderWatch(m_headerWatchMs);
    if (m_probeReply) {
        mission->adopt(m_probeReply);
        m_probeReply = nullptr;
    } else {
        mission->start();
    }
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
// and the result comes back through onFileFinished. The next file starts at
// once, without a turn of the event loop in between.
void MultithreadedDownloader::endFile()
{
    m_bytesReceived += m_fileSize;
    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    m_progressTimerId = 0;
    clearMissions();
    m_finishedCount = 0;
    Check check;
    check.ordinal = ++m_finishRequests;
    check.task = m_currentTask;
    check.size = m_fileSize;
    m_checks.enqueue(check);
    m_writer->finishFile();
    resetWriter();
    m_fileSize = -1;
    // The download stays running between two files, and after the last one
    // until its digest is in: the queue ends with the last digest's result.
    startNextFile();
}

// Starts the next file of the queue when none is in progress and the player
// has not paused; ends the queue when no file is left and every digest is in.
void MultithreadedDownloader::startNextFile()
{
    if (m_state == Paused || m_probing || m_probePending || m_writer->isOpen())
        return;
    if (!m_tasks.isEmpty()) {
        emit startTaskSignal(m_tasks.dequeue());
        return;
    }
    if (m_checks.isEmpty()) {
        m_writer->releaseBlocks(); // nothing downloads until the next queue
        if (m_state != Stopped)
            setState(Stopped);
        emit downloadFinished();
    }
}

void MultithreadedDownloader::onFileFinished(const QString &path, const QByteArray &md5Hex, const QString &error)
{
    Q_UNUSED(path);
    const quint64 ordinal = ++m_finishResults;
    // Results come in the order the files were finished; those of a stopped queue are dropped.
    while (!m_checks.isEmpty() && m_checks.head().ordinal < ordinal)
        m_checks.dequeue();
    if (m_checks.isEmpty() || m_checks.head().ordinal != ordinal)
        return;
    m_check = m_checks.dequeue();
    m_check.digest = md5Hex;
    m_check.error = error;
    emit taskFinished(ErrorCode::Success);
}

void MultithreadedDownloader::handleTaskResult(ErrorCode result)
{
    Q_UNUSED(result);
    const Check check = m_check;
    qDebug() << "任务完成" << check.task.url;
    // A write failure has failed the queue already; an error here means the
    // file could not be read back for its digest, which counts as a failed check.
    const QByteArray expected = check.task.md5.toUtf8().toLower();
    const bool match = check.error.isEmpty() && check.digest == expected;
    qDebug() << "file path :" << check.task.filePath << " , file md5 :" << check.digest << " ,right md5"
             << expected << " 对比结果：" << match << check.error;
    if (!match) {
        m_bytesReceived -= check.size;
        const int attempts = ++m_digestAttempts[check.task.filePath];
        if (attempts >= kMaxDigestAttempts) {
            if (!check.error.isEmpty()) {
                failQueue(Md5MismatchError,
                          QStringLiteral("File could not be verified after %1 attempts : ").arg(attempts)
                              + check.task.filePath,
                          check.error, QObject::tr("文件校验失败，请稍后重试或联系官方客服"));
            } else {
                failQueue(Md5MismatchError,
                          QStringLiteral("File md5 does not match after %1 attempts : ").arg(attempts)
                              + check.task.filePath,
                          QStringLiteral("expected %1, got %2").arg(QString::fromUtf8(expected), QString::fromUtf8(check.digest)),
                          QObject::tr("文件校验失败，请稍后重试或联系官方客服"));
            }
            return;
        }
        m_tasks.enqueue(check.task);
    } else {
        m_digestAttempts.remove(check.task.filePath);
    }
    emit downloadProgress(progressNow(), m_bytesTotal);
    startNextFile();
}

bool MultithreadedDownloader::checkFileMd5(const QString &path, const QString &md5)
{
    return Platform::fileMatchesMd5(path, md5);
}

void MultithreadedDownloader::setError(Error err, const QString &title, const QString &detail, const QString &notice)
{
    m_lastError = err;
    m_lastErrorString = detail.isEmpty() ? title : title + QStringLiteral(" : ") + detail;
    m_lastErrorNotice = notice;
    qWarning() << "MultithreadedDownloader:" << m_lastErrorString;
    const ErrorCode code = err == OpenFileError || err == WriteFileError ? ErrorCode::OpenFailed
                         : err == LoadTaskError ? ErrorCode::LoadTaskFailed
                                                : ErrorCode::Failed;
    LauncherLogger::error(code, title, detail);
}

// The queue cannot go on with this file: everything stops, and nothing starts
// again by itself.
void MultithreadedDownloader::failQueue(Error err, const QString &title, const QString &detail, const QString &notice,
                                        bool resumeLater)
{
    Q_UNUSED(resumeLater);
    setError(err, title, detail, notice);
    halt();
    emit error(err);
}

// The automatic attempts are spent, or the failure will not pass by itself:
// the file stays paused with what it has, for the player's resume.
void MultithreadedDownloader::giveUp(Error err, const QString &title, const QString &detail, const QString &notice)
{
    setError(err, title, detail, notice);
    cancelAutoResume();
    ++m_runToken;
    m_recovering = false;
    m_waitingForNetwork = false;
    m_pausedByError = true;
    pauseMissions();
    if (m_state != Paused)
        setState(Paused);
    emit error(err);
}

ErrorCode MultithreadedDownloader::pause()
{
    if (m_state != Running)
        return ErrorCode::Success;
    if (fileLoaded() && !m_rangeSupported) {
        qWarning() << ": Pause is not available";
        return ErrorCode::Failed;
    }
    cancelAutoResume();
    ++m_runToken;
    m_pausedByError = false;
    m_recovering = false;
    m_waitingForNetwork = false;
    if (m_probing) {
        // The probe is asked again on resume.
        abortProbe();
        m_probePending = true;
    }
    pauseMissions();
    setState(Paused);
    return ErrorCode::Success;
}

// Nothing of the queue stays on the network while paused: what was sent
// ahead is asked again on resume.
void MultithreadedDownloader::pauseMissions()
{
    releasePrefetched();
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished())
            mission->pause();
    }
}

ErrorCode MultithreadedDownloader::stop()
{
    halt();
    return ErrorCode::Success;
}

// Stops the file in progress; a failed probe stays to be tried again.
void MultithreadedDownloader::halt()
{
    cancelAutoResume();
    ++m_runToken;
    m_pausedByError = false;
    m_recovering = false;
    m_waitingForNetwork = false;
    m_probePending = false;
    abortProbe();
    forgetAnswerCheck();
    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    releasePrefetched();
    clearMissions();
    // The close is queued behind the file's blocks, so nothing received is lost
    // and the GUI thread does not wait for the disk.
    m_writer->close();
    m_finishedCount = 0;
    resetWriter();
    m_fileSize = -1;
    m_checks.clear();
    if (m_state != Stopped)
        setState(Stopped);
}

void MultithreadedDownloader::clearMissions()
{
    releaseProbeReply();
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
    if (mission->refusal() != DownloadMission::NoRefusal) {
        handleRefusal(mission);
        return;
    }
    if (mission->lastStatus() == 0 && err == QNetworkReply::RemoteHostClosedError && !m_answerChecked)
        startAnswerCheck(); // a server that does not speak HTTP there looks the same
    const bool passing = isPassingFailure(err, mission->lastStatus());
    if (passing && !m_status->isOnline()) {
        // With no interface up there is nobody to ask: the download waits for one.
        ++m_runToken;
        pauseMissions();
        waitForNetwork();
        return;
    }
    if (passing && mission->consecutiveFailures() <= kMaxRetries) {
        retryLater(mission);
        return;
    }
    pauseForError(mission, err, passing);
}

// Asks for the failed range again after a wait that doubles with each failure,
// while the other ranges go on.
void MultithreadedDownloader::retryLater(DownloadMission *mission)
{
    const int failures = qMax(1, mission->consecutiveFailures());
    const int delay = waitBeforeAttempt(failures);
    qDebug() << "retrying a range in" << delay << "ms, attempt" << failures;
    announce(failures, delay);
    const QPointer<DownloadMission> target(mission);
    const quint64 token = m_runToken;
    m_retryTimer->callAfter(delay, this, [this, target, token] {
        afterCheck([this, target, token] {
            if (!target || token != m_runToken || m_state != Running || !m_missions.contains(target)
                || target->state() != Paused)
                return;
            target->start();
        });
    });
}

int MultithreadedDownloader::waitBeforeAttempt(int attempt)
{
    attempt = qMax(1, attempt);
    if (attempt <= kMaxRetries)
        return kFirstRetryDelayMs << (attempt - 1);
    const int resume = qMin(attempt - kMaxRetries - 1, 16);
    return int(qMin<qint64>(qint64(kFirstAutoResumeDelayMs) << resume, kLongestAutoResumeDelayMs));
}

// Says that the download goes on by itself, once per attempt of the incident.
void MultithreadedDownloader::announce(int attempt, int delayMs)
{
    m_recovering = true;
    if (attempt <= m_announcedAttempt && delayMs >= 0)
        return;
    m_announcedAttempt = qMax(m_announcedAttempt, attempt);
    emit reconnecting(attempt, kIncidentAttempts, delayMs);
}

void MultithreadedDownloader::waitForNetwork()
{
    m_online = false; // the network watch resumes when it sees an interface
    if (m_waitingForNetwork)
        return;
    m_waitingForNetwork = true;
    qDebug() << "waiting for a network interface";
    m_recovering = true;
    emit reconnecting(m_announcedAttempt + 1, kIncidentAttempts, -1);
}

// Bytes flow again, or the player took over: the next failure is a new incident.
void MultithreadedDownloader::endIncident()
{
    m_recovering = false;
    m_waitingForNetwork = false;
    m_announcedAttempt = 0;
    m_autoResumeAttempts = 0;
    m_probeAttempts = 0;
}

void MultithreadedDownloader::onMissionReceiving()
{
    if (!m_recovering || m_waitingForNetwork)
        return;
    endIncident();
    emit recovered();
}

// A request brought nothing, or too little, for a while and is asked again;
// a server that keeps doing so is given up on.
void MultithreadedDownloader::onMissionStalled()
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission) || m_state != Running)
        return;
    if (++m_fileStalls > kMaxStallsPerFile) {
        giveUp(TooSlowError, QStringLiteral("The server is too slow : ") + m_currentTask.url,
               QStringLiteral("the file stalled %1 times").arg(m_fileStalls),
               QObject::tr("服务器响应过慢，已暂停下载，请稍后重试。"));
        return;
    }
    m_recovering = true;
    emit reconnecting(m_fileStalls, kMaxStallsPerFile, 0);
}



// An answer that came whole but does not fit: ask again, or change how the
// file is fetched; nothing of it was written.
void MultithreadedDownloader::handleRefusal(DownloadMission *mission)
{
    switch (mission->refusal()) {
    case DownloadMission::RangeIgnored:
        fallBackToOneConnection(QStringLiteral("the server answers ranged requests with the whole file"));
        return;
    case DownloadMission::RangeMisplaced:
        if (++m_refusedAnswers < kMaxRefusedAnswers) {
            mission->start();
            return;
        }
        fallBackToOneConnection(QStringLiteral("the server keeps answering other ranges than asked"));
        return;
    case DownloadMission::SizeMismatch:
        if (!m_sizeFromTask && !m_sizeAdopted) {
            adoptSize(mission->answerTotal());
            return;
        }
        if (++m_refusedAnswers < kMaxRefusedAnswers) {
            mission->start();
            return;
        }
        failQueue(SizeMismatchError, QStringLiteral("File size does not match : ") + m_currentTask.filePath,
                  QStringLiteral("the server gives %1 bytes, the package list %2")
                      .arg(mission->answerTotal())
                      .arg(m_fileSize),
                  QObject::tr("服务器上的文件与资源列表不符，请联系官方客服"));
        return;
    case DownloadMission::RangeNotSatisfiable: {
        // A size past the real end came from the probe: the 416 states the
        // real one, unless the package list decides.
        const qint64 total = mission->answerTotal();
        if (total >= 0 && total != m_fileSize) {
            if (!m_sizeFromTask && !m_sizeAdopted) {
                adoptSize(total);
                return;
            }
            if (++m_refusedAnswers < kMaxRefusedAnswers) {
                mission->start();
                return;
            }
            failQueue(SizeMismatchError, QStringLiteral("File size does not match : ") + m_currentTask.filePath,
                      QStringLiteral("the server gives %1 bytes, the package list %2").arg(total).arg(m_fileSize),
                      QObject::tr("服务器上的文件与资源列表不符，请联系官方客服"));
            return;
        }
        // Some origins and caches refuse every range and serve a plain GET.
        fallBackToOneConnection(QStringLiteral("the server answers ranged requests with 416"));
        return;
    }
    case DownloadMission::EncodedContent:
        // Asked again it comes again: the server is set up so.
        giveUp(NetworkError, QStringLiteral("Download failed : ") + m_currentTask.url, mission->errorString(),
               QObject::tr("服务器发送了压缩的内容，无法写入文件，请联系官方客服"));
        return;
    case DownloadMission::NoRefusal:
        return;
    }
}

// The file is fetched again from its first byte over one request without a
// Range header; what the ranges wrote is written over with the same bytes.
void MultithreadedDownloader::fallBackToOneConnection(const QString &why)
{
    qWarning() << "MultithreadedDownloader: one connection for" << m_currentTask.url << ":" << why;
    clearMissions();
    ++m_runToken;
    m_rangeSupported = false;
    m_piecesDone = 0;
    m_nextPieceStart = m_fileSize;
    m_missions.append(createMission(0, -1));
}

// The probe's length was wrong and the package list gives none: the answers'
// size decides, and the file starts again at that size.
void MultithreadedDownloader::adoptSize(qint64 size)
{
    qWarning() << "MultithreadedDownloader: the answers give" << m_currentTask.url << size << "bytes, the probe"
               << m_fileSize;
    m_sizeAdopted = true;
    clearMissions();
    m_writer->close();
    m_writer->setFileName(m_currentTask.filePath);
    m_writer->setSize(size);
    m_fileSize = size;
    resume();
}

// A range's retries are spent, or its failure will not pass by itself.
void MultithreadedDownloader::pauseForError(DownloadMission *mission, QNetworkReply::NetworkError err, bool resumeLater)
{
    const QString notice = noticeFor(err, mission->lastStatus(), mission->errorString(), true);
    if (!resumeLater || m_autoResumeAttempts >= kAutoResumeAttempts) {
        giveUp(NetworkError, QStringLiteral("Download failed : ") + m_currentTask.url, mission->errorString(), notice);
        return;
    }
    // The whole download waits and resumes by itself: the server fails for all
    // of its ranges alike.
    ++m_runToken;
    pauseMissions();
    m_pausedByError = true;
    scheduleAutoResume();
}

// A failure of the server that no interface shows: the download resumes by
// itself, a bounded number of times with growing waits.
void MultithreadedDownloader::scheduleAutoResume()
{
    ++m_autoResumeAttempts;
    const int attempt = kMaxRetries + m_autoResumeAttempts;
    const int delay = waitBeforeAttempt(attempt);
    const quint64 token = ++m_autoResumeToken;
    qDebug() << "resuming by itself in" << delay << "ms, attempt" << attempt;
    announce(attempt, delay);
    m_retryTimer->callAfter(delay, this, [this, token] {
        afterCheck([this, token] {
            if (token != m_autoResumeToken || m_probing || m_state != Running || !m_pausedByError)
                return;
            const ErrorCode result = resume();
            if (result != ErrorCode::Success)
                qDebug() << "自动重新下载任务失败：" << toInt(result);
        });
    });
}

void MultithreadedDownloader::cancelAutoResume()
{
    ++m_autoResumeToken;
}

QString MultithreadedDownloader::noticeFor(QNetworkReply::NetworkError err, int status, const QString &detail,
                                           bool retriesSpent) const
{
    switch (err) {
    case QNetworkReply::ContentNotFoundError:
        return QObject::tr("网络异常：资源无法找到，请联系官方客服");
    case QNetworkReply::ContentAccessDenied:
        return QObject::tr("网络异常：连接访问被拒绝，已暂停下载，请检查网络情况");
    case QNetworkReply::RemoteHostClosedError:
        return QObject::tr("远程主机关闭连接，请稍后重试或检查网络连接。");
    default:
        break;
    }
    if (retriesSpent && isPassingFailure(err, status))
        return QObject::tr("网络连接失败，已达到最大重试次数，请稍后重试或检查网络连接。");
    return QObject::tr("网络异常：%1，已暂停下载").arg(detail);
}



// Resumes only what the loss of every interface interrupted: a download the
// player paused, or one given up on, waits for the player.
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
    m_online = true;
    if (!m_waitingForNetwork || m_state != Running)
        return;
    qDebug() << "网络恢复，开始自动重新下载任务";
    m_waitingForNetwork = false;
    if (m_probePending) {
        retryProbe();
        return;
    }
    const ErrorCode result = resume();
    if (result != ErrorCode::Success)
        qDebug() << "自动重新下载任务失败：" << toInt(result);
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

void MultithreadedDownloader::setHeaderWatch(int milliseconds)
{
    m_headerWatchMs = qMax(0, milliseconds);
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setHeaderWatch(m_headerWatchMs);
}

// Reads the start of the file's answer over a socket of our own, once per
// file; the automatic attempts of the file wait for what it finds.
void MultithreadedDownloader::startAnswerCheck()
{
    if (m_answerCheck || m_answerChecked || m_url.isEmpty())
        return;
    m_answerChecked = true;
    m_answerCheck = new AnswerCheck(m_url, qMax(1000, m_requestTimeout / 3), this);
    connect(m_answerCheck, &AnswerCheck::done, this, &MultithreadedDownloader::onAnswerChecked);
    m_answerCheck->start();
}

void MultithreadedDownloader::onAnswerChecked(AnswerCheck::Verdict verdict)
{
    if (sender() != m_answerCheck)
        return;
    m_answerCheck->deleteLater();
    m_answerCheck = nullptr;
    const QString found = AnswerCheck::describe(verdict);
    if (!found.isEmpty())
        qWarning() << "MultithreadedDownloader:" << found << m_url;
    if (verdict == AnswerCheck::HeaderTooLarge) {
        // Each attempt whose header does not come in time fails as this one.
        m_headerTooLarge = true;
        if (m_probeInFlight && !m_probeInFlight->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            failProbeAnswer(found);
        for (DownloadMission *mission : m_missions)
            mission->failWaitingAnswer(found);
    } else if (verdict == AnswerCheck::NotHttp) {
        // Asked again it answers the same: nothing to wait for.
        if (m_probePending) {
            m_probeError = found;
            m_probeTransient = false;
            m_probeNotice = QObject::tr("网络异常：%1，已暂停下载").arg(found);
        } else if (fileLoaded() && m_state == Running) {
            giveUp(NetworkError, QStringLiteral("Download failed : ") + m_currentTask.url, found,
                   QObject::tr("网络异常：%1，已暂停下载").arg(found));
        }
    }
    const QList<std::function<void()>> waiting = m_afterCheck;
    m_afterCheck.clear();
    for (const auto &attempt : waiting)
        attempt();
}

void MultithreadedDownloader::afterCheck(std::function<void()> attempt)
{
    if (m_answerCheck)
        m_afterCheck.append(std::move(attempt));
    else
        attempt();
}

void MultithreadedDownloader::forgetAnswerCheck()
{
    if (m_answerCheck) {
        disconnect(m_answerCheck, nullptr, this, nullptr);
        m_answerCheck->deleteLater();
        m_answerCheck = nullptr;
    }
    m_afterCheck.clear();
    m_answerChecked = false;
    m_headerTooLarge = false;
}

// The probe's request is let go before its answer's header came.
void MultithreadedDownloader::failProbeAnswer(const QString &text)
{
    if (!m_probeInFlight)
        return;
    m_probeFailText = text;
    disconnect(m_probeInFlight, nullptr, this, nullptr);
    probeAnswered(true);
}

void MultithreadedDownloader::onMissionAnswerSlow()
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission) || m_state != Running)
        return;
    if (m_headerTooLarge)
        mission->failWaitingAnswer(AnswerCheck::describe(AnswerCheck::HeaderTooLarge));
    else
        startAnswerCheck();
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
        LauncherLogger::error(ErrorCode::NetworkError, QString::fromLatin1(ReportText::kUrlError), text);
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

void MultithreadedDownloader::setLowSpeedLimit(int bytesPerSecond, int milliseconds)
{
    m_lowSpeedBytesPerSecond = qMax(0, bytesPerSecond);
    m_lowSpeedTimeMs = qMax(1, milliseconds);
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setLowSpeedLimit(m_lowSpeedBytesPerSecond, m_lowSpeedTimeMs);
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
