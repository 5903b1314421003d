/*
 * Checks how the parts of an HTTP answer are read and what the download does about them. The first
 * tables cover single readers: the redirect verdict, the stated length, the file name, range
 * support and the two forms of Content-Range. The fit table then puts whole answers against what
 * was asked and expects them accepted, redirected, refused or failed. The last table takes a
 * refusal with its stated size and expects the course that follows. Answers are built by hand as
 * ServerAnswer::Headers, so no server is involved, and -1 stands for a size that is not known.
 */
#include "ServerAnswer.h"

#include "platform/http/StatedLength.h"

#include <QtTest>

using namespace Zarvek;

// The types used as columns below need this to be stored in a test table. ServerAnswer::Fit::Kind
// is not among them because its column holds an int.
Q_DECLARE_METATYPE(ServerAnswer::Headers)
Q_DECLARE_METATYPE(ServerAnswer::Redirect)
Q_DECLARE_METATYPE(ServerAnswer::Course)
Q_DECLARE_METATYPE(ServerAnswer::Refusal)

namespace {

// Fills in just the fields that the redirect rows vary. The Location may be relative; it is kept
// as given, and ServerAnswer::target resolves it against the answer's url.
ServerAnswer::Headers redirectAnswer(const QString &from, int status, const QString &location, bool failed = false)
{
    ServerAnswer::Headers answer;
    answer.url = QUrl(from);
    answer.status = status;
    answer.failed = failed;
    answer.location = QUrl(location);
    return answer;
}

} // namespace

// What a server's answer says about the file, read from its parts.
class TestServerAnswer : public QObject
{
    Q_OBJECT

private slots:
    void redirect_data();
    void redirect();
    void statedLength_data();
    void statedLength();
    void fileName_data();
    void fileName();
    void servesRanges_data();
    void servesRanges();
    void contentRange_data();
    void contentRange();
    void unsatisfiedTotal_data();
    void unsatisfiedTotal();
    void fit_data();
    void fit();
    void afterRefusal_data();
    void afterRefusal();
};

// Hops counts the redirects already followed, so 9 lets the tenth through and 10 refuses the
// eleventh. Rows with a verdict other than Follow leave the target empty, because the test does
// not look at it for them.
void TestServerAnswer::redirect_data()
{
    using R = ServerAnswer::Redirect;
    QTest::addColumn<ServerAnswer::Headers>("answer");
    QTest::addColumn<int>("hops");
    QTest::addColumn<R>("verdict");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason"); // how the refusal's text starts

    const QString plain = QStringLiteral("http://cdn.example/pkg/a.zip");
    const QString secure = QStringLiteral("https://cdn.example/pkg/a.zip");
    // The path starts with a slash, so it replaces the whole of /pkg/a.zip and keeps only scheme
    // and host.
    QTest::newRow("a relative Location leads to the same server")
        << redirectAnswer(plain, 302, "/mirror/a.zip") << 0 << R::Follow << "http://cdn.example/mirror/a.zip" << "";
    QTest::newRow("from http up to https") << redirectAnswer(plain, 301, "https://mirror.example/a.zip") << 0
                                           << R::Follow << "https://mirror.example/a.zip" << "";
    QTest::newRow("from https to https") << redirectAnswer(secure, 307, "https://mirror.example/a.zip") << 0
                                         << R::Follow << "https://mirror.example/a.zip" << "";
    QTest::newRow("the tenth redirect is followed") << redirectAnswer(plain, 302, "/b") << 9 << R::Follow
                                                    << "http://cdn.example/b" << "";
    QTest::newRow("the eleventh is not") << redirectAnswer(plain, 302, "/b") << 10 << R::TooMany << ""
                                         << "too many redirects (10)";
    // The host stays the same here, so it is the loss of https alone that is refused; the rows
    // above go to another host and are followed.
    QTest::newRow("from https down to http") << redirectAnswer(secure, 302, "http://cdn.example/a.zip") << 0
                                             << R::Downgrade << "" << "a redirect from https down to http was refused";
    // This row expects the refused address in the text as well, while the next two match only the
    // sentence before it.
    QTest::newRow("to a file address") << redirectAnswer(plain, 302, "file:///etc/passwd") << 0 << R::NonWeb << ""
                                       << "a redirect to a non-web address was refused: file:///etc/passwd";
    QTest::newRow("to ftp") << redirectAnswer(plain, 302, "ftp://cdn.example/a.zip") << 0 << R::NonWeb << ""
                            << "a redirect to a non-web address was refused";
    // The scheme alone does not make a web address: this one is http but names no server to ask.
    QTest::newRow("to a web address without a host") << redirectAnswer(plain, 302, "http:///a.zip") << 0 << R::NonWeb
                                                     << "" << "a redirect to a non-web address was refused";
    QTest::newRow("a redirect status without a Location") << redirectAnswer(plain, 302, QString()) << 0
                                                          << R::NoLocation << "" << "HTTP 302 without a Location";
    // A Location counts only beside a redirect status. The last row shows that a failed request is
    // no redirect either, even with a 302 and a Location.
    QTest::newRow("a success is no redirect") << redirectAnswer(plain, 200, "/b") << 0 << R::None << "" << "";
    QTest::newRow("an error status is no redirect") << redirectAnswer(plain, 404, "/b") << 0 << R::None << "" << "";
    QTest::newRow("a failed request is no redirect") << redirectAnswer(plain, 302, "/b", true) << 0 << R::None << ""
                                                     << "";
}

