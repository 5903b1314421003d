#pragma once

#include "RequestClock.h"
#include "RequestLimits.h"
#include "RetryPolicy.h"

#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace Zarvek {

// The requests that ask a server about a file before it downloads: a HEAD, or,
// for a file fetched in one request, its first GET, whose body is then the
// file. Redirects are followed one request at a time (ServerAnswer decides
// where they may lead): when Qt follows them itself it can keep the redirect's
// own headers beside the final answer's ("Content-Length: 140, 600000"). A
// ranged GET answered 416 is asked again whole. Each request is bounded by a
// time-out, and one whose answer's header is slow is said to be. What the
// final answer says comes as one value. The first GETs of the queue's next
// files can be sent ahead and taken later as their probes.
class FileProbe : public QObject
{
    Q_OBJECT
public:
    // What the probe learnt of the file.
    struct Outcome
    {
        // The answer describes the file: a success (a GET's, even when its body
        // was cut right after its headers); otherwise the probe failed.
        bool answered = false;
        int status = 0;             // of the final answer; 0: none
        qint64 statedLength = -1;   // -1: none
        QString name;               // from Content-Disposition or the final address
        bool servesRanges = false;
        int hops = 0;               // redirects followed
        qint64 waitMs = 0;          // from sending the last request to its answer
        // A failure: Qt's error (a time-out too), and why in words.
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString failure;
        // The answer was let go unread for what it is (failWaitingAnswer):
        // asked again, the server answers the same.
        bool refusedUnread = false;
    };

    FileProbe(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~FileProbe() override;

    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }
    // The download's: the header watch, the time the watches run on, and the
    // unread bytes a first GET's reply holds (at least its file's size).
    void setLimits(const RequestLimits &limits) { m_limits = limits; }

    // asGet: the file's first GET from its first byte on, for a file of size
    // bytes; sentAhead: that GET sent ahead, taken over as it is.
    void start(const QUrl &url, bool asGet, qint64 size, QNetworkReply *sentAhead = nullptr);
    // The request in flight is let go, and an answer not taken; nothing more is said.
    void abort();
    // Lets the request in flight go, when its answer's header has not come,
    // as an answer that did not come in time; text says why.
    void failWaitingAnswer(const QString &text);

    bool isGet() const { return m_get; }
    // A first GET that answered: its body is the file's start, for the file's
    // first connection to go on with (the caller owns it); nullptr otherwise.
    QNetworkReply *takeAnswer();
    void releaseAnswer();

    // The first GETs of files ahead, in the queue's order.
    void sendAhead(const QUrl &url, qint64 size);
    int sentAhead() const { return m_ahead.size(); }
    // The GET sent ahead for the file at this address, if it can serve as its
    // probe; all sent ahead are dropped when the first is not for this address.
    QNetworkReply *takeSentAhead(const QUrl &url);
    void releaseSentAhead();

signals:
    void answered(const Zarvek::FileProbe::Outcome &outcome);
    // The request in flight has no answer's header yet after the header watch.
    void headerSlow();

private:
    QNetworkReply *sendFirstGet(const QUrl &url, qint64 size, bool ranged, QNetworkAccessManager *manager = nullptr);
    void send(const QUrl &target, QNetworkReply *sentAhead);
    void onHeaders();
    void onFinished();
    void onHeaderWatch();
    void finish(bool timedOut);
    void releaseWatches();
    Outcome judge(QNetworkReply *reply, bool timedOut);

    struct Ahead
    {
        QUrl url;
        QPointer<QNetworkReply> reply;
    };

    QNetworkAccessManager *m_manager;
    QNetworkAccessManager *m_secondManager;
    quint64 m_aheadSent = 0;
    int m_timeoutMs = RetryPolicy::kSilenceMs;
    RequestLimits m_limits;
    bool m_get = false;
    bool m_unranged = false; // the GET asks without a Range header
    qint64 m_size = 0;
    int m_hops = 0;
    QString m_failText;
    QPointer<QNetworkReply> m_inFlight;
    QPointer<QNetworkReply> m_answer;
    // The request in flight's, and gone with it.
    std::unique_ptr<RequestClock::Watch> m_timeout;
    std::unique_ptr<RequestClock::Watch> m_headerWatch;
    QElapsedTimer m_clock; // the wait the planner measures, in real time
    QList<Ahead> m_ahead;
};

} // namespace Zarvek

Q_DECLARE_METATYPE(Zarvek::FileProbe::Outcome)
