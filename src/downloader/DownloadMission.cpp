#include "DownloadMission.h"

#include "MultithreadedDownloaderWriter.h"
#include "ServerAnswer.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

namespace Zarvek {

DownloadMission::DownloadMission(QObject *parent)
    : AbstractMission(parent)
{
}

DownloadMission::~DownloadMission()
{
    if (m_state == Running)
        stop();
    releaseReply();
}

void DownloadMission::setRange(qint64 start, qint64 end)
{
    if (m_state != Stopped)
        return;
    if (start != m_rangeStart || end != m_rangeEnd) {
        m_bytesWritten = 0; // nothing of a new range is written yet
        m_furthestWritten = 0;
    }
    m_rangeStart = start;
    m_rangeEnd = end;
}

bool DownloadMission::isRanged() const
{
    return m_rangeStart >= 0 && m_rangeEnd > 0;
}

// Bytes the range holds; -1 when unknown (an unranged request of a file whose
// size is not known).
qint64 DownloadMission::expectedBytes() const
{
    if (isRanged()) {
        qint64 last = m_rangeEnd;
        if (m_fileSize > 0)
            last = qMin(last, m_fileSize - 1);
        return qMax<qint64>(0, last - m_rangeStart + 1);
    }
    return m_fileSize;
}

// Forgets the last request and its answer before the next; refused while one runs.
bool DownloadMission::beginRequest()
{
    if (m_state == Running) {
        qDebug() << "DownloadMission： 任务没有被停止或关闭";
        return false;
    }
    releaseReply();
    m_errorString.clear();
    m_refusal = ServerAnswer::NoRefusal;
    m_answerTotal = -1;
    m_lastStatus = 0;
    m_answerRefused = false;
    return true;
}

// The request about to go out is measured from here, from the bytes written so far.
void DownloadMission::beginMeasures()
{
    m_requestStartBytes = m_bytesWritten;
    m_speedWindowStartBytes = m_bytesWritten;
    m_answerAtMs = -1;
    m_hops = 0;
    m_requestClock.start();
    m_speedWindowStartMs = clock()->now();
}

void DownloadMission::setLimits(const RequestLimits &limits)
{
    m_limits = limits;
    setLowSpeedLimit(limits.lowSpeedBytesPerSecond, limits.lowSpeedMs);
    if (m_reply && limits.readBufferSize > 0)
        m_reply->setReadBufferSize(limits.readBufferSize);
}

ErrorCode DownloadMission::start()
{
    if (!beginRequest())
        return ErrorCode::Failed;

    if (!isRanged())
        m_bytesWritten = 0; // the whole answer comes again from its first byte

    setFinished(false);
    setState(Running);

    const qint64 expected = expectedBytes();
    if (expected >= 0 && m_bytesWritten >= expected) {
        // Everything is written already: done without asking (a request would get 416).
        QTimer::singleShot(0, this, [this] {
            if (m_state == Running && !m_reply)
                completeIfDone();
        });
        return ErrorCode::Success;
    }

    beginMeasures();
    send(m_url);
    return ErrorCode::Success;
}

// One request of the range: the first, or a redirect's, each for the rest of the range.
void DownloadMission::send(const QUrl &url)
{
    QNetworkRequest request(url);
    if (isRanged()) {
        const qint64 last = m_fileSize > 0 ? qMin(m_rangeEnd, m_fileSize - 1) : m_rangeEnd;
        request.setRawHeader("Range", QStringLiteral("bytes=%1-%2")
                                          .arg(m_rangeStart + m_bytesWritten)
                                          .arg(last)
                                          .toLatin1());
    }
    // Bytes as stored: a compressed answer cannot be written at file offsets.
    request.setRawHeader("Accept-Encoding", "identity");
    // Redirects are the mission's: Qt following them itself keeps the
    // redirect's headers beside the final answer's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    m_reply = m_manager->get(request);
    if (m_limits.readBufferSize > 0)
        m_reply->setReadBufferSize(m_limits.readBufferSize);
    listen();
}

ErrorCode DownloadMission::adopt(QNetworkReply *reply)
{
    if (!reply || !beginRequest())
        return ErrorCode::Failed;
    m_bytesWritten = 0;
    setFinished(false);
    setState(Running);
    m_reply = reply;
    beginMeasures();
    listen();
    // What came while the owner waited for the headers, and maybe the end.
    const QPointer<QNetworkReply> adopted(reply);
    QTimer::singleShot(0, this, [this, adopted] {
        if (!adopted || adopted != m_reply || !acceptAnswer())
            return;
        // Bytes that came before a cut are good: read them before the end.
        readAvailable();
        if (adopted == m_reply && m_reply->isFinished())
            handleFinished();
    });
    return ErrorCode::Success;
}

// Listens to the request in flight from its first signal on, and watches it
// with watches of its own: they go with it.
void DownloadMission::listen()
{
    m_answerAccepted = false;
    m_replyFinished = false;
    connect(m_reply, &QNetworkReply::finished, this, &DownloadMission::on_finished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadMission::on_errorOccurred);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadMission::writeData);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadMission::on_metaDataChanged);
    m_watchdog = clock()->watch(this, [this] { onWatchdogTimeout(); });
    m_headerWatch = clock()->watch(this, [this] {
        if (m_state == Running && m_reply && !ServerAnswer::headerHasCome(*m_reply))
            emit answerSlow();
    });
    startWatchdog();
    if (m_limits.headerWatchMs > 0 && !ServerAnswer::headerHasCome(*m_reply))
        m_headerWatch->start(m_limits.headerWatchMs);
}

