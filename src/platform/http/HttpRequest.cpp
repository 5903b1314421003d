/*
 * Collects a request's settings through chained setters and turns them into a running HttpCall.
 * The setters only store values and return the same object; exec() checks the client and its
 * thread, then copies the whole request into a call. In blocking mode exec() also runs a local
 * event loop until that call ends or is destroyed.
 */
#include "platform/http/HttpRequest.h"

#include "platform/http/HttpCall.h"
#include "platform/http/HttpClient.h"

#include <QDebug>
#include <QEventLoop>
#include <QThread>

namespace Net {

bool isRequestableUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // A relative address such as "pkg/f.bin" can be a valid QUrl, but it has no scheme or host and
    // is turned down here.
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

HttpRequest::HttpRequest(HttpClient *client, const QString &url)
    : m_client(client)
    , m_url(url)
{
}

HttpRequest &HttpRequest::queryParam(const QString &name, const QString &value)
{
    // Appended, not replaced, so a repeated name stays as a second entry in call order.
    m_query.append({name, value});
    return *this;
}

HttpRequest &HttpRequest::header(const QByteArray &name, const QByteArray &value)
{
    m_headers.append({name, value});
    return *this;
}

HttpRequest &HttpRequest::attribute(QNetworkRequest::Attribute attribute, const QVariant &value)
{
    m_attributes.append({attribute, value});
    return *this;
}

HttpRequest &HttpRequest::timeout(int seconds)
{
    // Bounded so that the milliseconds fit the timer's int.
    m_timeoutSeconds = qBound(0, seconds, 2000000);
    return *this;
}

HttpRequest &HttpRequest::retry(int count)
{
    m_retries = qMax(0, count);
    return *this;
}

HttpRequest &HttpRequest::block(bool on)
{
    m_block = on;
    return *this;
}

HttpRequest &HttpRequest::onSuccess(SuccessHandler handler)
{
    m_onSuccess = std::move(handler);
    return *this;
}

HttpRequest &HttpRequest::onFailed(FailedHandler handler)
{
    m_onFailed = std::move(handler);
    return *this;
}

HttpRequest &HttpRequest::download(const QString &filePath)
{
    m_downloadPath = filePath;
    return *this;
}

HttpRequest &HttpRequest::onDownloadProgress(ProgressHandler handler)
{
    m_onProgress = std::move(handler);
    return *this;
}

HttpRequest &HttpRequest::onDownloadSaved(SavedHandler handler)
{
    m_onSaved = std::move(handler);
    return *this;
}

void HttpRequest::exec()
{
    HttpClient *client = m_client.data();
    if (!client) {
        qWarning() << "HTTP request without a client not sent:" << m_url;
        return;
    }
    if (QThread::currentThread() != client->thread()) {
        qWarning() << "HTTP request executed off its client's thread not sent:" << m_url;
        return;
    }

    // Guarded because the call is a child of the client, and a handler run inside the loop below
    // may destroy both.
    QPointer<HttpCall> call = new HttpCall(client, *this);
    if (!m_block) {
        call->start();
        return;
    }

    // Handlers always arrive through the event loop, so the loop cannot miss the end.
    QEventLoop loop;
    QObject::connect(call, &HttpCall::ended, &loop, &QEventLoop::quit);
    // A client destroyed during the wait deletes its calls without running a handler, so waiting
    // for ended() alone could leave the loop running.
    QObject::connect(call, &QObject::destroyed, &loop, &QEventLoop::quit);
    call->start();
    loop.exec();
    // Null by now if the client went first, and deleting null does nothing.
    delete call.data(); // before the outer loop runs again, which may be long
}

} // namespace Net
