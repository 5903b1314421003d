#pragma once

#include <QString>
#include <QUrl>

class QNetworkReply;

namespace Net {

// Where a redirect may lead when a request follows it by itself: to a web
// address (isRequestableUrl), never from https down to http, and at most
// kMaxRedirects in a row. The documents of the HTTP client kit and the
// downloader's probe follow redirects by this one rule.
class RedirectRule
{
public:
    static constexpr int kMaxRedirects = 10;

    enum class Verdict {
        Follow,     // target() is where to ask next
        NoLocation, // a redirect status without a Location
        TooMany,    // kMaxRedirects followed already
        Downgrade,  // from https down to http
        NonWeb,     // to an address that is not a web address
    };

    // from: the address that answered; location: as the answer gives it, maybe relative.
    static Verdict judge(const QUrl &from, const QUrl &location, int hopsSoFar);
    static QUrl target(const QUrl &from, const QUrl &location);
    // Why a redirect was not followed, for the log and the error's reason;
    // empty for Follow.
    static QString describe(Verdict verdict, const QUrl &from, const QUrl &location, int status, int hopsSoFar);

    // What a redirect answer names: Qt's target, or the Location it gives,
    // which Qt drops from a redirect it refuses for its scheme.
    static QUrl locationOf(const QNetworkReply &reply);
    static bool isRedirectStatus(int status) { return status >= 300 && status < 400; }
};

} // namespace Net