// Asks for the verdict first, since a target has a meaning only when the verdict is Follow, and
// then checks the text made from the same answer and hops.
void TestServerAnswer::redirect()
{
    QFETCH(ServerAnswer::Headers, answer);
    QFETCH(int, hops);
    QFETCH(ServerAnswer::Redirect, verdict);
    QFETCH(QString, target);
    QFETCH(QString, reason);

    QCOMPARE(ServerAnswer::redirect(answer, hops), verdict);
    if (verdict == ServerAnswer::Redirect::Follow)
        QCOMPARE(ServerAnswer::target(answer), QUrl(target));
    const QString text = ServerAnswer::describe(verdict, answer, hops);
    // An empty reason asks for an empty text. It needs its own branch because startsWith with an
    // empty string is true for any text, so an unwanted message would pass.
    QVERIFY2(reason.isEmpty() ? text.isEmpty() : text.startsWith(reason), qPrintable(text));
}

// The value -1 means that no usable length was stated, which has to stay apart from 0, the true
// length of an empty file.
void TestServerAnswer::statedLength_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("length");
    QTest::newRow("a length") << true << QByteArray("4000") << qint64(4000);
    QTest::newRow("a length with spaces") << true << QByteArray(" 4000 ") << qint64(4000);
    QTest::newRow("an empty file") << true << QByteArray("0") << qint64(0);
    QTest::newRow("no Content-Length") << false << QByteArray() << qint64(-1);
    QTest::newRow("not a number") << true << QByteArray("many") << qint64(-1);
    QTest::newRow("a negative length") << true << QByteArray("-5") << qint64(-1);
    // Qt following a redirect itself can keep the redirect's header beside the
    // final answer's: the final answer's own length is the file's.
    QTest::newRow("a redirect's length kept before the final answer's") << true << QByteArray("140, 4000")
                                                                       << qint64(4000);
    // The last number in the list counts, and only that one: falling back to 140 would give the
    // redirect's body length as the file's.
    QTest::newRow("the final answer's length not a number") << true << QByteArray("140, many") << qint64(-1);
}

void TestServerAnswer::statedLength()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, value);
    QFETCH(qint64, length);
    ServerAnswer::Headers answer;
    answer.contentLength = present ? value : QByteArray();
    // The reader takes the raw header bytes and nothing else of the answer, so neither the status
    // nor the address can affect the length.
    QCOMPARE(Net::statedLength(answer.contentLength), length);
}

