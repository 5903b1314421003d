#include "ServerAnswer.h"

#include "platform/http/RedirectRule.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

namespace Zarvek {

ServerAnswer::Headers ServerAnswer::of(const QNetworkReply &reply)
{
    Headers answer;
    answer.url = reply.url();
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.failed = reply.error() != QNetworkReply::NoError;
    answer.location = Net::RedirectRule::locationOf(reply);
    answer.hasContentLength = reply.hasRawHeader("Content-Length");
    answer.contentLength = reply.rawHeader("Content-Length");
    answer.hasContentDisposition = reply.hasRawHeader("Content-Disposition");
    answer.contentDisposition = reply.rawHeader("Content-Disposition");
    answer.acceptRanges = reply.rawHeader("Accept-Ranges");
    return answer;
}

bool ServerAnswer::headerHasCome(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

ServerAnswer::Redirect ServerAnswer::redirect(const Headers &answer, int hopsSoFar)
{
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

qint64 ServerAnswer::statedLength(const Headers &answer)
{
    if (!answer.hasContentLength)
        return -1;
    // Several Content-Length headers come joined with commas, which is no number.
    bool ok = false;
    const qint64 length = answer.contentLength.trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

QString ServerAnswer::fileName(const Headers &answer)
{
    QString name;
    const QString disposition = answer.hasContentDisposition ? QString::fromLatin1(answer.contentDisposition) : QString();
    if (!disposition.isEmpty()) {
        const QStringList parts = disposition.split(QStringLiteral("filename="));
        if (parts.size() >= 2 && !parts.at(1).isEmpty()) {
            name = parts.at(1);
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
                name = name.mid(1, name.size() - 2);
        }
    }
    if (name.isEmpty())
        name = answer.url.fileName(QUrl::FullyDecoded);
    return name;
}

bool ServerAnswer::servesRanges(const Headers &answer, bool askedByGet)
{
    return askedByGet ? answer.status == 206 : answer.acceptRanges == "bytes";
}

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

ServerAnswer::Course ServerAnswer::afterRefusal(const Refused &answer)
{
    // A wrong size is first taken as the probe's mistake, unless the size is decided.
    const auto wrongSize = [&answer] {
        if (!answer.sizeDecided)
            return Course::AdoptSize;
        return answer.askedAgain + 1 < kMaxRefusedAnswers ? Course::AskAgain : Course::SizeMismatch;
    };
    switch (answer.refusal) {
    case DownloadMission::NoRefusal:
        return Course::Nothing;
    case DownloadMission::RangeIgnored:
        return Course::OneConnection;
    case DownloadMission::RangeMisplaced:
        return answer.askedAgain + 1 < kMaxRefusedAnswers ? Course::AskAgain : Course::OneConnection;
    case DownloadMission::SizeMismatch:
        return wrongSize();
    case DownloadMission::RangeNotSatisfiable:
        // A size past the real end came from the probe: the 416 states the
        // real one. Without one, some origins and caches refuse every range
        // and serve a plain GET.
        if (answer.statedSize >= 0 && answer.statedSize != answer.fileSize)
            return wrongSize();
        return Course::OneConnection;
    case DownloadMission::EncodedContent:
        return Course::GiveUp;
    }
    return Course::Nothing;
}

} // namespace Zarvek
