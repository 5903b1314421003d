// The font in the resources: the Simplified Chinese Medium face cut down to the
// launcher's texts, with its licence beside it.
#include "Resources.h"
#include "TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

namespace {

const QString kFontPath = QStringLiteral(":/Resource/font/siyuanCN-Medium.otf");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesUnder(const QString &folder, const QStringList &patterns)
{
    QStringList files;
    QDirIterator it(QDir(TestPaths::sourceDir()).filePath(folder), patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// The text of every element named in elements, in an XML file.
QStringList xmlTexts(const QString &path, const QStringList &elements)
{
    QStringList texts;
    QXmlStreamReader xml(readAll(path));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && elements.contains(xml.name().toString()))
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    return texts;
}

QStringList literals(const QString &path, const QRegularExpression &pattern)
{
    QStringList texts;
    QRegularExpressionMatchIterator it = pattern.globalMatch(QString::fromUtf8(readAll(path)));
    while (it.hasNext())
        texts << it.next().captured(1);
    return texts;
}

// Every text the launcher can show: its catalogues (sources and translations),
// its form, its QML pages and the texts its sources translate.
QMap<QString, QStringList> shownTexts()
{
    static const QRegularExpression qmlString(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression translated(
        QStringLiteral("\\b(?:tr|QT_TR_NOOP|QT_TRANSLATE_NOOP|translate)\\s*\\(\\s*(?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*,\\s*)?"
                       "\"((?:[^\"\\\\]|\\\\.)*)\""));
    QMap<QString, QStringList> texts;
    for (const QString &path : filesUnder(QStringLiteral("lang/translation"), {QStringLiteral("*.ts")}))
        texts[path] = xmlTexts(path, {QStringLiteral("source"), QStringLiteral("translation")});
    for (const QString &path : filesUnder(QStringLiteral("src"), {QStringLiteral("*.ui")}))
        texts[path] = xmlTexts(path, {QStringLiteral("string")});
    for (const QString &path : filesUnder(QStringLiteral("qml/ui"), {QStringLiteral("*.qml")}))
        texts[path] = literals(path, qmlString);
    for (const QString &path : filesUnder(QStringLiteral("src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")})
             + filesUnder(QStringLiteral("include"), {QStringLiteral("*.h")}))
        texts[path] = literals(path, translated);
    return texts;
}

} // namespace

class TestLauncherFont : public QObject
{
    Q_OBJECT

private:
    QRawFont m_font;

private slots:
    void initTestCase()
    {
        Zarvek::initResources();
        // Loaded here only: the launcher itself registers no font.
        m_font.loadFromData(readAll(kFontPath), 22, QFont::PreferDefaultHinting);
        QVERIFY2(m_font.isValid(), "no loadable font at :/Resource/font/siyuanCN-Medium.otf");
    }

    void isTheSimplifiedChineseMediumFace()
    {
        QCOMPARE(m_font.familyName(), QStringLiteral("Noto Sans CJK SC Medium"));
        // The weight class of the OS/2 table, a big-endian word at offset 4: 500 is Medium.
        const QByteArray os2 = m_font.fontTable("OS/2");
        QVERIFY(os2.size() >= 6);
        QCOMPARE((quint8(os2.at(4)) << 8) | quint8(os2.at(5)), 500);
    }

    void drawsEveryTextTheLauncherShows_data()
    {
        QTest::addColumn<QStringList>("texts");
        const QMap<QString, QStringList> texts = shownTexts();
        QVERIFY(texts.size() >= 5);
        for (auto file = texts.cbegin(); file != texts.cend(); ++file)
            QTest::newRow(qPrintable(QDir(TestPaths::sourceDir()).relativeFilePath(file.key()))) << file.value();
    }

    void drawsEveryTextTheLauncherShows()
    {
        QFETCH(QStringList, texts);
        for (const QString &text : texts) {
            for (uint character : text.toUcs4()) {
                if (!QChar::isPrint(character) || QChar::isSpace(character))
                    continue;
                QVERIFY2(m_font.supportsCharacter(character),
                         qPrintable(QStringLiteral("no glyph for U+%1 '%2' in \"%3\"")
                                        .arg(character, 4, 16, QLatin1Char('0'))
                                        .arg(QString::fromUcs4(&character, 1), text)));
            }
        }
    }

    void keepsOnlyWhatIsShown()
    {
        // Characters no text of the launcher holds stay out of the subset.
        for (const QChar character : QStringLiteral("鑫龘齉"))
            QVERIFY2(!m_font.supportsCharacter(character), qPrintable(QString(character)));
    }

    void carriesItsLicence()
    {
        const QString licence = QString::fromUtf8(readAll(QStringLiteral(":/Resource/font/OFL.txt")));
        QVERIFY(licence.contains(QStringLiteral("SIL OPEN FONT LICENSE Version 1.1")));
        QVERIFY(licence.contains(QStringLiteral("Copyright 2014-2021 Adobe")));
        QVERIFY(licence.contains(QStringLiteral("Reserved Font Name 'Source'")));
        // The font names no reserved name of the licence.
        QVERIFY(!m_font.familyName().contains(QStringLiteral("Source")));
    }
};

QTEST_MAIN(TestLauncherFont)
#include "tst_launcherfont.moc"
