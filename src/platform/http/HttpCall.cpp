#include "platform/http/HttpCall.h"

#include "platform/http/HttpClient.h"
#include "platform/http/QueryText.h"
#include "platform/http/RedirectRule.h"
#include "platform/http/StatedLength.h"

#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

namespace Net {

namespace {

// Read-ahead that Qt may hold for a download; the rest waits in the socket.
constexpr qint64 kDownloadReadBuffer = 256 * 1024;

// Redirects Qt refused to follow by the caller's policy: asked again, the
// server redirects the same way.
bool isRefusedRedirect(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::TooManyRedirectsError || error == QNetworkReply::InsecureRedirectError;
}

} // namespace

HttpCall::HttpCall(HttpClient *client, const HttpRequest &request)
    : QObject(client)
    , m_client(client)
    , m_request(request)
{
    for (const auto &attribute : m_request.m_attributes) {
        if (attribute.first == QNetworkRequest::RedirectPolicyAttribute)
            m_followsRedirects = false;
    }
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        attemptFailed(QStringLiteral("Request timed out after %1 seconds").arg(m_request.m_timeoutSeconds),
                      true);
    });
}

HttpCall::~HttpCall()
{
    dropReply();
}

void HttpCall::start()
{
    m_attemptsLeft = qMax(0, m_request.m_retries);
    if (!isRequestableUrl(QUrl(m_request.m_url))) {
        finish(false, QStringLiteral("Unsupported address \"%1\": only http and https addresses are requested")
                          .arg(m_request.m_url));
        return;
    }
    startAttempt();
}

void HttpCall::abort(const QString &errorText)
{
    if (!m_ended)
        finish(false, errorText);
}

// The request's address with its query items; a redirect's target is asked as it is.
QUrl HttpCall::firstUrl() const
{
    QUrl url(m_request.m_url);
    if (!m_request.m_query.isEmpty()) {
        QString query = url.query(QUrl::FullyEncoded);
        for (const auto &item : m_request.m_query) {
            if (!query.isEmpty())
                query += QLatin1Char('&');
            query += encodedQueryPart(item.first) + QLatin1Char('=') + encodedQueryPart(item.second);
        }
        url.setQuery(query, QUrl::StrictMode);
    }
    return url;
}

QNetworkRequest HttpCall::buildRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    bool encodingChosen = false;
    for (const auto &header : m_request.m_headers) {
        request.setRawHeader(header.first, header.second);
        if (header.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0)
            encodingChosen = true;
    }
    // Bodies arrive as sent, so sizes and digests match what the server stores.
    if (!encodingChosen)
        request.setRawHeader("Accept-Encoding", "identity");
    if (m_followsRedirects) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    } else {
        // Qt follows by the caller's policy, within the kit's bound.
        request.setMaximumRedirectsAllowed(RedirectRule::kMaxRedirects);
    }
    for (const auto &attribute : m_request.m_attributes)
        request.setAttribute(attribute.first, attribute.second);
    return request;
}

void HttpCall::startAttempt()
{
    if (m_ended)
        return;
    m_body.clear();
    m_received = 0;
    m_hops = 0;

    const bool toFile = !m_request.m_downloadPath.isEmpty();
    if (toFile) {
        // A fresh temporary file per attempt: a retried download starts from scratch.
        m_file.reset(new QSaveFile(m_request.m_downloadPath));
        if (!m_file->open(QIODevice::WriteOnly)) {
            finish(false, QStringLiteral("Cannot write \"%1\": %2")
                              .arg(m_request.m_downloadPath, m_file->errorString()));
            return;
        }
    }

    send(firstUrl());
    if (m_request.m_timeoutSeconds > 0)
        m_timer.start(m_request.m_timeoutSeconds * 1000);
}

// One request of the attempt: the first, or a redirect's; the attempt's
// time-out covers them all.
void HttpCall::send(const QUrl &url)
{
    const bool toFile = !m_request.m_downloadPath.isEmpty();
    m_reply = static_cast<QNetworkAccessManager *>(m_client)->get(buildRequest(url));
    if (toFile)
        m_reply->setReadBufferSize(kDownloadReadBuffer);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpCall::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpCall::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpCall::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &HttpCall::onFinished);
}

void HttpCall::onMetaDataChanged()
{
    if (!m_request.m_downloadPath.isEmpty() || isRedirectReply())
        return;
    if (statedLength(*m_reply) > HttpRequest::kMaxBodySize)
        attemptFailed(QStringLiteral("reply too large"), false);
}

void HttpCall::onReadyRead()
{
    while (m_reply && m_reply->bytesAvailable() > 0) {
        if (!storeBody(m_reply->read(kDownloadReadBuffer)))
            return;
    }
}

