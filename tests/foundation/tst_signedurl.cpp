/*
 * Checks how GetSignedUrl() builds an address: the parameters are joined in key order into one
 * "data" value, and an MD5 over data, time and salt is added as "sign". The table rows compare
 * that sign with the digest from the openssl program, which must therefore be installed. The other
 * cases look at the encoded bytes and at a call without a time, which takes the current clock.
 */
#include "LauncherConstants.h"
#include "Utils.h"

#include <QProcess>
#include <QUrlQuery>
#include <QtTest>

namespace {

// MD5 by OpenSSL's command-line tool, independent of our code.
QString opensslMd5(const QByteArray &data)
{
    QProcess openssl;
    // With -r the digest comes first in the output, so the first 32 characters are its hex form.
    openssl.start("openssl", {"dgst", "-md5", "-r"});
    if (!openssl.waitForStarted(10000))
        return QString();
    openssl.write(data);
    // openssl hashes until its input ends; with the channel left open it would keep waiting for
    // more.
    openssl.closeWriteChannel();
    openssl.waitForFinished(10000);
    return QString::fromLatin1(openssl.readAllStandardOutput().left(32));
}

using Params = QMap<QString, QString>;

} // namespace

class SignedUrlTest : public QObject
{
    Q_OBJECT

private slots:
    void signature_data()
    {
        QTest::addColumn<Params>("params");
        QTest::addColumn<QString>("g");
        QTest::addColumn<QString>("data");
        QTest::newRow("launcher configuration request")
            << Params{{"g", "5"}, {"pf_id", "3"}, {"channel_id", "7"}} << "5" << "channel_id=7&g=5&pf_id=3";
        QTest::newRow("no game id gives 12") << Params{{"pf_id", "3"}} << "12" << "pf_id=3";
        // A present but empty "g" falls back to 12 outside, while "data" keeps it as "g=".
        QTest::newRow("empty game id gives 12 and stays in data")
            << Params{{"g", ""}, {"pf_id", "3"}} << "12" << "g=&pf_id=3";
        QTest::newRow("empty parameters") << Params{} << "12" << "";
        QTest::newRow("report fields in key order")
            << Params{{"uuid", "u"}, {"pf_id", "1"}, {"channel_id", "2"}, {"launcher_version", "3"},
                      {"game_version", "4"}, {"step", "10"}, {"deviceTime", "5"}, {"costTime", "0"}}
            << "12"
            << "channel_id=2&costTime=0&deviceTime=5&game_version=4&launcher_version=3&pf_id=1&step=10&uuid=u";
        QTest::newRow("values with separators go in unchanged")
            << Params{{"error_content", "a&b=c#d : e"}, {"error_url", "http://h/p?x=1&y=2"}} << "12"
            << "error_content=a&b=c#d : e&error_url=http://h/p?x=1&y=2";
    }
    void signature()
    {
        QFETCH(Params, params);
        QFETCH(QString, g);
        QFETCH(QString, data);
        const quint32 time = 1709647629;
        // The "old=1" already on the address must be dropped: exactly four items are expected
        // afterwards.
        const QUrl url = Utils::GetSignedUrl(QUrl("https://config.example.test/LauncherConfig/getLauncherConfig?old=1"),
                                             params, time);
        const QUrlQuery query(url);
        const auto items = query.queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 4);
        QCOMPARE(items.at(0).first, QStringLiteral("g"));
        QCOMPARE(items.at(1).first, QStringLiteral("data"));
        QCOMPARE(items.at(2).first, QStringLiteral("sign"));
        QCOMPARE(items.at(3).first, QStringLiteral("time"));
        QCOMPARE(items.at(0).second, g);
        QCOMPARE(items.at(1).second, data);
        QCOMPARE(items.at(3).second, QString::number(time));
        const QString expected = opensslMd5(data.toUtf8() + QByteArray::number(time) + Zarvek::kRequestSignSalt);
        // An openssl that does not start gives an empty string, which stops the case here.
        QCOMPARE(expected.size(), 32);
        QCOMPARE(items.at(2).second, expected);
        QCOMPARE(url.path(), QStringLiteral("/LauncherConfig/getLauncherConfig"));
    }

    void separatorsAreEncodedOnTheWire()
    {
        const QUrl url = Utils::GetSignedUrl(QUrl("http://127.0.0.1/x"), Params{{"a", "1&b=2#c d+e"}}, 7);
        // Inside the value "=", "&", "#" and the space are encoded so that they cannot end it,
        // while "+" stays as it is.
        const QByteArray wire = url.toEncoded();
        QVERIFY2(wire.contains("data=a%3D1%26b%3D2%23c%20d+e&"), wire.constData());
    }

    void usesTheClockOnce()
    {
        const quint32 before = QDateTime::currentDateTimeUtc().toTime_t();
        const QUrlQuery query(Utils::GetSignedUrl(QUrl("http://127.0.0.1/x"), Params{}));
        const quint32 time = query.queryItemValue("time").toUInt();
        QVERIFY(time >= before && time <= before + 5);
        // The sign is recomputed from the time found in the address. Were the clock read a second
        // time for the sign, the two could differ when a second passes. The data is empty, so only
        // time and salt are hashed.
        const QString expected = QString::fromLatin1(Utils::GetMd5Hex(QByteArray::number(time) + Zarvek::kRequestSignSalt));
        QCOMPARE(query.queryItemValue("sign"), expected);
    }
};

QTEST_GUILESS_MAIN(SignedUrlTest)
#include "tst_signedurl.moc"
