#pragma once

#include <QString>

class QUrlQuery;

namespace Net {

// How this system writes values into the query of an address; the one place
// that knows how "+" travels.
//
// The servers decode a query as a form is decoded (PHP's among them), where a
// "+" reads as a space. An item the kit adds (HttpRequest::queryParam) is
// therefore percent-encoded whole, "+" as %2B, so that it arrives as written.
// An address built with a QUrlQuery (addQueryItem) keeps QUrlQuery's encoding,
// which leaves "+" as it is: the publisher's signed reports and its
// configuration request go out so, as their format asks, and their signature
// is computed over that raw text, so it must not change.

// A name or a value as the kit writes it into a query: every character but
// the unreserved ones percent-encoded.
QString encodedQueryPart(const QString &text);

// Adds name=value to query. A null value is written as an empty one: QUrlQuery
// writes a null value as the bare name, and the servers are sent "name=".
void addQueryItem(QUrlQuery &query, const QString &name, const QString &value);

} // namespace Net