// A name in the disposition wins over the address. Without one, the name is the last segment of
// the address's path, with the query cut off and the percent escapes decoded.
void TestServerAnswer::fileName_data()
{
    QTest::addColumn<QByteArray>("disposition"); // empty: no header
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    // The address alone would give x, so game.zip can only have come from the header.
    QTest::newRow("a quoted name") << QByteArray("attachment; filename=\"game.zip\"") << "http://h/x?v=1" << "game.zip";
    QTest::newRow("a bare name") << QByteArray("attachment; filename=game.zip") << "http://h/x" << "game.zip";
    QTest::newRow("no name in the disposition: the address's last segment")
        << QByteArray("attachment") << "http://h/pkg/a.bin?v=1" << "a.bin";
    QTest::newRow("an empty name: the address's, decoded") << QByteArray("attachment; filename=")
                                                           << "http://h/pkg/a%20b.zip" << "a b.zip";
    // A path that ends in a slash has no last segment. The result is then an empty name, and a
    // caller has to be ready for it.
    QTest::newRow("no disposition, an address ending in a folder") << QByteArray() << "http://h/pkg/" << "";
}

void TestServerAnswer::fileName()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QString, url);
    QFETCH(QString, name);
    ServerAnswer::Headers answer;
    answer.url = QUrl(url);
    answer.contentDisposition = disposition;
    QCOMPARE(ServerAnswer::fileName(answer), name);
}

// The proof depends on the request. A HEAD brings no content, so its Accept-Ranges header has to
// be believed; a GET that asked for a range has shown by its status whether it was served.
void TestServerAnswer::servesRanges_data()
{
    QTest::addColumn<bool>("get");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("acceptRanges");
    QTest::addColumn<bool>("served");
    QTest::newRow("a HEAD with Accept-Ranges: bytes") << false << 200 << QByteArray("bytes") << true;
    QTest::newRow("a HEAD with Accept-Ranges: none") << false << 200 << QByteArray("none") << false;
    QTest::newRow("a HEAD with Accept-Ranges in capitals") << false << 200 << QByteArray("Bytes") << false;
    QTest::newRow("a HEAD without Accept-Ranges") << false << 200 << QByteArray() << false;
    QTest::newRow("a GET from the first byte answered 206") << true << 206 << QByteArray() << true;
    // The header claims ranges, but the 200 shows that this request did not get one, and what the
    // server did outweighs what it says.
    QTest::newRow("a GET answered 200 whatever it says") << true << 200 << QByteArray("bytes") << false;
}

void TestServerAnswer::servesRanges()
{
    QFETCH(bool, get);
    QFETCH(int, status);
    QFETCH(QByteArray, acceptRanges);
    QFETCH(bool, served);
    ServerAnswer::Headers answer;
    answer.status = status;
    answer.acceptRanges = acceptRanges;
    QCOMPARE(ServerAnswer::servesRanges(answer, get), served);
}

// The numbers can be filled in even when the range is not valid, so valid has to be checked before
// any of them is used.
void TestServerAnswer::contentRange_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");
    QTest::newRow("a range of a known size") << QByteArray("bytes 100-199/1000") << true << qint64(100) << qint64(199)
                                             << qint64(1000);
    // An unknown size does not spoil the range: it stays valid, and the total is -1.
    QTest::newRow("a range of an unknown size") << QByteArray("bytes 0-99/*") << true << qint64(0) << qint64(99)
                                                << qint64(-1);
    // All three numbers are read, and only their order is wrong: 200 lies after 100. They are
    // still reported, with valid false.
    QTest::newRow("a range ending before it starts") << QByteArray("bytes 200-100/1000") << false << qint64(200)
                                                     << qint64(100) << qint64(1000);
    // The form with a star in place of the range belongs to a 416 and is read by unsatisfiedTotal;
    // here it leaves every number at -1.
    QTest::newRow("no range, only a size") << QByteArray("bytes */1000") << false << qint64(-1) << qint64(-1)
                                           << qint64(-1);
    QTest::newRow("another unit") << QByteArray("items 0-9/10") << false << qint64(-1) << qint64(-1) << qint64(-1);
    // The total is 0 here, not -1: a text that is not a number converts to 0. Without valid it
    // would pass for the size of an empty file.
    QTest::newRow("a size that is not a number") << QByteArray("bytes 0-9/ten") << false << qint64(0) << qint64(9)
                                                 << qint64(0);
}

