// The embedded resources (pictures, pages, catalogues) and the choice of language.
#include "DebugCapture.h"
#include "LanguageSelector.h"
#include "LauncherNotice.h"
#include "Resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTranslator>

using namespace Zarvek;

namespace {

// Looks the text up in the translators installed at the moment of the call and hands back the
// source text itself when none of them has an entry. So the same call shows both a translated text
// and an untouched one.
QString translated(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}

} // namespace

// Qt Test calls the private slots: a function with a matching _data() runs once for each of its
// rows, and cleanup() follows each run. The language tests share m_translator and the
// application's list of installed translators, so each has to start with neither set.
class TestResources : public QObject
{
    Q_OBJECT

private:
    // Null while no language has been applied. LanguageSelector::apply() fills it in, and
    // dropTranslator() deletes it, so the test object owns what it points to.
    QTranslator *m_translator = nullptr;

    // Takes the translator out of the application before deleting it. Resetting the pointer makes
    // a second call harmless: secondChoiceReplacesTheFirstTranslator() calls this itself, and
    // cleanup() calls it again right after.
    void dropTranslator()
    {
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator);
            delete m_translator;
            m_translator = nullptr;
        }
    }

private slots:
    void initTestCase() { initResources(); }
    // Runs even when a check has ended the test early, so an English translator left by one row
    // cannot turn the Chinese texts of the next one into English.
    void cleanup() { dropTranslator(); }

    // Sizes are exact pixels. Both states of a button have rows of their own, such as 277x59 for
    // the main button with and without the mouse, so exchanging just one picture for another size
    // fails that row.
    void pictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("main background") << ":/Resource/bg/bg.png" << QSize(1280, 690);
        QTest::newRow("regional background") << ":/channel/bg/korea/bg.jpg" << QSize(1280, 690);
        QTest::newRow("main button face") << ":/Resource/icon/mainBtn.png" << QSize(277, 59);
        QTest::newRow("main button under the mouse") << ":/Resource/icon/mainBtnTouch.png" << QSize(277, 59);
        QTest::newRow("pause image") << ":/Resource/icon/stop.png" << QSize(40, 40);
        QTest::newRow("resume image") << ":/Resource/icon/start.png" << QSize(40, 40);
        QTest::newRow("settings button") << ":/Resource/icon/setting.png" << QSize(36, 36);
        QTest::newRow("minimise button") << ":/Resource/icon/minimize.png" << QSize(37, 6);
        QTest::newRow("close button") << ":/Resource/icon/close.png" << QSize(30, 30);
        QTest::newRow("application icon") << ":/Resource/icon/default_icon.png" << QSize(256, 256);
        QTest::newRow("ticked box") << ":/Resource/icon/CommonSettings/clicked.png" << QSize(30, 30);
        QTest::newRow("empty box") << ":/Resource/icon/CommonSettings/unclicked.png" << QSize(30, 30);
        QTest::newRow("settings close") << ":/Resource/icon/CommonSettings/close.png" << QSize(30, 30);
        QTest::newRow("settings gear") << ":/Resource/icon/CommonSettings/settings.png" << QSize(36, 36);
        QTest::newRow("confirm face") << ":/Resource/icon/CommonSettings/confirm.png" << QSize(188, 59);
        QTest::newRow("confirmed face") << ":/Resource/icon/CommonSettings/confirmed.png" << QSize(188, 59);
        QTest::newRow("cancel face") << ":/Resource/icon/CommonSettings/cancel.png" << QSize(188, 59);
        QTest::newRow("cancelled face") << ":/Resource/icon/CommonSettings/canceled.png" << QSize(188, 59);
    }

    // canRead() fails for a path that is not embedded as well as for data no image plugin
    // recognises, hence the path in the message. The size is compared only after that, since an
    // unreadable picture has no valid one.
    void pictures()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImageReader reader(path);
        QVERIFY2(reader.canRead(), qPrintable(path));
        QCOMPARE(reader.size(), size);
    }

    // Reads the icon directory's header directly: two reserved bytes, a two-byte type and a
    // two-byte image count, both little-endian. A file with seven images begins 00 00 01 00 07 00.
    void windowsIconHoldsSevenSizes()
    {
        QFile ico(QStringLiteral(":/Resource/icon/default_icon.ico"));
        QVERIFY(ico.open(QIODevice::ReadOnly));
        const QByteArray header = ico.read(6);
        QCOMPARE(header.size(), 6);
        QCOMPARE(quint8(header.at(2)), quint8(1)); // icon, not cursor
        // The low byte of the count at offset 4, which is enough for any count below 256.
        QCOMPARE(quint8(header.at(4)), quint8(7));
    }

    void pagesAndCatalogues_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *page : {"CommonSettings", "GeneralSettings", "GameResources", "VersionInfo", "FluentStyle"})
            QTest::newRow(page) << QStringLiteral(":/qml/ui/%1.qml").arg(QLatin1String(page));
        // The Korean and traditional Chinese catalogues have to be embedded too, although
        // languageByLocale() expects English for both locales.
        for (const char *lang : {"en_US", "ko_KR", "zh_TW"})
            QTest::newRow(lang) << QStringLiteral(":/lang/translation/%1.qm").arg(QLatin1String(lang));
    }

    void pagesAndCatalogues()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        // An empty resource still opens, so its size needs a check of its own.
        QVERIFY(file.size() > 0);
    }

    // The second column tells whether the English catalogue is expected. Just one row, zh_CN, says
    // no; other Chinese locales such as zh_HK get English like the rest.
    void languageByLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("simplified Chinese keeps the built-in texts") << "zh_CN" << false;
        QTest::newRow("US English") << "en_US" << true;
        QTest::newRow("Korean gets English, not its own catalogue") << "ko_KR" << true;
        QTest::newRow("traditional Chinese gets English") << "zh_TW" << true;
        QTest::newRow("Hong Kong Chinese gets English") << "zh_HK" << true;
        QTest::newRow("C locale") << "C" << true;
    }

    void languageByLocale()
    {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        bool applied = false;
        // The result is carried out of the lambda through a captured variable, because
        // linesWhile() returns the log lines.
        const QStringList lines = DebugCapture::linesWhile([&] { applied = LanguageSelector::apply(locale, m_translator); });
        QCOMPARE(applied, english);
        QCOMPARE(m_translator != nullptr, english);
        // The line names the locale asked for, not the catalogue used: ko_KR logs "Language:
        // ko_KR" while the texts turn English. For zh_CN the log has to stay empty.
        QCOMPARE(lines, english ? QStringList{QStringLiteral("Language: ") + locale} : QStringList());

        // Context and source together are the lookup key, so both must match the catalogue's entry
        // exactly. For zh_CN the source is also the expected result.
        struct Text
        {
            const char *context;
            const char *source;
            const char *english;
        };
        // Placeholders such as %1 are compared as they stand, since nothing fills them in here. A
        // translation that lost one would fail.
        const Text texts[] = {
            {"ZarvekLauncherClass", "砂岩回廊启动器", "Quarlo Vesh Launcher"},
            {"ZarvekLauncherClass", "砂岩回廊", "Quarlo Vesh"},
            {"ZarvekLauncherClass", "正在初始化", "Initializing"},
            {"ZarvekLauncherClass", "下载速度：", "Download Speed:"},
            {"QObject", "下载速度：%1", "Download Speed: %1"},
            {"QObject", "开始游戏", "Start Game"},
            {"QObject", "下载游戏资源中： %1% (%2/%3)", "Downloading Game Resources: %1% (%2/%3)"},
            {"QObject", "有新版本的启动器可用，是否现在更新？",
             "Update launcher: A new version of the launcher is available. Do you want to update now?"},
            {"QObject", "网络异常：资源无法找到，请联系官方客服",
             "Warning, Network Error: The resource cannot be found, please contact official customer service"},
            {"Zarvek::UIController", "Please select the download directory", "Please select the download directory"},
        };
        for (const Text &text : texts)
            QCOMPARE(translated(text.context, text.source),
                     english ? QString::fromUtf8(text.english) : QString::fromUtf8(text.source));
        // Texts the catalogue does not list stay as they are.
        QCOMPARE(translated("QObject", " v%1.%2.%3"), QStringLiteral(" v%1.%2.%3"));
        // The same words are listed under QObject, where they become "Start Game". Under this
        // context they have no entry, which shows that a translation does not leak from one
        // context to another.
        QCOMPARE(translated("ZarvekLauncherClass", "开始游戏"), QStringLiteral("开始游戏"));
    }

    void secondChoiceReplacesTheFirstTranslator()
    {
        QVERIFY(LanguageSelector::apply(QStringLiteral("en_US"), m_translator));
        // QPointer turns null when its object is deleted. That tells a first translator that was
        // really destroyed from one that was merely uninstalled and leaked.
        QPointer<QTranslator> first = m_translator;
        QVERIFY(LanguageSelector::apply(QStringLiteral("en_GB"), m_translator));
        QVERIFY(first.isNull());
        QVERIFY(m_translator);
        QCOMPARE(translated("QObject", "提示"), QStringLiteral("Notice"));
        dropTranslator();
        // Chinese again after one drop: had the first translator stayed installed, "Notice" would
        // still come back here.
        QCOMPARE(translated("QObject", "提示"), QStringLiteral("提示"));
    }

    // The box texts live in LauncherNotice, translated where the catalogue
    // lists them: each still finds its English there.
    void launcherNoticesAreTranslated()
    {
        // Has to come before the list below, whose texts are fetched while it is being built.
        QVERIFY(LanguageSelector::apply(QStringLiteral("en_US"), m_translator));
        const QList<QPair<QString, const char *>> notices = {
            {LauncherNotice::noticeTitle(), "Notice"},
            {LauncherNotice::warningTitle(), "Warning"},
            {LauncherNotice::severeErrorTitle(), "Severe error"},
            {LauncherNotice::cipherErrorTitle(), "Encryption Error"},
            {LauncherNotice::launcherUpdateTitle(), "Update launcher"},
            {LauncherNotice::configUnreadable(), "Failed to read configuration file. Please reopen the launcher."},
            {LauncherNotice::configInvalid(),
             "Configuration file is incorrect. Please re-download and reinstall the launcher."},
            {LauncherNotice::installDirMissing(),
             "Notice: Installation path does not exist. Please specify a new installation path."},
            {LauncherNotice::noRoomForInstall(), "Notice: Insufficient space. Please select a new installation location."},
            {LauncherNotice::downloadFailed(), "Notice: Download encountered an unknown error. Please redownload."},
            {LauncherNotice::extractionFailed(),
             "Notice: Extraction failed. An unknown error occurred. Please download again."},
            {LauncherNotice::noRoomToExtract(),
             "Notice: Not enough disk space to extract the game. Please free some disk space and try again."},
            {LauncherNotice::launcherIncomplete(),
             "Notice: The launcher is incomplete. Please uninstall and reinstall the launcher!"},
            {LauncherNotice::gameIncomplete(), "Notice: The game is incomplete. Please uninstall and reinstall the game!"},
            {LauncherNotice::packageListBroken(), "The game resource list is broken. Please contact customer service."},
            {LauncherNotice::serversUnreachable(),
             "Network issue: Unable to connect to network or update program. Please check network connection"},
            {LauncherNotice::launcherUpdateQuestion(),
             "Update launcher: A new version of the launcher is available. Do you want to update now?"},
            // Shown before any catalogue is loaded: written in English.
            {LauncherNotice::alreadyRunningTitle(), "Notice"},
            {LauncherNotice::alreadyRunning(), "Launcher is running"},
        };
        for (const auto &notice : notices)
            QCOMPARE(notice.first, QString::fromUtf8(notice.second));
    }

    // Passes a catalogue path that does not exist. The text then stays in its Chinese source form,
    // and the log names a file made from the locale, en_GB.qm, instead of the missing.qm that was
    // asked for.
    void missingCatalogueKeepsChineseAndNamesTheLocaleFile()
    {
        bool applied = false;
        const QStringList lines = DebugCapture::linesWhile([&] {
            applied = LanguageSelector::apply(QStringLiteral("en_GB"), m_translator,
                                              QStringLiteral(":/lang/translation/missing.qm"));
        });
        // True although nothing was loaded: the result tells that the locale calls for English,
        // not that the catalogue was found.
        QVERIFY(applied);
        QCOMPARE(lines, QStringList{QStringLiteral("Failed to load: en_GB.qm")});
        QCOMPARE(translated("QObject", "开始游戏"), QStringLiteral("开始游戏"));
    }
};

// Creates a QCoreApplication, which installing translators needs. Reading images takes no GUI
// application, so the tests run without a display.
QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
