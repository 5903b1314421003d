#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace Net {

class HttpClient;
class HttpCall;

// Whether the kit requests this address at all: a valid http or https address
// with a host.
bool isRequestableUrl(const QUrl &url);

// One request to build and execute: a copyable value. Each exec() starts a new,
// independent run with a copy of the settings, so one request may be executed
// several times.
//
//     client.get(url).queryParam("data", version).timeout(3000).block()
//         .onSuccess([](const QByteArray &body) { ... })
//         .onFailed([](const QString &error) { ... })
//         .exec();
//
// Outcome: per exec exactly one of the handlers "success" (or, in download mode,
// "saved") and "failed" runs, once, on the client's thread, and always from the
// event loop (never inside exec() in non-blocking mode). HTTP status 400 and
// above (the text names the status), network errors, time-outs, an over-long
// in-memory body and an incomplete body are failures. When the client is
// destroyed first, no handler runs at all. Retries repeat failed attempts of
// the first kinds; an over-long body and a file that cannot be written are
// final. Only http and https addresses are requested; others fail at once.
// Redirects are followed by RedirectRule (web addresses only, never from https
// down to http, at most RedirectRule::kMaxRedirects), unless the caller sets
// RedirectPolicyAttribute, in which case Qt follows them by that policy within
// the same bound. A redirect answer is never a success: one not followed fails
// the request for good. "Accept-Encoding: identity" is sent unless the caller
// sets that header.
//
// Download mode writes the body through QSaveFile: the data goes to a temporary
// file beside the target, which replaces the target only once the whole body
// has arrived, so a failed download never leaves a partial file under the
// target's name (an older file there is left as it was).
class HttpRequest
{
public:
    using SuccessHandler = std::function<void(const QByteArray &body)>;
    using FailedHandler = std::function<void(const QString &errorText)>;
    using ProgressHandler = std::function<void(qint64 received, qint64 total)>;
    using SavedHandler = std::function<void(const QString &filePath)>;

    // Largest body kept in memory; a longer one fails with "reply too large".
    static constexpr qint64 kMaxBodySize = 32 * 1024 * 1024;

    HttpRequest() = default;
    HttpRequest(HttpClient *client, const QString &url);

    // Added to the address's query, encoded by encodedQueryPart ("+" as %2B).
    HttpRequest &queryParam(const QString &name, const QString &value);
    HttpRequest &header(const QByteArray &name, const QByteArray &value);
    HttpRequest &attribute(QNetworkRequest::Attribute attribute, const QVariant &value);
    // Bound of one whole attempt in seconds; 0 (the default) means none.
    HttpRequest &timeout(int seconds);
    // Further attempts after a failed one (default 0); each repeats the whole request.
    HttpRequest &retry(int count);
    // exec() returns only after the request has ended and its handler has run,
    // waiting in a local event loop (other events keep being processed).
    HttpRequest &block(bool on = true);
    HttpRequest &onSuccess(SuccessHandler handler);
    HttpRequest &onFailed(FailedHandler handler);
    // Sends the body to this file instead of memory; "saved" replaces "success".
    HttpRequest &download(const QString &filePath);
    // Called as data arrives (total is -1 when unknown); counts restart with each attempt.
    HttpRequest &onDownloadProgress(ProgressHandler handler);
    HttpRequest &onDownloadSaved(SavedHandler handler);

    // Starts the request on the client's thread (call it there). Without a
    // client (default-constructed, or the client is gone) nothing happens.
    void exec();

    QString url() const { return m_url; }

private:
    friend class HttpCall;

    QPointer<HttpClient> m_client;
    QString m_url;
    QList<QPair<QString, QString>> m_query;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QList<QPair<QNetworkRequest::Attribute, QVariant>> m_attributes;
    int m_timeoutSeconds = 0;
    int m_retries = 0;
    bool m_block = false;
    QString m_downloadPath;
    SuccessHandler m_onSuccess;
    FailedHandler m_onFailed;
    ProgressHandler m_onProgress;
    SavedHandler m_onSaved;
};

} // namespace Net
