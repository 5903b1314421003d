/*
 * Reads a body length from the raw header, not from Qt's parsed one.
 */
#include "platform/http/StatedLength.h"

#include <QNetworkReply>

namespace Net {

qint64 statedLength(const QByteArray &contentLength)
{
    bool ok = false;
    // An empty header still splits into one part, so last() is valid.
    const qint64 length = contentLength.split(',').last().trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

qint64 statedLength(const QNetworkReply &reply)
{
    return statedLength(reply.rawHeader("Content-Length"));
}

} // namespace Net
