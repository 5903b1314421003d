#pragma once

#include "DownloadMission.h"

#include "platform/http/RedirectRule.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace Zarvek {

// What one answer of a content server says about the file it was asked for:
// where its redirect leads, the length and name it states, whether it serves
// ranges, the range it holds or the size a 416 states; and what the download
// does with an answer that came whole but does not fit.
class ServerAnswer
{
public:
    // The parts of an answer these decisions read.
    struct Headers
    {
        QUrl url;          // the address that answered
        int status = 0;    // 0: no HTTP answer
        bool failed = false; // the request ended with an error
        QUrl location;     // as the answer gives it, maybe relative
        QByteArray contentLength;
        QByteArray contentDisposition;
        QByteArray acceptRanges;
        bool hasContentLength = false;
        bool hasContentDisposition = false;
    };
    static Headers of(const QNetworkReply &reply);
    // The answer's status line and header have come.
    static bool headerHasCome(const QNetworkReply &reply);

    // The probe follows redirects itself, one request at a time, by the rule
    // and within the bound the HTTP client kit's documents follow them.
    static constexpr int kMaxRedirects = Net::RedirectRule::kMaxRedirects;

    enum class Redirect {
        None,        // not a redirect: the answer is judged as it is
        Follow,      // target() is where to ask next
        NoLocation,  // a redirect status without a Location
        TooMany,     // kMaxRedirects followed already
        Downgrade,   // from https down to http
        NonWeb,      // to an address that is not a web address
    };
    // Where a redirect may lead (Net::RedirectRule): a web address, never
    // from https down to http.
    static Redirect redirect(const Headers &answer, int hopsSoFar);
    static QUrl target(const Headers &answer);
    // Why a redirect was not followed, for the log and the error's reason.
    static QString describe(Redirect redirect, const Headers &answer, int hopsSoFar);

    // The length a probe's answer states, as Qt parses it; -1 when it states
    // none, one that is not a number, or a negative one.
    static qint64 statedLength(const Headers &answer);
    // From Content-Disposition's "filename=", else the last path segment of
    // the address that answered; empty when neither gives one.
    static QString fileName(const Headers &answer);
    // A HEAD says so with "Accept-Ranges: bytes"; a GET that asked from the
    // first byte on, by answering 206.
    static bool servesRanges(const Headers &answer, bool askedByGet);

    struct ContentRange
    {
        bool valid = false;
        qint64 first = -1;
        qint64 last = -1;
        qint64 total = -1; // -1 for "*"
    };
    // "bytes first-last/total", the total maybe "*".
    static ContentRange contentRange(const QByteArray &value);
    // The size a 416 states ("bytes */total"); -1 when it states none.
    static qint64 unsatisfiedTotal(const QByteArray &value);

    // Answers of one file that start at another byte or give it another size
    // than asked, before the file falls back to one connection or fails.
    static constexpr int kMaxRefusedAnswers = 3;

    enum class Course {
        Nothing,       // no refusal
        AskAgain,      // the same range once more
        OneConnection, // the file again from its first byte over one request without a Range header
        AdoptSize,     // the size the answer states is the file's: it starts again at that size
        SizeMismatch,  // the server's file is not the package list's: the queue fails
        GiveUp,        // asked again it comes again: the download pauses for the player
    };
    struct Refused
    {
        DownloadMission::Refusal refusal = DownloadMission::NoRefusal;
        qint64 statedSize = -1;   // the size the answer gives the file; -1 none
        qint64 fileSize = -1;     // the size the download has for it
        bool sizeDecided = false; // the package list gave the size, or an answer's size was adopted already
        int askedAgain = 0;       // answers of the file refused and asked again so far
    };
    static Course afterRefusal(const Refused &answer);
};

} // namespace Zarvek