void DownloadMission::failWaitingAnswer(const QString &text)
{
    if (m_state == Running && m_reply && !ServerAnswer::headerHasCome(*m_reply)) {
        m_answerRefused = true;
        fail(QNetworkReply::ProtocolFailure, text);
    }
}

void DownloadMission::on_metaDataChanged()
{
    if (sender() != m_reply || !m_reply)
        return;
    m_headerWatch->stop();
    startWatchdog();
    // An answer that cannot be written is refused with its headers, before its body.
    if (ServerAnswer::headerHasCome(*m_reply))
        acceptAnswer();
}

// True when the answer in flight may be written; otherwise the mission has
// followed its redirect, or failed with it, and nothing of it is written.
bool DownloadMission::acceptAnswer()
{
    if (m_answerAccepted)
        return true;
    if (!ServerAnswer::headerHasCome(*m_reply))
        return false;
    const ServerAnswer::Headers answer = ServerAnswer::of(*m_reply);
    m_lastStatus = answer.status;
    const ServerAnswer::Fit fit =
        ServerAnswer::fit(answer, ServerAnswer::Asked{isRanged(), m_rangeStart + m_bytesWritten, m_fileSize, m_hops});
    switch (fit.kind) {
    case ServerAnswer::Fit::Accepted:
        m_answerAccepted = true;
        m_answerAtMs = m_requestClock.elapsed();
        return true;
    case ServerAnswer::Fit::Redirected:
        ++m_hops;
        on_redirected(fit.target);
        releaseReply();
        send(fit.target);
        return false;
    case ServerAnswer::Fit::Refused:
        refuse(fit.refusal, fit.statedSize, fit.text);
        return false;
    case ServerAnswer::Fit::Failed:
        fail(fit.error, fit.text);
        return false;
    }
    return false;
}

void DownloadMission::writeData()
{
    if (!m_reply || sender() != m_reply)
        return;
    readAvailable();
}

