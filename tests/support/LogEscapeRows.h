#pragma once

// The texts that every log of both programs must keep on one line, and how the
// log writes each: one table, read by the test of the rule and by the tests of
// the three writers ("ZarvekLauncher.log", "zarvek.log", "zarvekUpdater.log"),
// so a writer that goes its own way fails the same rows.

#include <QString>
#include <QtTest>

namespace LogEscapeRows {

// Adds the columns "text" (a message as it arrives) and "written" (what the
// log holds for it) and one row per case.
inline void add()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");

    QTest::newRow("a line feed that would begin a forged line is an escape")
        << QStringLiteral("md5 a\n[24-03-05 14:07:09.123][Debug]  forged")
        << QStringLiteral("md5 a\\n[24-03-05 14:07:09.123][Debug]  forged");
    QTest::newRow("a carriage return, a tab and a terminal escape are escapes")
        << QStringLiteral("a\rb\tc\x1b[2Jd") << QStringLiteral("a\\rb\\tc\\x1b[2Jd");
    QTest::newRow("a NUL and a DEL are escapes")
        << (QStringLiteral("a") + QChar(0) + QStringLiteral("b\x7f")) << QStringLiteral("a\\x00b\\x7f");
    QTest::newRow("unicode line and paragraph separators and a C1 next-line are escapes")
        << QString::fromUtf16(u"a\u2028b\u2029c\u0085d") << QStringLiteral("a\\u2028b\\u2029c\\x85d");
    QTest::newRow("plain text, Chinese and backslashes stay as they are")
        << QStringLiteral("更新完成 C:\\launcher \\n") << QStringLiteral("更新完成 C:\\launcher \\n");
}

} // namespace LogEscapeRows
