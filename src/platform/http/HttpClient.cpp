/*
 * Hands out requests and finds the running calls purely as direct HttpCall children of the client,
 * so there is no separate list to keep in step.
 */
#include "platform/http/HttpClient.h"

#include "platform/http/HttpCall.h"

namespace Net {

HttpClient::HttpClient(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

HttpClient::~HttpClient()
{
    // Before the manager's own teardown, which deletes the replies the calls hold.
    qDeleteAll(findChildren<HttpCall *>(QString(), Qt::FindDirectChildrenOnly));
}

HttpRequest HttpClient::get(const QString &url)
{
    return HttpRequest(this, url);
}

int HttpClient::pendingCount() const
{
    int count = 0;
    for (const HttpCall *call : findChildren<HttpCall *>(QString(), Qt::FindDirectChildrenOnly)) {
        // An ended call can still be a child of the client, so being found is not enough to count.
        if (!call->hasEnded())
            ++count;
    }
    return count;
}

void HttpClient::abortAll()
{
    for (HttpCall *call : findChildren<HttpCall *>(QString(), Qt::FindDirectChildrenOnly))
        call->abort(QStringLiteral("Request aborted"));
}

} // namespace Net
