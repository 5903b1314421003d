/*
 * Interprets the HTTP answers to download requests and decides how the download goes on. of()
 * copies the needed headers out of the reply, and the judging functions work on that copy. fit()
 * compares it with what was asked and accepts, redirects, fails or refuses it; a refusal goes on
 * to afterRefusal(), which picks the course from the reason, the sizes and the number of repeats.
 * Nothing is kept between calls, so the caller supplies the hops and the counts.
 */
#include "ServerAnswer.h"

#include "platform/http/RedirectRule.h"
#include "platform/http/StatedLength.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

namespace Zarvek {

ServerAnswer::Headers ServerAnswer::of(const QNetworkReply &reply)
{
    Headers answer;
    answer.url = reply.url();
    // Without an HTTP status the attribute is invalid and gives 0, which matches none of the codes
    // tested below.
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.failed = reply.error() != QNetworkReply::NoError;
    answer.location = Net::RedirectRule::locationOf(reply);
    answer.contentLength = reply.rawHeader("Content-Length");
    answer.contentDisposition = reply.rawHeader("Content-Disposition");
    answer.acceptRanges = reply.rawHeader("Accept-Ranges");
    answer.contentRange = reply.rawHeader("Content-Range");
    answer.contentEncoding = reply.rawHeader("Content-Encoding");
    return answer;
}

bool ServerAnswer::headerHasCome(const QNetworkReply &reply)
{
    // Qt sets this attribute from the status line, so a valid value shows that the answer has
    // begun, whatever the status is.
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

ServerAnswer::Redirect ServerAnswer::redirect(const Headers &answer, int hopsSoFar)
{
    // A reply with a network error is not followed, even if its status is a redirect.
    if (!Net::RedirectRule::isRedirectStatus(answer.status) || answer.failed)
        return Redirect::None;
    switch (Net::RedirectRule::judge(answer.url, answer.location, hopsSoFar)) {
    case Net::RedirectRule::Verdict::Follow: return Redirect::Follow;
    case Net::RedirectRule::Verdict::NoLocation: return Redirect::NoLocation;
    case Net::RedirectRule::Verdict::TooMany: return Redirect::TooMany;
    case Net::RedirectRule::Verdict::Downgrade: return Redirect::Downgrade;
    case Net::RedirectRule::Verdict::NonWeb: return Redirect::NonWeb;
    }
    return Redirect::None;
}

QUrl ServerAnswer::target(const Headers &answer)
{
    return Net::RedirectRule::target(answer.url, answer.location);
}

QString ServerAnswer::describe(Redirect redirect, const Headers &answer, int hopsSoFar)
{
    // None and Follow keep this value, since neither names a refused redirect.
    Net::RedirectRule::Verdict verdict = Net::RedirectRule::Verdict::Follow;
    switch (redirect) {
    case Redirect::NoLocation: verdict = Net::RedirectRule::Verdict::NoLocation; break;
    case Redirect::TooMany: verdict = Net::RedirectRule::Verdict::TooMany; break;
    case Redirect::Downgrade: verdict = Net::RedirectRule::Verdict::Downgrade; break;
    case Redirect::NonWeb: verdict = Net::RedirectRule::Verdict::NonWeb; break;
    case Redirect::None:
    case Redirect::Follow: break;
    }
    return Net::RedirectRule::describe(verdict, answer.url, answer.location, answer.status, hopsSoFar);
}

QString ServerAnswer::fileName(const Headers &answer)
{
    QString name;
    const QString disposition = QString::fromLatin1(answer.contentDisposition);
    if (!disposition.isEmpty()) {
        // Only the plain filename= parameter is looked for. The extended filename*= form does not
        // contain that text, so an answer with it alone takes its name from the address.
        const QStringList parts = disposition.split(QStringLiteral("filename="));
        if (parts.size() >= 2 && !parts.at(1).isEmpty()) {
            name = parts.at(1);
            // Quotes come off only as a pair: "a.zip" becomes a.zip, while a single quote at one
            // end stays.
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
                name = name.mid(1, name.size() - 2);
        }
    }
    // The last path segment of the address stands in when the header gives no name; it can be
    // empty too, for an address that ends in a slash.
    if (name.isEmpty())
        name = answer.url.fileName(QUrl::FullyDecoded);
    return name;
}

bool ServerAnswer::servesRanges(const Headers &answer, bool askedByGet)
{
    // A GET shows range support by its 206, while any other probe has only the Accept-Ranges
    // header to go by.
    return askedByGet ? answer.status == 206 : answer.acceptRanges == "bytes";
}

// Splits a value such as "bytes 100-199/1000" into first 100, last 199 and total 1000, both bounds
// inclusive. A total of "*" becomes -1, meaning unknown. The result is marked valid only if the
// numbers parse and last is not before first, so callers test that before they use the bounds.
ServerAnswer::ContentRange ServerAnswer::contentRange(const QByteArray &value)
{
    ContentRange range;
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return range;
    const QByteArray bounds = text.mid(6).trimmed();
    const int dash = bounds.indexOf('-');
    const int slash = bounds.indexOf('/');
    if (dash <= 0 || slash < dash)
        return range;
    bool firstOk = false;
    bool lastOk = false;
    range.first = bounds.left(dash).toLongLong(&firstOk);
    // In "100-199/1000" the dash is at 3 and the slash at 7, so three characters from 4 on give
    // 199.
    range.last = bounds.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    const QByteArray total = bounds.mid(slash + 1).trimmed();
    bool totalOk = true;
    range.total = total == "*" ? -1 : total.toLongLong(&totalOk);
    range.valid = firstOk && lastOk && totalOk && range.first >= 0 && range.last >= range.first;
    return range;
}

qint64 ServerAnswer::unsatisfiedTotal(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes */"))
        return -1;
    bool ok = false;
    const qint64 total = text.mid(8).trimmed().toLongLong(&ok);
    return ok && total >= 0 ? total : -1;
}

QNetworkReply::NetworkError ServerAnswer::errorForStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404:
    case 410: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 409: return QNetworkReply::ContentConflictError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    // The codes named above are already gone, so these two tests take the rest: 502 becomes
    // UnknownServerError and 418 UnknownContentError.
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    // Below 400 the status is no error in itself, only the wrong answer to this request, such as a
    // 204 where 200 was needed. RetryPolicy::isTransient() counts this error as worth a retry.
    return QNetworkReply::ProtocolFailure;
}

// Qt's errors for the redirects it refuses to follow: none of them passes by itself.
QNetworkReply::NetworkError ServerAnswer::errorForRedirect(Redirect redirect)
{
    switch (redirect) {
    case Redirect::TooMany: return QNetworkReply::TooManyRedirectsError;
    case Redirect::Downgrade: return QNetworkReply::InsecureRedirectError;
    case Redirect::NoLocation:
    case Redirect::NonWeb: return QNetworkReply::ProtocolUnknownError;
    case Redirect::None:
    case Redirect::Follow: break;
    }
    // fit() asks only after Follow was ruled out, so a redirect that can be followed does not
    // reach it as an error.
    return QNetworkReply::NoError;
}

// Tests the answer in a fixed order: redirect, encoding, then the rules for a whole file or for a
// range. The first objection decides the result, and a default Fit is returned when there is none.
ServerAnswer::Fit ServerAnswer::fit(const Headers &answer, const Asked &asked)
{
    // A refusal keeps the size the answer stated, or -1, because afterRefusal() may choose to
    // adopt it.
    const auto refused = [](Refusal refusal, qint64 size, const QString &text) {
        return Fit{Fit::Refused, refusal, size, QNetworkReply::ProtocolFailure, text, QUrl()};
    };
    const auto failed = [&answer](const QString &text) {
        // The texts passed in hold a %1 for the status, filled in here.
        return Fit{Fit::Failed, NoRefusal, -1, errorForStatus(answer.status), text.arg(answer.status), QUrl()};
    };
    if (Net::RedirectRule::isRedirectStatus(answer.status) && !answer.failed) {
        const Redirect where = redirect(answer, asked.hops);
        if (where == Redirect::Follow)
            return Fit{Fit::Redirected, NoRefusal, -1, QNetworkReply::NoError, QString(), target(answer)};
        return Fit{Fit::Failed, NoRefusal, -1, errorForRedirect(where), describe(where, answer, asked.hops), QUrl()};
    }
    // Bytes as stored: a compressed answer cannot be written at file offsets.
    const QByteArray encoding = answer.contentEncoding.trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        return refused(EncodedContent, -1,
                       QStringLiteral("the server sent the content encoded as %1 although identity was asked")
                           .arg(QString::fromLatin1(encoding)));
    }
    if (!asked.ranged) {
        if (answer.status != 200)
            return failed(QStringLiteral("unexpected answer: HTTP %1"));
        const qint64 length = Net::statedLength(answer.contentLength);
        // A negative size on either side means unknown and leaves nothing to compare.
        if (asked.fileSize >= 0 && length >= 0 && length != asked.fileSize) {
            return refused(SizeMismatch, length,
                           QStringLiteral("the answer holds %1 bytes, not %2").arg(length).arg(asked.fileSize));
        }
        return Fit{};
    }
    const QString header = QString::fromLatin1(answer.contentRange);
    // A 200 starts at byte 0 of the file, so writing its body at the range's offset would put the
    // bytes in the wrong place.
    if (answer.status == 200)
        return refused(RangeIgnored, -1, QStringLiteral("the whole file (HTTP 200) to a ranged request"));
    if (answer.status == 416) {
        return refused(RangeNotSatisfiable, unsatisfiedTotal(answer.contentRange),
                       QStringLiteral("HTTP 416 to a range from %1, Content-Range \"%2\"").arg(asked.from).arg(header));
    }
    if (answer.status != 206)
        return failed(QStringLiteral("unexpected answer to a ranged request: HTTP %1"));
    const ContentRange range = contentRange(answer.contentRange);
    // The size is judged before the position: a range of a file of another size is a SizeMismatch
    // even if its start is wrong too. A total of "*" skips this test.
    if (range.valid && range.total >= 0 && asked.fileSize >= 0 && range.total != asked.fileSize) {
        return refused(SizeMismatch, range.total,
                       QStringLiteral("Content-Range \"%1\" gives the file another size than %2")
                           .arg(header)
                           .arg(asked.fileSize));
    }
    // Only the start has to match what was asked; the end of the range is not compared.
    if (!range.valid || range.first != asked.from) {
        return refused(RangeMisplaced, -1,
                       QStringLiteral("unexpected Content-Range \"%1\" for a range from %2").arg(header).arg(asked.from));
    }
    return Fit{};
}

