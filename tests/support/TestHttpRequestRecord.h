#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// One request as the test server received it.
struct TestHttpRequestRecord
{
    QByteArray method;
    QString path;     // percent-decoded, without the query
    QString query;    // as sent (percent-encoded), without "?"
    QByteArray target; // the request line's target, as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QDateTime time;    // UTC, when the request was complete
    int connection = 0; // the server's number of the connection it came on (from 1)

    // The first value of a header (case-insensitive name), or a null array.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        }
        return QByteArray();
    }
};
