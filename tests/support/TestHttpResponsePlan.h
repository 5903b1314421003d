#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// How the test server answers one request: first what the route serves and
// what the request asked, then the switches that faults turn, and, once
// finish() has run, the exact header block and the body slice to send.
struct TestHttpResponsePlan
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // What is served: content (byte ranges apply) or a fixed reply.
    bool isContent = false;
    int status = 200;
    QByteArray contentType;
    Headers headers;
    QByteArray body;  // in-memory content or the fixed reply's body
    QString filePath; // content streamed from disk
    qint64 fileSize = 0;

    // From the request.
    qint64 serial = 0; // the request's number at the server
    bool headOnly = false;
    QByteArray rangeHeader;
    bool clientOffersGzip = false;
    bool keepAlive = true;
    QString baseUrl; // "http://127.0.0.1:port", for redirects to a path

    // Switches of the faults.
    bool honourRange = true;
    bool advertiseRanges = true;
    qint64 contentRangeStartShift = 0;
    qint64 contentRangeTotalDelta = 0;
    bool gzip = false;
    qint64 missingBytes = 0;
    qint64 closeAfterBodyBytes = -1;
    bool omitLength = false; // no Content-Length: the close ends the body
    int stallBeforeHeadersMs = 0; // -1: for ever
    int stallAfterHeadersMs = 0;  // -1: for ever
    qint64 stallAfterBodyBytes = -1; // -1: no stall within the body
    int stallAfterBodyMs = 0;        // -1: for ever
    qint64 dripBytesPerSecond = 0;
    bool hangUp = false;
    qint64 headLengthDelta = 0;
    bool ignoreRangeEnd = false;
    qint64 maxRangeBytes = 0; // 0: no limit
    bool refuseRanges = false;
    qint64 headerPadding = 0; // the header block is padded to this size
    bool notHttp = false;
    qint64 trickleAfterBytes = -1; // -1: no trickle
    int trickleIntervalMs = 0;

    void replaceWithError(int status);
    void replaceWithRedirect(int status, const QString &target);

    // Computes what follows from everything above.
    void finish();
    QByteArray headerBlock;
    bool bodyFromFile = false;
    qint64 bodyOffset = 0; // into body or the file
    qint64 bodyLength = 0; // bytes actually sent
    bool closeAfter = false;

    static QByteArray reasonPhrase(int status);
    static QByteArray gzipEncode(const QByteArray &data);

private:
    static QByteArray gzipEncodeOnce(const QByteArray &data);
};
