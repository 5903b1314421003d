#pragma once

#include "platform/http/RedirectRule.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Zarvek {

// What one answer of a content server says about the file it was asked for:
// where its redirect leads, the length and name it states, whether it serves
// ranges, whether it fits what was asked (and why not); and what the download
// does with an answer that came whole but does not fit. The probe and the
// ranges judge their answers here alike.
class ServerAnswer
{
    Q_GADGET
public:
    // The parts of an answer these decisions read; an empty header is none.
    struct Headers
    {
        QUrl url;          // the address that answered
        int status = 0;    // 0: no HTTP answer
        bool failed = false; // the request ended with an error
        QUrl location;     // as the answer gives it, maybe relative
        QByteArray contentLength;
        QByteArray contentDisposition;
        QByteArray acceptRanges;
        QByteArray contentRange;
        QByteArray contentEncoding;
    };
    static Headers of(const QNetworkReply &reply);
    // The answer's status line and header have come.
    static bool headerHasCome(const QNetworkReply &reply);
    // A GET answered with a success carries the file (or its range): its
    // headers describe the file, and bytes of it that came before a cut are good.
    static bool isFileAnswer(int status) { return status >= 200 && status < 300; }

    // Redirects are followed one request at a time, by the rule and within
    // the bound the HTTP client kit's documents follow them.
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

    // Why an answer that came without an error cannot be written.
    enum Refusal {
        NoRefusal = 0,
        RangeIgnored,   // 200 and the whole file to a ranged request
        RangeMisplaced, // 206 whose Content-Range starts at another byte
        SizeMismatch,   // the answer's total is not the file's size
        RangeNotSatisfiable, // 416 to a ranged request; the size it states, if any
        EncodedContent, // the body is encoded although identity was asked
    };
    Q_ENUM(Refusal)

    // A GET of the file: of a range from the byte from on, or of the whole
    // file; fileSize -1 when unknown; hops: redirects followed on the way.
    struct Asked
    {
        bool ranged = false;
        qint64 from = 0;
        qint64 fileSize = -1;
        int hops = 0;
    };
    // Whether an answer's headers let its body be written where it was asked.
    struct Fit
    {
        enum Kind { Accepted, Redirected, Refused, Failed } kind = Accepted;
        Refusal refusal = NoRefusal;
        qint64 statedSize = -1; // Refused: the size the answer gives the file, -1 none
        QNetworkReply::NetworkError error = QNetworkReply::NoError; // Failed: as Qt would say
        QString text;           // why not, for the log and the error's reason
        QUrl target;            // Redirected: where to ask next
    };
    static Fit fit(const Headers &answer, const Asked &asked);
    // What Qt reports for an HTTP error status, or for a redirect it refuses,
    // for answers failed before Qt gets to them.
    static QNetworkReply::NetworkError errorForStatus(int status);
    static QNetworkReply::NetworkError errorForRedirect(Redirect redirect);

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
        Refusal refusal = NoRefusal;
        qint64 statedSize = -1;   // the size the answer gives the file; -1 none
        qint64 fileSize = -1;     // the size the download has for it
        bool sizeDecided = false; // the package list gave the size, or an answer's size was adopted already
        int askedAgain = 0;       // answers of the file refused and asked again so far
    };
    static Course afterRefusal(const Refused &answer);
    // Why a file falls back to one connection after this refusal, for the log.
    static QString whyOneConnection(Refusal refusal);
};

} // namespace Zarvek
