#pragma once

#include "AnswerPeek.h"

#include <QList>
#include <QNetworkReply>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace Zarvek {

// Once per file, the start of an answer is read over a socket of its own
// (AnswerPeek) when the file's answers look odd: a header slow to come, a
// connection closed without an answer. The file's automatic attempts wait at
// the gate until that peek is done, so they are decided on with what it found;
// a header found too large stays known for the rest of the file.
class PeekGate : public QObject
{
    Q_OBJECT
public:
    explicit PeekGate(const QNetworkProxy &proxy, QObject *parent = nullptr);

    // How long a peek waits for the start of an answer, and on which clock
    // (nullptr: Qt's timers).
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void setRequestClock(RequestClock *clock) { m_clock = clock; }
    // Peeks at the answer for url, unless the file was peeked at already.
    void peek(const QUrl &url);
    // A request for url failed so: a connection closed without an answer may
    // be a server that does not speak HTTP there.
    void failed(const QUrl &url, QNetworkReply::NetworkError error, int status);
    // The answer of a request for url has no header yet after the header
    // watch: peeked at, or, once a header was found too large, failed at once
    // (fail says why).
    void answerSlow(const QUrl &url, const std::function<void(const QString &)> &fail);
    bool isPeeking() const { return m_peek; }
    // Runs attempt now, or once the peek in progress is done (and found said).
    void afterPeek(std::function<void()> attempt);
    bool headerTooLarge() const { return m_headerTooLarge; }
    // The next file: its answers have not been peeked at; attempts still
    // waiting are dropped.
    void forget();

signals:
    // What the peek found; said before the attempts waiting for it run.
    void found(AnswerPeek::Verdict verdict);

private:
    void onDone(AnswerPeek::Verdict verdict);

    QNetworkProxy m_proxy;
    int m_timeoutMs = 1000;
    RequestClock *m_clock = nullptr;
    QPointer<AnswerPeek> m_peek;
    bool m_peeked = false;
    bool m_headerTooLarge = false;
    QList<std::function<void()>> m_waiting;
};

} // namespace Zarvek
