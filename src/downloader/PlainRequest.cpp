/*
 * Makes small HTTP requests through a given access manager: a GET that holds its caller in a local
 * event loop until an answer or a timeout, and a POST that returns at once. Both build their
 * request with the same TLS settings. A failed GET is logged and gives an empty body.
 */
#include "PlainRequest.h"

#include "LauncherLogger.h"
#include "ReportTexts.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

namespace Zarvek {

namespace {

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

} // namespace

QByteArray PlainRequest::get(QNetworkAccessManager *manager, const QUrl &url, int timeoutMs)
{
    // The loop below runs other events too, and one of them may delete the reply. The guarded
    // pointer then reads null and the result is empty.
    QPointer<QNetworkReply> reply = manager->get(tlsRequest(url));
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        if (reply)
            reply->abort(); // a late answer is not waited for
        loop.quit();
    });
    timeout.start(timeoutMs);
    // A reply that has already finished emits no further signal, so entering the loop for it would
    // wait out the whole timeout.
    if (reply && !reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    if (!reply)
        return QByteArray();

    QByteArray body;
    // Aborting gives the reply an error of its own, so the flag is asked first and the log names
    // the timeout.
    if (timedOut || reply->error() != QNetworkReply::NoError) {
        const QString text = timedOut ? QStringLiteral("no answer within %1 ms").arg(timeoutMs) : reply->errorString();
        LauncherLogger::error(ErrorCode::NetworkError, QString::fromLatin1(ReportText::kUrlError), text);
    } else {
        body = reply->readAll();
    }
    reply->deleteLater();
    return body;
}

void PlainRequest::post(QNetworkAccessManager *manager, const QUrl &url, const QByteArray &body)
{
    QNetworkReply *reply = manager->post(tlsRequest(url), body);
    // The reply frees itself once finished; its body and error are not read.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace Zarvek
