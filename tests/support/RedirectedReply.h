#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

// A reply as Qt leaves it after following a redirect itself: the redirect
// page's Content-Length kept beside the final answer's ("140, 600000"), and
// the parsed header still the first page's (Qt parses Content-Length once).
// It delivers `sent` bytes of the body and finishes without an error.
class RedirectedReply : public QNetworkReply
{
public:
    RedirectedReply(const QNetworkRequest &request, qint64 statedSize, const QByteArray &sent, QObject *parent)
        : RedirectedReply(request, QList<qint64>{140, statedSize}, sent, parent)
    {
    }

    // The Content-Length of each answer on the way, the final one last.
    RedirectedReply(const QNetworkRequest &request, const QList<qint64> &lengths, const QByteArray &sent,
                    QObject *parent)
        : QNetworkReply(parent)
        , m_body(sent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        QByteArrayList values;
        for (const qint64 length : lengths)
            values.append(QByteArray::number(length));
        setHeader(QNetworkRequest::ContentLengthHeader, lengths.first());
        setRawHeader("Content-Length", values.join(", "));
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QMetaObject::invokeMethod(this, [this] {
            emit metaDataChanged();
            emit readyRead();
            setFinished(true);
            emit finished();
        }, Qt::QueuedConnection);
    }

    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_body.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, m_body.size() - m_read);
        memcpy(data, m_body.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }

private:
    QByteArray m_body;
    qint64 m_read = 0;
};