void TestServerAnswer::contentRange()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, total);
    const ServerAnswer::ContentRange range = ServerAnswer::contentRange(value);
    QCOMPARE(range.valid, valid);
    QCOMPARE(range.first, first);
    QCOMPARE(range.last, last);
    QCOMPARE(range.total, total);
}

void TestServerAnswer::unsatisfiedTotal_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("total");
    QTest::newRow("a 416 stating the real size") << QByteArray("bytes */600000") << qint64(600000);
    QTest::newRow("with spaces around") << QByteArray(" bytes */42 ") << qint64(42);
    QTest::newRow("an empty file") << QByteArray("bytes */0") << qint64(0);
    QTest::newRow("no size stated") << QByteArray() << qint64(-1);
    QTest::newRow("an unknown size") << QByteArray("bytes */*") << qint64(-1);
    // The mirror image of contentRange, which rejects the star form: no value is accepted by both
    // readers, so a served range is not taken for a refusal's size.
    QTest::newRow("a range instead of a size") << QByteArray("bytes 0-9/10") << qint64(-1);
    // Passing -3 on would put a second negative value beside -1, and callers would no longer have
    // one mark for an unknown size.
    QTest::newRow("a negative size") << QByteArray("bytes */-3") << qint64(-1);
}

void TestServerAnswer::unsatisfiedTotal()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, total);
    QCOMPARE(ServerAnswer::unsatisfiedTotal(value), total);
}

namespace {

ServerAnswer::Headers fileAnswer(int status, const QByteArray &contentRange = QByteArray(),
                                 const QByteArray &contentLength = QByteArray())
{
    ServerAnswer::Headers answer;
    answer.url = QUrl(QStringLiteral("https://cdn.example/pkg/a.zip?v=1"));
    answer.status = status;
    answer.contentRange = contentRange;
    answer.contentLength = contentLength;
    return answer;
}

} // namespace

