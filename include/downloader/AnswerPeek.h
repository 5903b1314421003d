#pragma once

#include "RequestClock.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QAbstractSocket;

namespace Zarvek {

// Asks a web address once over a socket of its own and reads the start of the
// answer, which Qt's replies do not show: whether it is HTTP at all, and
// whether its header ends within a cap. Qt reads a header byte by byte without
// a bound, so a header of megabytes costs seconds of CPU before any reply
// signal; and an answer that is not HTTP looks like a closed connection.
class AnswerPeek : public QObject
{
    Q_OBJECT
public:
    enum Verdict {
        Unknown = 0,    // nothing conclusive came (no connection, a close, the time-out)
        Http,           // an HTTP header that ends within the cap
        NotHttp,        // the first bytes are not an HTTP status line
        HeaderTooLarge, // no end of the header within the cap
    };
    Q_ENUM(Verdict)

    // Common servers refuse headers past 8 to 64 KiB.
    static constexpr int kMaxHeaderBytes = 64 * 1024;

    // proxy: the one the download's requests go through; clock: the time-out's
    // (nullptr: Qt's timers).
    AnswerPeek(const QUrl &url, int timeoutMs, const QNetworkProxy &proxy, RequestClock *clock = nullptr,
               QObject *parent = nullptr);
    ~AnswerPeek() override;

    void start();
    Verdict verdict() const { return m_verdict; }
    // In words, for the reason of an error; empty for Unknown and Http.
    static QString describe(Verdict verdict);

signals:
    void done(AnswerPeek::Verdict verdict);

private:
    void send();
    void read();
    void finish(Verdict verdict);

    QUrl m_url;
    int m_timeoutMs;
    QNetworkProxy m_proxy;
    QAbstractSocket *m_socket = nullptr;
    QByteArray m_answer;
    std::unique_ptr<RequestClock::Watch> m_timeout;
    Verdict m_verdict = Unknown;
    bool m_done = false;
};

} // namespace Zarvek