bool HttpCall::storeBody(const QByteArray &data)
{
    if (isRedirectReply())
        return true; // a redirect's page is no part of the document
    m_received += data.size();
    if (m_file) {
        if (isErrorReply())
            return true; // an error page is no part of the file
        if (m_file->write(data) != data.size()) {
            attemptFailed(QStringLiteral("Cannot write \"%1\": %2")
                              .arg(m_request.m_downloadPath, m_file->errorString()),
                          false);
            return false;
        }
        return true;
    }
    if (m_body.size() + data.size() > HttpRequest::kMaxBodySize) {
        attemptFailed(QStringLiteral("reply too large"), false);
        return false;
    }
    m_body.append(data);
    return true;
}

void HttpCall::onProgress(qint64 received, qint64 total)
{
    if (!m_request.m_onProgress || isErrorReply() || isRedirectReply())
        return;
    m_progressReceived = received;
    m_progressTotal = total;
    if (m_progressQueued)
        return;
    // One queued call carries the latest counts, however many signals came meanwhile.
    m_progressQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_progressQueued = false;
        const HttpRequest::ProgressHandler handler = m_request.m_onProgress;
        handler(m_progressReceived, m_progressTotal);
    }, Qt::QueuedConnection);
}

bool HttpCall::isErrorReply() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
}

bool HttpCall::isRedirectReply() const
{
    return RedirectRule::isRedirectStatus(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
}

QString HttpCall::replyFailure() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return QStringLiteral("Server replied HTTP %1 %2").arg(status).arg(reason).trimmed();
    }
    if (m_reply->error() != QNetworkReply::NoError)
        return m_reply->errorString();
    const qint64 length = statedLength(*m_reply);
    if (length >= 0 && (status == 200 || status == 206) && length != m_received)
        return QStringLiteral("Incomplete reply: %1 of %2 bytes").arg(m_received).arg(length);
    return QString();
}

void HttpCall::onFinished()
{
    m_timer.stop();
    onReadyRead();
    if (!m_reply)
        return; // the rest of the body failed the attempt
    if (m_reply->error() == QNetworkReply::NoError && isRedirectReply()) {
        // A redirect is never the answer: followed by the rule, or the attempt fails for good.
        followRedirect();
        return;
    }
    const QString failure = replyFailure();
    if (!failure.isEmpty())
        attemptFailed(failure, !isRefusedRedirect(m_reply->error()));
    else
        succeed();
}

void HttpCall::followRedirect()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!m_followsRedirects) {
        // Qt's policy left it: not followed, so not the document either.
        attemptFailed(QStringLiteral("Server replied HTTP %1, a redirect that was not followed").arg(status), false);
        return;
    }
    const QUrl from = m_reply->url();
    const QUrl location = RedirectRule::locationOf(*m_reply);
    const RedirectRule::Verdict verdict = RedirectRule::judge(from, location, m_hops);
    if (verdict != RedirectRule::Verdict::Follow) {
        attemptFailed(RedirectRule::describe(verdict, from, location, status, m_hops), false);
        return;
    }
    ++m_hops;
    dropReply();
    send(RedirectRule::target(from, location));
}

void HttpCall::attemptFailed(const QString &errorText, bool retryable)
{
    m_timer.stop();
    if (!retryable || m_attemptsLeft <= 0) {
        finish(false, errorText);
        return;
    }
    --m_attemptsLeft;
    dropReply();
    m_file.reset();
    QMetaObject::invokeMethod(this, &HttpCall::startAttempt, Qt::QueuedConnection);
}

void HttpCall::succeed()
{
    if (m_file && !m_file->commit()) {
        finish(false, QStringLiteral("Cannot save \"%1\": %2")
                          .arg(m_request.m_downloadPath, m_file->errorString()));
        return;
    }
    finish(true, QString());
}

void HttpCall::finish(bool success, const QString &errorText)
{
    m_ended = true;
    m_timer.stop();
    dropReply();
    m_file.reset(); // without a commit the temporary file is removed
    QByteArray body;
    body.swap(m_body);
    QMetaObject::invokeMethod(this, [this, success, errorText, body] {
        runHandler(success, errorText, body);
    }, Qt::QueuedConnection);
}

void HttpCall::runHandler(bool success, QString errorText, QByteArray body)
{
    // The handler may destroy the client and with it this object: it is moved
    // out first, and nothing of this object is touched once it has returned.
    QPointer<HttpCall> self(this);
    if (!success) {
        const HttpRequest::FailedHandler handler = std::move(m_request.m_onFailed);
        if (handler)
            handler(errorText);
    } else if (!m_request.m_downloadPath.isEmpty()) {
        const HttpRequest::SavedHandler handler = std::move(m_request.m_onSaved);
        const QString path = m_request.m_downloadPath;
        if (handler)
            handler(path);
    } else {
        const HttpRequest::SuccessHandler handler = std::move(m_request.m_onSuccess);
        if (handler)
            handler(body);
    }
    if (!self)
        return;
    emit ended();
    deleteLater();
}

void HttpCall::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

} // namespace Net
