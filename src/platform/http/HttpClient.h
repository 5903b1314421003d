#pragma once

#include "platform/http/HttpRequest.h"

#include <QNetworkAccessManager>
#include <QString>

namespace Net {

// The programs' HTTP client: a network access manager that builds requests with
// a small fluent interface. Every request runs on the client's thread, and its
// handlers run there too; requests still in flight end silently (no handler)
// when the client is destroyed.
class HttpClient : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // A GET of an address given as text; configure the request, then exec() it.
    HttpRequest get(const QString &url);

    // Requests started whose outcome is not yet decided.
    int pendingCount() const;
    // Ends every request in flight as failed ("Request aborted"), retries included.
    void abortAll();
};

} // namespace Net
