#include "FileProbe.h"

#include "ServerAnswer.h"

#include "platform/http/StatedLength.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace Zarvek {

namespace {

// Redirects are the probe's; the file is asked for as stored, never encoded.
QNetworkRequest probeRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

} // namespace

FileProbe::FileProbe(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_secondManager(new QNetworkAccessManager(this))
{
    m_secondManager->setProxy(manager->proxy()); // the owner's choice, for both
}

FileProbe::~FileProbe() = default;

void FileProbe::start(const QUrl &url, bool asGet, qint64 size, QNetworkReply *sentAhead)
{
    releaseAnswer();
    m_get = asGet;
    m_size = size;
    m_unranged = false;
    m_hops = 0;
    send(url, sentAhead);
}

void FileProbe::send(const QUrl &target, QNetworkReply *sentAhead)
{
    m_clock.start();
    QNetworkReply *reply = sentAhead;
    if (!reply && m_get) {
        reply = sendFirstGet(target, m_size, !m_unranged);
    } else if (!reply) {
        reply = m_manager->head(probeRequest(target));
    }
    m_inFlight = reply;
    connect(reply, &QNetworkReply::finished, this, &FileProbe::onFinished);
    if (m_get)
        connect(reply, &QNetworkReply::metaDataChanged, this, &FileProbe::onHeaders);
    RequestClock *clock = m_limits.clock ? m_limits.clock : RequestClock::system();
    m_timeout = clock->watch(this, [this] {
        if (m_inFlight)
            finish(true);
    });
    m_headerWatch = clock->watch(this, [this] { onHeaderWatch(); });
    m_timeout->start(m_timeoutMs);
    m_failText.clear();
    if (m_limits.headerWatchMs > 0 && !ServerAnswer::headerHasCome(*reply))
        m_headerWatch->start(m_limits.headerWatchMs);
    // A request sent ahead may have its answer in already.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((m_get && ServerAnswer::isFileAnswer(status)) || reply->isFinished())
        finish(false);
}

// The GET of a file fetched in one request, from its first byte on.
QNetworkReply *FileProbe::sendFirstGet(const QUrl &url, qint64 size, bool ranged, QNetworkAccessManager *manager)
{
    QNetworkRequest request = probeRequest(url);
    if (ranged)
        request.setRawHeader("Range", "bytes=0-");
    QNetworkReply *reply = (manager ? manager : m_manager)->get(request);
    // Room for the whole file (no larger than a piece): Qt's network thread
    // then never waits for this thread to read before it takes in more.
    if (m_limits.readBufferSize > 0)
        reply->setReadBufferSize(qMax(m_limits.readBufferSize, size));
    return reply;
}

// A GET's headers of a success are the file's answer: its body is the file.
void FileProbe::onHeaders()
{
    if (sender() != m_inFlight || !m_inFlight)
        return;
    if (ServerAnswer::isFileAnswer(m_inFlight->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
        finish(false);
}

void FileProbe::onFinished()
{
    if (sender() == m_inFlight && m_inFlight)
        finish(false);
}

void FileProbe::onHeaderWatch()
{
    if (m_inFlight && !ServerAnswer::headerHasCome(*m_inFlight))
        emit headerSlow();
}

void FileProbe::failWaitingAnswer(const QString &text)
{
    if (!m_inFlight || ServerAnswer::headerHasCome(*m_inFlight))
        return;
    m_failText = text;
    finish(true);
}

void FileProbe::finish(bool timedOut)
{
    releaseWatches();
    QNetworkReply *reply = m_inFlight;
    m_inFlight = nullptr;
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    if (reply && !timedOut) {
        const ServerAnswer::Headers answer = ServerAnswer::of(*reply);
        if (ServerAnswer::redirect(answer, m_hops) == ServerAnswer::Redirect::Follow) {
            reply->deleteLater();
            ++m_hops;
            send(ServerAnswer::target(answer), nullptr);
            return;
        }
        if (m_get && !m_unranged && answer.status == 416 && m_hops < ServerAnswer::kMaxRedirects) {
            // Some origins and caches refuse every range: the file is asked for whole.
            reply->deleteLater();
            m_unranged = true;
            send(answer.url, nullptr);
            return;
        }
    }
    const Outcome outcome = judge(reply, timedOut);
    emit answered(outcome);
}

void FileProbe::releaseWatches()
{
    m_timeout.reset();
    m_headerWatch.reset();
}

// What the final answer says; a GET that answered is kept for the file's first
// connection, every other reply let go.
FileProbe::Outcome FileProbe::judge(QNetworkReply *reply, bool timedOut)
{
    Outcome outcome;
    outcome.hops = m_hops;
    outcome.waitMs = m_clock.elapsed();
    outcome.refusedUnread = !m_failText.isEmpty();
    if (!reply) {
        outcome.error = QNetworkReply::UnknownNetworkError;
        outcome.failure = QStringLiteral("no answer");
        return outcome;
    }
    const ServerAnswer::Headers answer = ServerAnswer::of(*reply);
    outcome.status = answer.status;
    outcome.statedLength = Net::statedLength(answer.contentLength);
    outcome.name = ServerAnswer::fileName(answer);
    outcome.servesRanges = ServerAnswer::servesRanges(answer, m_get);
    outcome.error = timedOut ? QNetworkReply::TimeoutError : reply->error();
    // A GET whose headers came is the file's answer, even when its body was cut
    // right after them: the first connection goes on with what it brought.
    outcome.answered = !timedOut && ServerAnswer::isFileAnswer(answer.status) && (m_get || !answer.failed);
    if (!outcome.answered) {
        const QString redirectRefused =
            ServerAnswer::describe(ServerAnswer::redirect(answer, m_hops), answer, m_hops);
        outcome.failure = !m_failText.isEmpty() ? m_failText
                          : timedOut ? QStringLiteral("no answer within %1 ms").arg(m_timeoutMs)
                          : !redirectRefused.isEmpty() ? redirectRefused
                                                       : reply->errorString();
    }
    if (m_get && outcome.answered && !outcome.name.isEmpty()) {
        m_answer = reply;
    } else {
        if (timedOut)
            reply->abort();
        reply->deleteLater();
    }
    return outcome;
}

QNetworkReply *FileProbe::takeAnswer()
{
    QNetworkReply *reply = m_answer;
    m_answer = nullptr;
    return reply;
}

void FileProbe::releaseAnswer()
{
    if (QNetworkReply *reply = takeAnswer())
        reply->deleteLater();
}

void FileProbe::abort()
{
    releaseAnswer();
    releaseWatches();
    if (m_inFlight) {
        QNetworkReply *reply = m_inFlight;
        m_inFlight = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
}

void FileProbe::sendAhead(const QUrl &url, qint64 size)
{
    // Every other file ahead goes through a second manager: each manager reads
    // its answers on a network thread of its own, and for tiny files reading
    // the answers' headers is most of the work.
    QNetworkAccessManager *manager = (m_aheadSent++ % 2) ? m_secondManager : m_manager;
    m_ahead.append(Ahead{url, sendFirstGet(url, size, true, manager)});
}

QNetworkReply *FileProbe::takeSentAhead(const QUrl &url)
{
    if (m_ahead.isEmpty())
        return nullptr;
    if (m_ahead.first().url != url) {
        releaseSentAhead();
        return nullptr;
    }
    QPointer<QNetworkReply> reply = m_ahead.takeFirst().reply;
    if (!reply)
        return nullptr;
    // One that failed before any answer (a connection the server closed
    // meanwhile) says nothing of the file: it is asked again.
    if (!ServerAnswer::headerHasCome(*reply) && reply->isFinished()) {
        reply->deleteLater();
        return nullptr;
    }
    return reply;
}

void FileProbe::releaseSentAhead()
{
    for (const Ahead &each : qAsConst(m_ahead)) {
        if (each.reply)
            each.reply->deleteLater(); // deleted, never aborted, as a mission's
    }
    m_ahead.clear();
}

} // namespace Zarvek
