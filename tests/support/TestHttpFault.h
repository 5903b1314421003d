#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct TestHttpResponsePlan;

// A misbehaviour of the test server for one path. Build one with the named
// factories; a path can carry several (they apply in the order added). To add
// a fault: a Kind, a factory, and a case in applyTo().
struct TestHttpFault
{
    enum class Kind {
        IgnoreRange,         // answer 200 with the whole content although a range was asked
        WrongContentRange,   // Content-Range start shifted by amount, total by totalDelta
        Status,              // answer status with an HTML body
        FailFirst,           // the first amount requests get status, later ones are served
        CloseAfterBodyBytes, // send amount body bytes, then close the connection
        StallBeforeHeaders,  // hold milliseconds (-1: for ever) before the headers
        StallAfterHeaders,   // hold milliseconds (-1: for ever) between headers and body
        NeverAnswer,         // read the request and never send a byte
        Drip,                // send the body at amount bytes per second
        Redirect,            // answer status (301/302) pointing at target
        Gzip,                // gzip-encode the whole body when the client offers gzip
        ShortBody,           // declare the full Content-Length, send amount bytes less, close
        NoRanges,            // no Accept-Ranges, every GET answered 200 with everything
        StallAfterBodyBytes, // send amount body bytes, then hold milliseconds (-1: for ever)
        FailEveryOther,      // the first, third, fifth... requests get status (0: hang up)
        HangUp,              // read the request and close the connection without a byte
        HeadLength,          // a HEAD answer states a Content-Length amount bytes off
        IgnoreRangeEnd,      // a range is served from its first byte to the end of the file
        ClampRange,          // a range is served up to amount bytes, as its Content-Range says
        RefuseRanges,        // 416 with the file's size to every ranged request; a plain GET is served
        HugeHeader,          // the answer's header is padded to amount bytes
        NotHttp,             // the answer is a line that is not HTTP, then the connection closes
        Trickle,             // amount body bytes at once, then one byte every milliseconds
        GzipAlways,          // gzip-encode the whole body even when the client asks for identity
        CutWithoutLength,    // no Content-Length; send amount body bytes, then close the connection
    };

    Kind kind = Kind::Status;
    int status = 0;
    qint64 amount = 0;
    qint64 totalDelta = 0;
    int milliseconds = -1;
    QString target;
    int forFirstRequests = 0; // 0: every request; n: only the path's first n requests
    bool getOnly = false;     // HEAD requests pass untouched and are not counted
    qint64 rangeStart = -1;   // >= 0: only requests whose Range starts at this byte

    // This fault for the path's first n requests only; later ones are served normally.
    TestHttpFault forFirst(int requests) const;
    // This fault for GET requests only, so a HEAD probe sees the healthy file.
    TestHttpFault onlyGet() const;
    // This fault only for ranged requests from this byte on.
    TestHttpFault onlyRangeFrom(qint64 first) const;

    static TestHttpFault ignoreRange();
    static TestHttpFault wrongContentRange(qint64 startShift, qint64 totalDelta = 0);
    static TestHttpFault statusCode(int status);
    static TestHttpFault failFirst(int count, int status = 503);
    static TestHttpFault closeAfterBodyBytes(qint64 bytes);
    static TestHttpFault stallBeforeHeaders(int milliseconds = -1);
    static TestHttpFault stallAfterHeaders(int milliseconds = -1);
    static TestHttpFault neverAnswer();
    static TestHttpFault drip(qint64 bytesPerSecond);
    static TestHttpFault redirect(const QString &target, int status = 302);
    static TestHttpFault gzip();
    static TestHttpFault shortBody(qint64 missingBytes);
    static TestHttpFault noRanges();
    static TestHttpFault stallAfterBodyBytes(qint64 bytes, int milliseconds = -1);
    static TestHttpFault failEveryOther(int status = 503);
    static TestHttpFault hangUp();
    static TestHttpFault headLength(qint64 offBy);
    static TestHttpFault ignoreRangeEnd();
    static TestHttpFault clampRange(qint64 bytes);
    static TestHttpFault refuseRanges();
    static TestHttpFault hugeHeader(qint64 bytes);
    static TestHttpFault notHttp();
    static TestHttpFault trickle(qint64 bytesFirst, int millisecondsPerByte);
    static TestHttpFault gzipAlways();
    static TestHttpFault cutWithoutLength(qint64 bytes);

    // hit: how many requests for the path this fault has seen, this one included.
    void applyTo(TestHttpResponsePlan &plan, int hit) const;
};

Q_DECLARE_METATYPE(TestHttpFault)
