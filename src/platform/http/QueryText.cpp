/*
 * Writes query names and values, either percent-encoded whole here or left to QUrlQuery.
 */
#include "platform/http/QueryText.h"

#include <QUrl>
#include <QUrlQuery>

namespace Net {

QString encodedQueryPart(const QString &text)
{
    // For example, "a+b c" becomes "a%2Bb%20c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void addQueryItem(QUrlQuery &query, const QString &name, const QString &value)
{
    query.addQueryItem(name, value.isNull() ? QStringLiteral("") : value);
}

} // namespace Net