void DownloadMission::readAvailable()
{
    if (!m_reply || !acceptAnswer())
        return;
    const bool firstBytes = m_bytesWritten == m_requestStartBytes;
    const qint64 expected = expectedBytes();
    while (m_reply->bytesAvailable() > 0) {
        if (m_writer->isThrottled()) {
            // The disk is behind: leave the bytes in the reply (its buffer is
            // bounded, so TCP slows the sender) until the writer drained.
            stopWatchdog();
            return;
        }
        const qint64 available = m_reply->bytesAvailable();
        const qint64 wanted = expected >= 0 ? expected - m_bytesWritten : available;
        if (wanted <= 0) {
            m_reply->skip(available); // beyond the range: never written
            break;
        }
        // Straight into a block of the writer's, which it reuses once written.
        const int length = int(qMin<qint64>(qMin(available, wanted), m_writer->blockSize()));
        QByteArray block = m_writer->takeBlock(length);
        if (m_reply->read(block.data(), length) != length)
            break;
        m_writer->write(std::move(block), m_rangeStart + m_bytesWritten);
        m_bytesWritten += length;
        if (m_bytesWritten > m_furthestWritten) {
            m_furthestWritten = m_bytesWritten;
            m_consecutiveFailures = 0;
        }
    }
    if (firstBytes && m_bytesWritten > m_requestStartBytes) {
        const QPointer<QNetworkReply> reply(m_reply);
        emit receiving();
        if (!reply || reply != m_reply)
            return; // the owner changed course in its handler
    }
    if (isTooSlow()) {
        qDebug() << "DownloadMission: less than" << m_limits.lowSpeedBytesPerSecond << "bytes a second, asking again from"
                 << m_rangeStart + m_bytesWritten;
        stall();
        return;
    }
    startWatchdog();
    if (m_replyFinished)
        completeIfDone();
}

// Over each low-speed time of a request, at least the floor's bytes must come.
bool DownloadMission::isTooSlow()
{
    if (m_limits.lowSpeedBytesPerSecond <= 0 || m_replyFinished)
        return false;
    const qint64 now = clock()->now();
    if (now - m_speedWindowStartMs < m_limits.lowSpeedMs)
        return false;
    const qint64 floor = qint64(m_limits.lowSpeedBytesPerSecond) * (now - m_speedWindowStartMs) / 1000;
    if (m_bytesWritten - m_speedWindowStartBytes < floor)
        return true;
    m_speedWindowStartMs = now;
    m_speedWindowStartBytes = m_bytesWritten;
    return false;
}

void DownloadMission::resumeReading()
{
    if (m_state == Running && m_reply && (m_reply->bytesAvailable() > 0 || m_replyFinished))
        readAvailable();
    else if (m_state == Running && m_reply && !m_watchdog->isActive())
        startWatchdog();
}

void DownloadMission::on_finished()
{
    if (!m_reply || sender() != m_reply)
        return;
    handleFinished();
}

void DownloadMission::handleFinished()
{
    if (m_reply->error() != QNetworkReply::NoError) {
        handleError(m_reply->error());
        return;
    }
    if (!acceptAnswer())
        return;
    m_replyFinished = true;
    stopWatchdog();
    readAvailable(); // held back while the writer is throttled: resumeReading completes it
}

// The request in flight has ended and all it carried was read.
void DownloadMission::completeIfDone()
{
    if (m_reply && m_reply->bytesAvailable() > 0)
        return;
    stopWatchdog();
    const qint64 expected = expectedBytes();
    if (expected < 0 || m_bytesWritten >= expected) {
        if (m_reply && m_answerAtMs >= 0) {
            m_lastWaitMs = m_answerAtMs;
            m_lastTransferMs = m_requestClock.elapsed() - m_answerAtMs;
            m_lastRequestBytes = m_bytesWritten - m_requestStartBytes;
        }
        releaseReply();
        setState(Stopped);
        setFinished(true);
        return;
    }
    // A short answer: ask again for the rest, as long as answers bring bytes.
    if (m_reply && isRanged() && m_bytesWritten > m_requestStartBytes) {
        releaseReply();
        setState(Paused);
        start();
        return;
    }
    // Qt reports a connection cut within the body either as this error or as a
    // short answer, depending on timing; both are the same incident.
    fail(QNetworkReply::RemoteHostClosedError,
         QStringLiteral("the answer ended after %1 of %2 bytes").arg(m_bytesWritten).arg(expected));
}

void DownloadMission::on_errorOccurred(QNetworkReply::NetworkError err)
{
    if (!m_reply || sender() != m_reply)
        return;
    handleError(err);
}

void DownloadMission::handleError(QNetworkReply::NetworkError err)
{
    if (err == QNetworkReply::OperationCanceledError)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        m_lastStatus = status.toInt();
    // Bytes of a fit answer that came before it was cut are kept (an adopted
    // request may hold some nobody was told of).
    if (ServerAnswer::isFileAnswer(m_lastStatus) && m_reply->bytesAvailable() > 0) {
        if (!acceptAnswer())
            return; // refused, and failed with that
        readAvailable();
    }
    fail(err, m_reply->errorString());
}