// Each row gives an answer and the outcome expected of it. Accepted and Redirected carry no
// refusal; Refused names one, and with it the size the answer stated if that matters; Failed has
// only an error and a text. Kind, refusal and error are held as ints and compared as ints.
void TestServerAnswer::fit_data()
{
    using K = ServerAnswer::Fit::Kind;
    QTest::addColumn<ServerAnswer::Headers>("answer");
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<qint64>("statedSize");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text"); // how the reason starts, or the redirect's target

    // A range from byte 1000 of a file of 4000 bytes, or the whole file.
    const int none = ServerAnswer::NoRefusal;
    const int ok = QNetworkReply::NoError;
    // A refused answer arrived without a network error, so the rows expect this one code for all
    // of them; the refusal tells them apart.
    const int refusedError = QNetworkReply::ProtocolFailure;
    // The request passes on its first byte and the file's size but no last byte. A range ending at
    // 2999 therefore fits, because it starts at 1000 and states 4000 in total.
    QTest::newRow("the range asked") << fileAnswer(206, "bytes 1000-2999/4000") << true << 0 << int(K::Accepted)
                                     << none << qint64(-1) << ok << "";
    // With a star for the size there is nothing to compare with 4000, so the right first byte is
    // enough.
    QTest::newRow("a range of a file whose size is not said") << fileAnswer(206, "bytes 1000-2999/*") << true << 0
                                                               << int(K::Accepted) << none << qint64(-1) << ok << "";
    // The body would start at the file's byte 0 and not at 1000, so none of it can be taken as the
    // range asked.
    QTest::newRow("the whole file to a ranged request") << fileAnswer(200) << true << 0 << int(K::Refused)
                                                        << int(ServerAnswer::RangeIgnored) << qint64(-1)
                                                        << refusedError << "the whole file (HTTP 200)";
    QTest::newRow("a range from another byte") << fileAnswer(206, "bytes 900-2999/4000") << true << 0
                                               << int(K::Refused) << int(ServerAnswer::RangeMisplaced) << qint64(-1)
                                               << refusedError << "unexpected Content-Range";
    // Without the header nobody can say where the bytes belong, which is treated like a wrong
    // position.
    QTest::newRow("a range without a Content-Range") << fileAnswer(206) << true << 0 << int(K::Refused)
                                                     << int(ServerAnswer::RangeMisplaced) << qint64(-1) << refusedError
                                                     << "unexpected Content-Range";
    // The range starts where it should, but 5000 is not 4000. The stated size goes along with the
    // refusal because afterRefusal may adopt it.
    QTest::newRow("a range of a file of another size") << fileAnswer(206, "bytes 1000-2999/5000") << true << 0
                                                       << int(K::Refused) << int(ServerAnswer::SizeMismatch)
                                                       << qint64(5000) << refusedError << "Content-Range";
    // The 3000 comes from the star form of Content-Range, the one that unsatisfiedTotal reads.
    QTest::newRow("416 stating the real size") << fileAnswer(416, "bytes */3000") << true << 0 << int(K::Refused)
                                               << int(ServerAnswer::RangeNotSatisfiable) << qint64(3000)
                                               << refusedError << "HTTP 416 to a range from 1000";
    // A server's error is a failure and not a refusal. The answer holds only the status, so the
    // matching Qt error is worked out from it: 503 becomes ServiceUnavailableError, and 404
    // further down ContentNotFoundError.
    QTest::newRow("503 to a range") << fileAnswer(503) << true << 0 << int(K::Failed) << none << qint64(-1)
                                    << int(QNetworkReply::ServiceUnavailableError)
                                    << "unexpected answer to a ranged request: HTTP 503";
    QTest::newRow("the whole file, as long as the list says") << fileAnswer(200, QByteArray(), "4000") << false << 0
                                                              << int(K::Accepted) << none << qint64(-1) << ok << "";
    // A missing length is no contradiction, so the answer is accepted; only a stated length that
    // differs from 4000 is refused.
    QTest::newRow("the whole file without a length") << fileAnswer(200) << false << 0 << int(K::Accepted) << none
                                                     << qint64(-1) << ok << "";
    // Qt following a redirect itself can keep the redirect's length beside the file's.
    QTest::newRow("the whole file, a redirect's length kept before its own")
        << fileAnswer(200, QByteArray(), "140, 4000") << false << 0 << int(K::Accepted) << none << qint64(-1) << ok
        << "";
    QTest::newRow("the whole file, of another length") << fileAnswer(200, QByteArray(), "3000") << false << 0
                                                       << int(K::Refused) << int(ServerAnswer::SizeMismatch)
                                                       << qint64(3000) << refusedError << "the answer holds 3000";
    // The range covers the whole file, bytes 0 to 3999, and still fails: a request without a range
    // expects a 200.
    QTest::newRow("206 to a request for the whole file") << fileAnswer(206, "bytes 0-3999/4000") << false << 0
                                                         << int(K::Failed) << none << qint64(-1) << refusedError
                                                         << "unexpected answer: HTTP 206";
    QTest::newRow("404 to a request for the whole file") << fileAnswer(404) << false << 0 << int(K::Failed) << none
                                                         << qint64(-1) << int(QNetworkReply::ContentNotFoundError)
                                                         << "unexpected answer: HTTP 404";
    // Position and size are those of the accepted range, so only the encoding can cause the
    // refusal. Encoded bytes are not the file's own, and could not be put in place by their
    // offset.
    ServerAnswer::Headers gzip = fileAnswer(206, "bytes 1000-2999/4000");
    gzip.contentEncoding = "gzip";
    QTest::newRow("content encoded although identity was asked")
        << gzip << true << 0 << int(K::Refused) << int(ServerAnswer::EncodedContent) << qint64(-1) << refusedError
        << "the server sent the content encoded as gzip";
    ServerAnswer::Headers identity = fileAnswer(206, "bytes 1000-2999/4000");
    // Identity means that nothing was encoded. The capital letter shows that the comparison
    // ignores case.
    identity.contentEncoding = "Identity";
    QTest::newRow("content as stored, said so") << identity << true << 0 << int(K::Accepted) << none << qint64(-1)
                                               << ok << "";
    // Sets the Location after the answer is built, as fileAnswer has no parameter for it.
    const auto redirect = [](const QString &location) {
        ServerAnswer::Headers answer = fileAnswer(302);
        answer.location = QUrl(location);
        return answer;
    };
    // For a redirect the text column holds the address to ask next, not the start of a reason.
    QTest::newRow("a redirect to a mirror") << redirect("/mirror/a.zip") << true << 0 << int(K::Redirected) << none
                                            << qint64(-1) << ok << "https://cdn.example/mirror/a.zip";
    QTest::newRow("the tenth redirect") << redirect("/mirror/a.zip") << true << 9 << int(K::Redirected) << none
                                        << qint64(-1) << ok << "https://cdn.example/mirror/a.zip";
    // The limit is the one from the redirect table, with the count passed in as part of what was
    // asked. Within fit a refused redirect becomes a failure, and each cause brings its own Qt
    // error.
    QTest::newRow("the eleventh redirect") << redirect("/mirror/a.zip") << true << 10 << int(K::Failed) << none
                                           << qint64(-1) << int(QNetworkReply::TooManyRedirectsError)
                                           << "too many redirects (10)";
    QTest::newRow("a redirect to a file address") << redirect("file:///etc/passwd") << true << 0 << int(K::Failed)
                                                  << none << qint64(-1) << int(QNetworkReply::ProtocolUnknownError)
                                                  << "a redirect to a non-web address was refused";
    QTest::newRow("a redirect from https down to http") << redirect("http://cdn.example/a.zip") << false << 0
                                                        << int(K::Failed) << none << qint64(-1)
                                                        << int(QNetworkReply::InsecureRedirectError)
                                                        << "a redirect from https down to http was refused";
    QTest::newRow("a redirect without a Location") << redirect(QString()) << false << 0 << int(K::Failed) << none
                                                   << qint64(-1) << int(QNetworkReply::ProtocolUnknownError)
                                                   << "HTTP 302 without a Location";
}

