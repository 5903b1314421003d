/*
 * Checks two ways of putting text into a query. encodedQueryPart turns one text into a
 * percent-encoded string in which a reserved character cannot split the item. addQueryItem fills a
 * QUrlQuery, and its test reads the finished query back from a QUrl in encoded form.
 */
#include "platform/http/QueryText.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

// How values travel in a query: the kit's items encoded whole, "+" as %2B;
// items of an address built with a QUrlQuery as QUrlQuery writes them, "+" as
// it is, and "name=" for a value that is null.
class QueryTextTest : public QObject
{
    Q_OBJECT

private slots:
    void kitEncodesEveryReservedCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("a plus arrives as a plus, not a space") << "a+b" << "a%2Bb";
        QTest::newRow("a blank is %20") << "a b" << "a%20b";
        QTest::newRow("separators stay inside the item") << "a&b=c#d" << "a%26b%3Dc%23d";
        // Left alone, "%41" would be decoded to "A" at the other end; with the percent sign as %25
        // it arrives as typed.
        QTest::newRow("a percent sign is itself encoded") << "50%41" << "50%2541";
        QTest::newRow("text outside ASCII as UTF-8") << QString::fromUtf8("版本") << "%E7%89%88%E6%9C%AC";
        QTest::newRow("unreserved characters as they are") << "Az09-._~" << "Az09-._~";
        QTest::newRow("a null text is empty") << QString() << "";
    }
    void kitEncodesEveryReservedCharacter()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(Net::encodedQueryPart(text), encoded);
    }

    void builtQueryKeepsItsItems_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("wire");
        // A null QString and an empty one differ in Qt, yet both must leave "data=" in place, so
        // the receiver finds the item.
        QTest::newRow("a null value still gives name=") << QString() << QByteArray("a=1&data=&time=7");
        QTest::newRow("an empty value gives name=") << QString("") << QByteArray("a=1&data=&time=7");
        QTest::newRow("a plus is sent as it is, as the signed format asks")
            << QString("1+2") << QByteArray("a=1&data=1+2&time=7");
        QTest::newRow("separators are encoded, the item stays one")
            << QString("x=1&y=2#z") << QByteArray("a=1&data=x%3D1%26y%3D2%23z&time=7");
        QTest::newRow("a blank is %20") << QString("a b") << QByteArray("a=1&data=a%20b&time=7");
    }
    void builtQueryKeepsItsItems()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, wire);
        QUrlQuery query;
        Net::addQueryItem(query, QStringLiteral("a"), QStringLiteral("1"));
        // The value stands between two fixed items, so a separator left unencoded, or a change of
        // order, would show in the result.
        Net::addQueryItem(query, QStringLiteral("data"), value);
        Net::addQueryItem(query, QStringLiteral("time"), QStringLiteral("7"));
        QUrl url(QStringLiteral("http://127.0.0.1/version/version.json"));
        url.setQuery(query);
        // FullyEncoded is needed: the default form would show a blank as a blank and hide how it
        // is sent.
        QCOMPARE(url.query(QUrl::FullyEncoded).toLatin1(), wire);
    }
};

QTEST_GUILESS_MAIN(QueryTextTest)
#include "tst_querytext.moc"
