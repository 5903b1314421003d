#pragma once

#include <QByteArray>
#include <QUrl>

class QNetworkAccessManager;

namespace Zarvek {

// A small document fetched or sent beside the download, through its manager,
// verifying the peer when it can and speaking TLS 1.2.
class PlainRequest
{
public:
    // Waits in a local event loop (events keep flowing) at most timeoutMs;
    // empty on failure, which goes to the local error log.
    static QByteArray get(QNetworkAccessManager *manager, const QUrl &url, int timeoutMs);
    // Returns at once; the answer is neither waited for nor kept.
    static void post(QNetworkAccessManager *manager, const QUrl &url, const QByteArray &body);
};

} // namespace Zarvek