// Every row goes through the same request: from byte 1000 if ranged, from byte 0 if not, for a
// file of 4000 bytes.
void TestServerAnswer::fit()
{
    QFETCH(ServerAnswer::Headers, answer);
    QFETCH(bool, ranged);
    QFETCH(int, hops);
    QFETCH(int, kind);
    QFETCH(int, refusal);
    QFETCH(qint64, statedSize);
    QFETCH(int, error);
    QFETCH(QString, text);

    const ServerAnswer::Fit fit = ServerAnswer::fit(answer, ServerAnswer::Asked{ranged, ranged ? 1000 : 0, 4000, hops});
    QCOMPARE(int(fit.kind), kind);
    QCOMPARE(int(fit.refusal), refusal);
    QCOMPARE(fit.statedSize, statedSize);
    // Returns early because text is an address here: compared with fit.text below it would fail.
    // The error of a redirect is left unchecked.
    if (fit.kind == ServerAnswer::Fit::Redirected) {
        QCOMPARE(fit.target, QUrl(text));
        return;
    }
    QCOMPARE(int(fit.error), error);
    // As in redirect(), an expected empty text is checked as empty, since every text starts with
    // an empty one.
    QVERIFY2(text.isEmpty() ? fit.text.isEmpty() : fit.text.startsWith(text), qPrintable(fit.text));
}

