/*
 * Opens a plain or TLS socket to the url's host, asks for one byte and judges from the first bytes
 * received whether the answer is HTTP. start() connects, the connected or encrypted signal runs
 * send(), and read() gathers bytes in m_answer until they allow a verdict. Disconnects, socket
 * errors and the timeout end the peek as well. They all meet in finish(), where m_done lets done
 * go out once, so an object serves a single peek.
 */
#include "AnswerPeek.h"

#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

namespace Zarvek {

AnswerPeek::AnswerPeek(const QUrl &url, int timeoutMs, const QNetworkProxy &proxy, RequestClock *clock,
                       QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_timeoutMs(timeoutMs)
    , m_proxy(proxy)
    , m_timeout((clock ? clock : RequestClock::system())->watch(this, [this] { finish(Unknown); }))
{
}

AnswerPeek::~AnswerPeek()
{
    if (m_socket)
        m_socket->abort();
}

// Empty for Unknown and Http, which give nothing to report.
QString AnswerPeek::describe(Verdict verdict)
{
    switch (verdict) {
    case NotHttp: return QStringLiteral("the server's answer is not HTTP");
    case HeaderTooLarge:
        return QStringLiteral("the server's answer has a header larger than %1 KiB").arg(kMaxHeaderBytes / 1024);
    case Unknown:
    case Http: break;
    }
    return QString();
}

void AnswerPeek::start()
{
    const bool secure = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
#if QT_CONFIG(ssl)
    if (secure) {
        auto *socket = new QSslSocket(this);
        m_socket = socket;
        connect(socket, &QSslSocket::encrypted, this, &AnswerPeek::send);
        socket->setProxy(m_proxy);
        socket->connectToHostEncrypted(m_url.host(), port);
    }
#endif
    if (!m_socket) {
        if (secure) {
            // Without TLS support an https url gets no socket, so done is emitted before start()
            // returns.
            finish(Unknown);
            return;
        }
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &AnswerPeek::send);
        m_socket->setProxy(m_proxy);
        m_socket->connectToHost(m_url.host(), port);
    }
    connect(m_socket, &QAbstractSocket::readyRead, this, &AnswerPeek::read);
    // Bytes still buffered are read first: they may settle the verdict, and the finish() after
    // that does nothing.
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { read(); finish(m_answer.isEmpty() ? Unknown : m_verdict); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        read();
        finish(m_verdict);
    });
    // One span for connecting, handshake and answer together; arriving bytes do not restart it.
    m_timeout->start(m_timeoutMs);
}

// The same request as a range's, for its first byte only.
void AnswerPeek::send()
{
    QByteArray path = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (m_url.hasQuery())
        path += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());
    m_socket->write("GET " + path + " HTTP/1.1\r\nHost: " + host
                    + "\r\nRange: bytes=0-0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n");
}

void AnswerPeek::read()
{
    if (m_done || !m_socket)
        return;
    // One byte beyond the limit is let in, so that a header of exactly kMaxHeaderBytes still
    // passes and a longer one shows.
    const qint64 room = kMaxHeaderBytes + 1 - m_answer.size();
    if (room > 0)
        m_answer += m_socket->read(room);
    static const QByteArray status("HTTP/");
    // Only the bytes at hand are compared: "HT" fits so far and waits for more, while "SS" is
    // refused after two bytes.
    const int compared = qMin(m_answer.size(), status.size());
    if (m_answer.left(compared) != status.left(compared)) {
        m_verdict = NotHttp;
        finish(NotHttp);
        return;
    }
    if (m_answer.size() < status.size())
        return;
    const int end = m_answer.indexOf("\r\n\r\n");
    const int bareEnd = m_answer.indexOf("\n\n");
    if ((end >= 0 && end + 4 <= kMaxHeaderBytes) || (bareEnd >= 0 && bareEnd + 2 <= kMaxHeaderBytes)) {
        m_verdict = Http;
        finish(Http);
        return;
    }
    if (m_answer.size() > kMaxHeaderBytes) {
        m_verdict = HeaderTooLarge;
        finish(HeaderTooLarge);
    }
}

void AnswerPeek::finish(Verdict verdict)
{
    if (m_done)
        return;
    m_done = true;
    m_verdict = verdict;
    m_timeout->stop();
    if (m_socket) {
        // Disconnected first, so that the abort's own signals do not come back here.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
    emit done(verdict);
}

} // namespace Zarvek
