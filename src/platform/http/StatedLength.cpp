#include "platform/http/StatedLength.h"

#include <QNetworkReply>

namespace Net {

qint64 statedLength(const QNetworkReply &reply)
{
    if (!reply.hasRawHeader("Content-Length"))
        return -1;
    const QList<QByteArray> values = reply.rawHeader("Content-Length").split(',');
    bool ok = false;
    const qint64 length = values.last().trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

} // namespace Net
