/*
 * Computes the header bytes and the body slice of one answer from its content, the client's range
 * and the switches that faults set. finish() is the last step: it fills headerBlock, bodyOffset,
 * bodyLength, bodyFromFile and closeAfter, which TestHttpConnection then follows. The two replace
 * methods turn a content plan into an error or redirect page and so have to run before it. Call
 * finish() once per plan, since its gzip branch overwrites body with the encoded form.
 */
#include "TestHttpResponsePlan.h"

#include <QFile>
#include <QMutex>

namespace {

// Largest file the server gzips (it reads it whole to do so).
constexpr qint64 kMaxGzipFile = 64 * 1024 * 1024;

// Both ends belong to the range. None means the header is ignored and everything is served;
// Unsatisfiable leads to a 416.
struct ByteRange
{
    enum Kind { None, Valid, Unsatisfiable } kind = None;
    qint64 first = 0;
    qint64 last = 0;
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else (several
// ranges, garbage) is ignored, as a server may.
ByteRange parseRange(const QByteArray &header, qint64 total)
{
    // For 1000 bytes in all, "bytes=-200" gives 800 to 999, "bytes=900-2000" gives 900 to 999, and
    // "bytes=1000-" is unsatisfiable.
    ByteRange range;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return range;
    const QByteArray bounds = value.mid(6).trimmed();
    const int dash = bounds.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray firstText = bounds.left(dash).trimmed();
    const QByteArray lastText = bounds.mid(dash + 1).trimmed();
    bool firstOk = false;
    bool lastOk = false;
    const qint64 first = firstText.toLongLong(&firstOk);
    const qint64 last = lastText.toLongLong(&lastOk);

    if (firstText.isEmpty()) { // suffix: the last n bytes
        if (!lastOk || last < 0)
            return range;
        // The last 0 bytes, or a suffix of empty content, name no byte at all.
        if (last == 0 || total == 0) {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Valid;
        // A suffix longer than the content means all of it.
        range.first = qMax<qint64>(0, total - last);
        range.last = total - 1;
        return range;
    }
    // An end before the start, as in "bytes=5-3", makes the header invalid rather than
    // unsatisfiable, so it is ignored.
    if (!firstOk || first < 0 || (!lastText.isEmpty() && (!lastOk || last < first)))
        return range;
    if (first >= total) {
        range.kind = ByteRange::Unsatisfiable;
        return range;
    }
    range.kind = ByteRange::Valid;
    range.first = first;
    range.last = lastText.isEmpty() ? total - 1 : qMin(last, total - 1);
    return range;
}

quint32 crc32(const QByteArray &data)
{
    static quint32 table[256];
    // The initialiser of a local static runs once even with several threads, so the table is
    // complete before its first use.
    static const bool filled = [] {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    Q_UNUSED(filled);
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void appendLittleEndian(QByteArray &out, quint32 value)
{
    // 0x01020304 is appended as 04 03 02 01, the byte order that gzip's trailer needs.
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray htmlPage(int status, const QByteArray &text)
{
    const QByteArray title = QByteArray::number(status) + ' ' + TestHttpResponsePlan::reasonPhrase(status);
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>" + text
         + "</body></html>\n";
}

} // namespace

QByteArray TestHttpResponsePlan::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Keeps the status line complete for a code without an entry of its own.
    default: return "Status";
    }
}

// A gzip member around the raw deflate stream that qCompress wraps in its own
// size prefix and zlib header and trailer.
QByteArray TestHttpResponsePlan::gzipEncode(const QByteArray &data)
{
    // The server's one thread answers every connection: encoding the same
    // content for each of several ranged requests held every answer back long
    // enough, on a busy machine, for the client to take them for stalls.
    static QMutex lastMutex;
    static QByteArray lastData;
    static QByteArray lastEncoded;
    {
        QMutexLocker locker(&lastMutex);
        // The shared-data test avoids comparing long contents byte by byte. The null test keeps
        // empty input from matching the initial state, since a null array equals an empty one.
        if (!lastData.isNull() && (lastData.isSharedWith(data) || lastData == data))
            return lastEncoded;
    }
    // Encoded without the lock, so other threads can still fetch the stored result. Two may encode
    // at once; the one that stores last stays.
    const QByteArray encoded = gzipEncodeOnce(data);
    QMutexLocker locker(&lastMutex);
    lastData = data;
    lastEncoded = encoded;
    return encoded;
}

QByteArray TestHttpResponsePlan::gzipEncodeOnce(const QByteArray &data)
{
    const QByteArray zlib = qCompress(data, 6);
    // Cuts off the 4-byte size prefix, the 2-byte zlib header and the 4-byte checksum at the end.
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    // The explicit length is needed because the header holds zero bytes, at which a plain C string
    // would end.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out.append(deflate);
    // The trailer holds the CRC and then the size, both of the data before encoding.
    appendLittleEndian(out, crc32(data));
    appendLittleEndian(out, quint32(data.size()));
    return out;
}

void TestHttpResponsePlan::replaceWithError(int code)
{
    // finish() uses status only when this is false; for content it picks 200, 206 or 416 itself.
    isContent = false;
    status = code;
    contentType = "text/html";
    headers.clear();
    body = htmlPage(code, QByteArray());
    filePath.clear();
}

void TestHttpResponsePlan::replaceWithRedirect(int code, const QString &target)
{
    const QString location = target.contains(QLatin1String("://")) ? target : baseUrl + target;
    // Has to come before the append, because it clears the headers.
    replaceWithError(code);
    headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    body = htmlPage(code, "<a href=\"" + location.toUtf8() + "\">moved</a>");
}

void TestHttpResponsePlan::finish()
{
    Headers out;
    int code = status;
    qint64 length = body.size();
    bodyOffset = 0;
    bodyFromFile = false;

    if (isContent) {
        bodyFromFile = !filePath.isEmpty();
        const qint64 total = bodyFromFile ? fileSize : body.size();
        length = total;
        code = 200;
        // Gzip goes before any range: the whole encoded body is sent with 200 even when a range
        // was asked. Content over the limit falls through to the range branches and is served
        // unencoded.
        if (gzip && clientOffersGzip && total <= kMaxGzipFile) {
            QByteArray whole = body;
            if (bodyFromFile) {
                QFile file(filePath);
                whole = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }
            body = gzipEncode(whole);
            bodyFromFile = false;
            length = body.size();
            out.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        } else if (refuseRanges && !rangeHeader.isEmpty()) {
            code = 416;
            length = 0;
            out.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(total)));
        } else if (honourRange && !rangeHeader.isEmpty()) {
            const ByteRange range = parseRange(rangeHeader, total);
            if (range.kind == ByteRange::Unsatisfiable) {
                code = 416;
                length = 0;
                out.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(total)));
            } else if (range.kind == ByteRange::Valid) {
                code = 206;
                qint64 last = ignoreRangeEnd ? total - 1 : range.last;
                // With a limit of 100, a request for 0-999 is cut to 0-99, and the Content-Range
                // below is built from the cut end.
                if (maxRangeBytes > 0)
                    last = qMin(last, range.first + maxRangeBytes - 1);
                bodyOffset = range.first;
                length = last - range.first + 1;
                // The shifts alter only what is stated. For 100-199 of 1000 bytes and a start
                // shift of 10 the header says 110-209/1000, while bodyOffset still points at byte
                // 100.
                out.append(qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(range.first + contentRangeStartShift)
                                                 + '-' + QByteArray::number(last + contentRangeStartShift)
                                                 + '/' + QByteArray::number(total + contentRangeTotalDelta)));
            }
        }
        if (advertiseRanges)
            out.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    }
    if (!contentType.isEmpty())
        out.append(qMakePair(QByteArray("Content-Type"), contentType));
    out.append(headers);

    // Only the bytes sent shrink; length keeps the declared size. With 1000 bytes and 100 missing,
    // the header says 1000 and 900 follow. HEAD sends none but declares the length of the body
    // left out.
    bodyLength = headOnly ? 0 : qMax<qint64>(0, length - missingBytes);
    if (closeAfterBodyBytes >= 0)
        bodyLength = qMin(bodyLength, closeAfterBodyBytes);
    // A short or cut body has to end in a close, or the client would wait for the rest and take
    // the next answer's bytes for it.
    closeAfter = !keepAlive || missingBytes > 0 || closeAfterBodyBytes >= 0;
    out.append(qMakePair(QByteArray("Connection"), QByteArray(closeAfter ? "close" : "keep-alive")));

    headerBlock = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reasonPhrase(code) + "\r\n";
    if (!omitLength)
        headerBlock += "Content-Length: " + QByteArray::number(length + (headOnly ? headLengthDelta : 0)) + "\r\n";
    for (const auto &header : out)
        headerBlock += header.first + ": " + header.second + "\r\n";
    // Padding goes in as whole lines of 1013 bytes and stops before it would pass the target: a
    // 200-byte block with a target of 5000 gets four lines and reaches 4252, plus two bytes for
    // the blank line.
    if (headerPadding > headerBlock.size()) {
        const QByteArray line = "X-Padding: " + QByteArray(1000, 'a') + "\r\n";
        while (headerBlock.size() + line.size() <= headerPadding)
            headerBlock += line;
    }
    headerBlock += "\r\n";
    // Comes last because it replaces the block built above and overrides the body length and
    // keep-alive.
    if (notHttp) {
        headerBlock = "SSH-2.0-OpenSSH_9.2 not a web server\r\n";
        bodyLength = 0;
        closeAfter = true;
    }
}