// Two inputs steer the outcome beside the refusal. The flag sizeDecided is true when the package
// list gave the size, which an answer may not overrule; a size from the probe may be replaced. The
// count askedAgain tells how often the request was already repeated.
void TestServerAnswer::afterRefusal_data()
{
    using C = ServerAnswer::Course;
    QTest::addColumn<ServerAnswer::Refusal>("refusal");
    QTest::addColumn<qint64>("statedSize");
    QTest::addColumn<bool>("sizeDecided");
    QTest::addColumn<int>("askedAgain");
    QTest::addColumn<C>("course");

    // Has to equal the fileSize that afterRefusal() sets. The rows state their sizes relative to
    // it, so changing only one of the two would turn the row with the file's own size into a
    // mismatch.
    const qint64 file = 600000;
    QTest::newRow("no refusal") << ServerAnswer::NoRefusal << qint64(-1) << false << 0 << C::Nothing;
    // No second try here, although askedAgain is 0: the download falls back to one connection at
    // once.
    QTest::newRow("the whole file to a ranged request: one connection")
        << ServerAnswer::RangeIgnored << qint64(-1) << true << 0 << C::OneConnection;
    QTest::newRow("a range from another byte: asked again") << ServerAnswer::RangeMisplaced << qint64(-1) << true
                                                            << 0 << C::AskAgain;
    // With 2 repeats behind it the third misplaced answer ends the asking. Position is the only
    // trouble, so one connection can still go on.
    QTest::newRow("a range from another byte a third time: one connection")
        << ServerAnswer::RangeMisplaced << qint64(-1) << true << 2 << C::OneConnection;
    // The size came from the probe, so the answer's 600001 takes its place without asking again.
    QTest::newRow("another size than the probe's: the answer's is adopted")
        << ServerAnswer::SizeMismatch << file + 1 << false << 0 << C::AdoptSize;
    QTest::newRow("another size than the package list's: asked again")
        << ServerAnswer::SizeMismatch << file + 1 << true << 1 << C::AskAgain;
    // The expected SizeMismatch is a Course and not the Refusal of the same name given in the row.
    // One connection would not help, because the file itself differs from the list.
    QTest::newRow("another size than the package list's a third time: the queue fails")
        << ServerAnswer::SizeMismatch << file + 1 << true << 2 << C::SizeMismatch;
    // Half of 600000 is 300000, a smaller size than the one known, so a 416 is handled like a size
    // mismatch: adopted over the probe's, asked again against the list's.
    QTest::newRow("416 stating a smaller size than the probe's: adopted")
        << ServerAnswer::RangeNotSatisfiable << file / 2 << false << 0 << C::AdoptSize;
    QTest::newRow("416 stating a smaller size than the package list's: asked again")
        << ServerAnswer::RangeNotSatisfiable << file / 2 << true << 0 << C::AskAgain;
    QTest::newRow("416 stating a smaller size than the package list's a third time: the queue fails")
        << ServerAnswer::RangeNotSatisfiable << file / 2 << true << 2 << C::SizeMismatch;
    // Without a stated size there is nothing to adopt or to dispute, and the next row shows the
    // same for a size that matches. What remains is that the server will not serve the range.
    QTest::newRow("416 stating no size: one connection")
        << ServerAnswer::RangeNotSatisfiable << qint64(-1) << true << 0 << C::OneConnection;
    QTest::newRow("416 stating the file's own size: one connection")
        << ServerAnswer::RangeNotSatisfiable << file << false << 0 << C::OneConnection;
    // Given up on the first answer, with no repeat and no change to one connection.
    QTest::newRow("content encoded against the request: given up")
        << ServerAnswer::EncodedContent << qint64(-1) << false << 0 << C::GiveUp;
}

// Gathers the refusal and the download's own knowledge of the file into one ServerAnswer::Refused,
// because the answer alone does not say whether its size may be adopted or how often it was asked
// for.
void TestServerAnswer::afterRefusal()
{
    QFETCH(ServerAnswer::Refusal, refusal);
    QFETCH(qint64, statedSize);
    QFETCH(bool, sizeDecided);
    QFETCH(int, askedAgain);
    QFETCH(ServerAnswer::Course, course);
    ServerAnswer::Refused answer;
    answer.refusal = refusal;
    answer.statedSize = statedSize;
    answer.fileSize = 600000;
    answer.sizeDecided = sizeDecided;
    answer.askedAgain = askedAgain;
    QCOMPARE(ServerAnswer::afterRefusal(answer), course);
}

// Runs the tests without a GUI. The moc include has to stay last, after the class whose
// meta-object it defines.
QTEST_GUILESS_MAIN(TestServerAnswer)
#include "tst_serveranswer.moc"
