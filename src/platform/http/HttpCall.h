#pragma once

#include "platform/http/HttpRequest.h"

#include <QByteArray>
#include <QObject>
#include <QSaveFile>
#include <QTimer>

#include <memory>

class QNetworkReply;

namespace Net {

// The running state of one executed HttpRequest: its attempts, reply, file and
// timer. A child of the client, so it dies with it. Every user handler is called
// from a queued call, never from inside a reply's or timer's signal, so that a
// handler may destroy the client without pulling objects from under Qt.
class HttpCall : public QObject
{
    Q_OBJECT
public:
    HttpCall(HttpClient *client, const HttpRequest &request);
    ~HttpCall() override;

    void start();
    bool hasEnded() const { return m_ended; }
    void abort(const QString &errorText);

signals:
    // After the handler has run.
    void ended();

private:
    void startAttempt();
    void send(const QUrl &url);
    void followRedirect();
    void onReadyRead();
    void onMetaDataChanged();
    void onFinished();
    void onProgress(qint64 received, qint64 total);
    void attemptFailed(const QString &errorText, bool retryable);
    void succeed();
    void finish(bool success, const QString &errorText);
    void runHandler(bool success, QString errorText, QByteArray body);
    void dropReply();
    bool storeBody(const QByteArray &data);
    QUrl firstUrl() const;
    QNetworkRequest buildRequest(const QUrl &url) const;
    QString replyFailure() const;
    bool isErrorReply() const;
    bool isRedirectReply() const;

    HttpClient *m_client;
    HttpRequest m_request;
    QNetworkReply *m_reply = nullptr;
    QTimer m_timer;
    std::unique_ptr<QSaveFile> m_file;
    QByteArray m_body;
    qint64 m_received = 0;
    int m_attemptsLeft = 0;
    // The kit follows redirects itself, unless the caller chose Qt's policy.
    bool m_followsRedirects = true;
    int m_hops = 0; // redirects followed in this attempt
    bool m_ended = false;
    bool m_progressQueued = false;
    qint64 m_progressReceived = 0;
    qint64 m_progressTotal = -1;
};

} // namespace Net