// An answer that came without an error but cannot be written.
void DownloadMission::refuse(Refusal refusal, qint64 total, const QString &text)
{
    // Set before the failure is signalled: the owner reads them in its handler.
    m_refusal = refusal;
    m_answerTotal = total;
    fail(QNetworkReply::ProtocolFailure, text);
}

void DownloadMission::fail(QNetworkReply::NetworkError err, const QString &text)
{
    ++m_consecutiveFailures;
    m_lastFailureAnswered = m_answerRefused || ServerAnswer::isFileAnswer(m_lastStatus);
    // Disconnect and pause first: the owner may show a box, whose event loop
    // must find this request gone.
    releaseReply();
    stopWatchdog();
    if (m_state == Running)
        setState(Paused);
    m_errorString = text;
    qDebug() << " 下载任务报错：" << err << text;
    emit replyError(err);
}

void DownloadMission::on_redirected(const QUrl &newUrl)
{
    qDebug() << "Redirected to:" << newUrl;
}

ErrorCode DownloadMission::pause()
{
    stopWatchdog();
    if (m_state != Running)
        return ErrorCode::Success;
    setState(Paused);
    releaseReply();
    return ErrorCode::Success;
}

ErrorCode DownloadMission::stop()
{
    qDebug() << "DownloadMission::stop()";
    stopWatchdog();
    if (m_state != Running)
        return ErrorCode::Success;
    setState(Stopped);
    releaseReply();
    reset();
    return ErrorCode::Success;
}

QString DownloadMission::errorString() const
{
    if (m_reply && m_reply->error() != QNetworkReply::NoError)
        return m_reply->errorString();
    return m_errorString;
}

void DownloadMission::setReadBufferSize(qint64 size)
{
    m_limits.readBufferSize = size;
    if (m_reply)
        m_reply->setReadBufferSize(size);
}

void DownloadMission::onWatchdogTimeout()
{
    if (m_state != Running)
        return;
    qDebug() << "DownloadMission: no data for" << m_limits.stallMs << "ms, asking again from" << m_rangeStart + m_bytesWritten;
    stall();
}

// The request in flight is let go and asked again, unless the owner, told of
// the stall, paused the mission.
void DownloadMission::stall()
{
    stopWatchdog();
    releaseReply();
    emit stalled();
    if (m_state != Running)
        return;
    setState(Paused);
    start();
}

void DownloadMission::setLowSpeedLimit(int bytesPerSecond, int milliseconds)
{
    m_limits.lowSpeedBytesPerSecond = qMax(0, bytesPerSecond);
    m_limits.lowSpeedMs = qMax(1, milliseconds);
}

// Disconnected first, so the old request's last signals reach nothing.
void DownloadMission::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    m_watchdog.reset();
    m_headerWatch.reset();
    disconnect(reply, nullptr, this, nullptr);
    // Deleted, never aborted: an abort reports a cancellation, and an error the
    // network thread has already queued for the reply (an HTTP error status, a
    // reset) then arrives as a second error, which Qt refuses with a warning.
    // The deletion ends the request and closes its connection all the same.
    reply->deleteLater();
}

void DownloadMission::reset()
{
    m_rangeStart = -1;
    m_rangeEnd = -1;
    m_bytesWritten = 0;
    m_furthestWritten = 0;
    setState(Stopped);
}

RequestClock *DownloadMission::clock() const
{
    return m_limits.clock ? m_limits.clock : RequestClock::system();
}

void DownloadMission::startWatchdog()
{
    if (m_watchdog)
        m_watchdog->start(m_limits.stallMs);
}

void DownloadMission::stopWatchdog()
{
    if (m_watchdog)
        m_watchdog->stop();
}

// ---- kept for the interface

void DownloadMission::reDownload()
{
    stopWatchdog();
    pause();
    start();
}

// Past its bound it stops without a box: the owner tells the player.
void DownloadMission::retryDownload()
{
    if (m_retryCount < m_maxRetryCount) {
        ++m_retryCount;
        reDownload();
        return;
    }
    stop();
}

} // namespace Zarvek
