/*
 * Decides whether a redirect may be followed and words the reason when it may not. locationOf()
 * gives the address an answer names, judge() rules on it, and target() or describe() serves the
 * outcome. Nothing is remembered between calls, so counting the hops is up to the caller.
 */
#include "platform/http/RedirectRule.h"

#include "platform/http/HttpRequest.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace Net {

RedirectRule::Verdict RedirectRule::judge(const QUrl &from, const QUrl &location, int hopsSoFar)
{
    if (location.isEmpty())
        return Verdict::NoLocation;
    // With kMaxRedirects at 10, counts 0 to 9 pass and the eleventh redirect is refused.
    if (hopsSoFar >= kMaxRedirects)
        return Verdict::TooMany;
    const QUrl next = target(from, location);
    if (!isRequestableUrl(next))
        return Verdict::NonWeb;
    // Compares the resolved address, so a relative Location on an https page stays https and
    // passes; going up from http to https passes too.
    if (from.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https"))
        return Verdict::Downgrade;
    return Verdict::Follow;
}

QUrl RedirectRule::target(const QUrl &from, const QUrl &location)
{
    return from.resolved(location);
}

QString RedirectRule::describe(Verdict verdict, const QUrl &from, const QUrl &location, int status, int hopsSoFar)
{
    switch (verdict) {
    case Verdict::NoLocation:
        return QStringLiteral("HTTP %1 without a Location").arg(status);
    case Verdict::TooMany:
        return QStringLiteral("too many redirects (%1)").arg(hopsSoFar);
    case Verdict::Downgrade:
        return QStringLiteral("a redirect from https down to http was refused: %1").arg(target(from, location).toString());
    case Verdict::NonWeb:
        return QStringLiteral("a redirect to a non-web address was refused: %1").arg(target(from, location).toString());
    case Verdict::Follow:
        break;
    }
    return QString();
}

QUrl RedirectRule::locationOf(const QNetworkReply &reply)
{
    const QUrl location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!location.isEmpty() || !reply.hasRawHeader("Location"))
        return location;
    return QUrl::fromEncoded(reply.rawHeader("Location").trimmed());
}

} // namespace Net
