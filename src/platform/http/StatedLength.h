#pragma once

#include <QtGlobal>

class QNetworkReply;

namespace Net {

// The length the final answer states, or -1. After a redirect Qt can keep the
// redirect's own header beside the final answer's ("Content-Length: 140, 600000"),
// and its parsed header then gives the redirect page's length; the final
// answer's value is the last one.
qint64 statedLength(const QNetworkReply &reply);

} // namespace Net
