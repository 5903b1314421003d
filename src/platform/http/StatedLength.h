#pragma once

#include <QByteArray>
#include <QtGlobal>

class QNetworkReply;

namespace Net {

// The length an answer states in its Content-Length, or -1 (none, not a
// number, negative). Several values come joined with commas; the last is the
// final answer's: after a redirect Qt can keep the redirect's own header beside
// the final answer's ("140, 600000"), and its parsed header then gives the
// redirect page's length.
qint64 statedLength(const QByteArray &contentLength);
qint64 statedLength(const QNetworkReply &reply);

} // namespace Net
