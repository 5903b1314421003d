/*
 * Runs at most one AnswerPeek per file and holds back attempts while it is under way. A connection
 * closed without a status, or a slow answer, starts the peek; its verdict goes out through found,
 * then the held attempts run in order. forget resets all of it for the next file.
 */
#include "PeekGate.h"

namespace Zarvek {

PeekGate::PeekGate(const QNetworkProxy &proxy, QObject *parent)
    : QObject(parent)
    , m_proxy(proxy)
{
}

void PeekGate::peek(const QUrl &url)
{
    if (m_peek || m_peeked || url.isEmpty())
        return;
    m_peeked = true;
    m_peek = new AnswerPeek(url, m_timeoutMs, m_proxy, m_clock, this);
    connect(m_peek, &AnswerPeek::done, this, &PeekGate::onDone);
    m_peek->start();
}

void PeekGate::failed(const QUrl &url, QNetworkReply::NetworkError error, int status)
{
    if (status == 0 && error == QNetworkReply::RemoteHostClosedError)
        peek(url);
}

void PeekGate::answerSlow(const QUrl &url, const std::function<void(const QString &)> &fail)
{
    if (m_headerTooLarge)
        fail(AnswerPeek::describe(AnswerPeek::HeaderTooLarge));
    else
        peek(url);
}

void PeekGate::afterPeek(std::function<void()> attempt)
{
    if (m_peek)
        m_waiting.append(std::move(attempt));
    else
        attempt();
}

void PeekGate::onDone(AnswerPeek::Verdict verdict)
{
    // A peek dropped by forget lives on until its deleteLater runs, so only the current one may
    // end the wait.
    if (sender() != m_peek)
        return;
    m_peek->deleteLater();
    m_peek = nullptr;
    if (verdict == AnswerPeek::HeaderTooLarge)
        m_headerTooLarge = true; // each attempt whose header does not come in time fails as this one
    emit found(verdict);
    // Taken after found: a receiver that moved on to another file dropped them.
    const QList<std::function<void()>> waiting = m_waiting;
    // Emptied before the calls, and the loop runs over its own copy, so an attempt that calls
    // forget cannot change the list being walked.
    m_waiting.clear();
    for (const auto &attempt : waiting)
        attempt();
}

void PeekGate::forget()
{
    if (m_peek) {
        disconnect(m_peek, nullptr, this, nullptr);
        m_peek->deleteLater();
        m_peek = nullptr;
    }
    m_waiting.clear();
    m_peeked = false;
    m_headerTooLarge = false;
}

} // namespace Zarvek
