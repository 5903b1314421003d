/*
 * Feeds JSON bodies to VersionDocument::parse() and compares the four members it returns with the
 * expected values of each data row. The rows go from a full document through members of unexpected
 * types to bodies that hold no JSON object. A member that is absent or unusable is expected as an
 * empty string, or as 0 for the size.
 */
#include "VersionDocument.h"

#include <QtTest>

class TestVersionDocument : public QObject
{
    Q_OBJECT

private slots:
    void readsMembers_data();
    void readsMembers();
};

void TestVersionDocument::readsMembers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("packageVersion");
    QTest::addColumn<QString>("launcherName");
    QTest::addColumn<QString>("md5");
    // The type streamed into a row must be the column's own, hence qint64(0) in the rows rather
    // than a plain 0.
    QTest::addColumn<qint64>("fileSize");

    QTest::newRow("a full document is read member by member")
        << QByteArray(R"({"packageVersion":"12","launcher_name":"rel/pkg.zip","md5":"AbC","fileSize":2048})")
        << "12" << "rel/pkg.zip" << "AbC" << qint64(2048);
    QTest::newRow("a numeric version reads as its whole decimal text")
        << QByteArray(R"({"packageVersion":12})") << "12" << "" << "" << qint64(0);
    // 12345678901 is beyond 32 bits, and Qt's default text for a double would be 1.23457e+10.
    QTest::newRow("a large numeric version has no exponent")
        << QByteArray(R"({"packageVersion":12345678901})") << "12345678901" << "" << "" << qint64(0);
    // Cut, not rounded: 7.9 gives 7, not 8.
    QTest::newRow("a fractional version is cut to its whole part")
        << QByteArray(R"({"packageVersion":7.9})") << "7" << "" << "" << qint64(0);
    QTest::newRow("a boolean version reads as true or false")
        << QByteArray(R"({"packageVersion":true})") << "true" << "" << "" << qint64(0);
    QTest::newRow("an object as version reads as empty")
        << QByteArray(R"({"packageVersion":{"a":1}})") << "" << "" << "" << qint64(0);
    QTest::newRow("numbers as name and digest read as empty")
        << QByteArray(R"({"launcher_name":5,"md5":7})") << "" << "" << "" << qint64(0);
    QTest::newRow("a size given as a decimal string is read")
        << QByteArray(R"({"fileSize":"4096"})") << "" << "" << "" << qint64(4096);
    QTest::newRow("a negative size string is read signed")
        << QByteArray(R"({"fileSize":"-5"})") << "" << "" << "" << qint64(-5);
    // The leading digits are not taken on their own: "12kb" gives 0, not 12.
    QTest::newRow("a size string that is no integer reads as 0")
        << QByteArray(R"({"fileSize":"12kb"})") << "" << "" << "" << qint64(0);
    QTest::newRow("a fractional size is cut to its whole part")
        << QByteArray(R"({"fileSize":1536.7})") << "" << "" << "" << qint64(1536);
    // The largest qint64 is about 9.2e18, and C++ leaves the conversion of a larger double
    // undefined.
    QTest::newRow("a size beyond 64 bits reads as 0")
        << QByteArray(R"({"fileSize":1e30})") << "" << "" << "" << qint64(0);
    QTest::newRow("a boolean size reads as 0")
        << QByteArray(R"({"fileSize":true})") << "" << "" << "" << qint64(0);
    QTest::newRow("an empty object leaves every member empty")
        << QByteArray("{}") << "" << "" << "" << qint64(0);
    QTest::newRow("a body that is not JSON leaves every member empty")
        << QByteArray("<html>not found</html>") << "" << "" << "" << qint64(0);
    // The object inside the array is not searched, so its version "3" does not show up.
    QTest::newRow("a JSON array leaves every member empty")
        << QByteArray(R"([{"packageVersion":"3"}])") << "" << "" << "" << qint64(0);
}

void TestVersionDocument::readsMembers()
{
    QFETCH(QByteArray, body);
    const VersionDocument document = VersionDocument::parse(body);
    // QString compares null and empty as equal, so either passes for "".
    QTEST(document.packageVersion, "packageVersion");
    QTEST(document.launcherName, "launcherName");
    QTEST(document.md5, "md5");
    QTEST(document.fileSize, "fileSize");
}

QTEST_GUILESS_MAIN(TestVersionDocument)
#include "tst_versiondocument.moc"