// Picks the next step for an answer that fit() refused. Repeats are bounded by kMaxRefusedAnswers,
// so a server that keeps giving the same wrong answer does not hold the download in a loop.
ServerAnswer::Course ServerAnswer::afterRefusal(const Refused &answer)
{
    // A wrong size is first taken as the probe's mistake, unless the size is decided.
    const auto wrongSize = [&answer] {
        if (!answer.sizeDecided)
            return Course::AdoptSize;
        // The answer at hand counts too, hence the + 1: with a limit of 3, an askedAgain of 0 or 1
        // asks again and 2 ends it.
        return answer.askedAgain + 1 < kMaxRefusedAnswers ? Course::AskAgain : Course::SizeMismatch;
    };
    switch (answer.refusal) {
    case NoRefusal:
        return Course::Nothing;
    case RangeIgnored:
        return Course::OneConnection;
    case RangeMisplaced:
        // A misplaced range may be a single bad answer, so it is asked for again. At the limit the
        // split is given up, not the download.
        return answer.askedAgain + 1 < kMaxRefusedAnswers ? Course::AskAgain : Course::OneConnection;
    case SizeMismatch:
        return wrongSize();
    case RangeNotSatisfiable:
        // A size past the real end came from the probe: the 416 states the
        // real one. Without one, some origins and caches refuse every range
        // and serve a plain GET.
        if (answer.statedSize >= 0 && answer.statedSize != answer.fileSize)
            return wrongSize();
        // Reached when the 416 states no size or the one already assumed. With 1200 assumed and
        // 1000 stated the size is wrong; with 1000 for both, the ranges are what the server
        // refuses.
        return Course::OneConnection;
    case EncodedContent:
        return Course::GiveUp;
    }
    return Course::Nothing;
}

QString ServerAnswer::whyOneConnection(Refusal refusal)
{
    switch (refusal) {
    case RangeIgnored:
        return QStringLiteral("the server answers ranged requests with the whole file");
    case RangeMisplaced:
        return QStringLiteral("the server keeps answering other ranges than asked");
    // Of the refusals that lead to OneConnection, only RangeNotSatisfiable is left here.
    default:
        return QStringLiteral("the server answers ranged requests with 416");
    }
}

} // namespace Zarvek
