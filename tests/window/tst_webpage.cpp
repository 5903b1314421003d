// The main window's web page: loads and redirects go ahead, clicked links open
// in the system browser instead.
#include "TestHttpServer.h"
#include "UiWebEnginePage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

using namespace Zarvek;

// Stands in for the system browser: QDesktopServices hands it http addresses.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// The page's decision, asked directly as the engine asks it.
class PageProbe : public UiWebEnginePage
{
public:
    using UiWebEnginePage::acceptNavigationRequest;
    using UiWebEnginePage::UiWebEnginePage;
};

class TestWebPage : public QObject
{
    Q_OBJECT

private:
    static constexpr const char *kSchemes[] = {"http", "https", "file", "mailto", "zarvek-game", "ftp"};
    TestHttpServer m_server;
    BrowserStandIn m_browser;
    QWebEngineView *m_view = nullptr;
    UiWebEnginePage *m_page = nullptr;

    bool load(const QString &path)
    {
        QSignalSpy finished(m_page, &QWebEnginePage::loadFinished);
        m_page->setUrl(QUrl(m_server.url(path)));
        if (!finished.wait(30000) && finished.isEmpty())
            return false;
        return finished.last().first().toBool();
    }

    void click(const char *id)
    {
        m_page->runJavaScript(QStringLiteral("document.getElementById('%1').click();").arg(QLatin1String(id)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.isListening());
        m_server.setContent(QStringLiteral("/"),
                            "<html><body><h1>news</h1>"
                            "<a id=\"plain\" href=\"/article\">article</a>"
                            "<a id=\"blank\" target=\"_blank\" href=\"/popup\">popup</a>"
                            "</body></html>",
                            "text/html");
        m_server.setContent(QStringLiteral("/article"), "<html><body>article</body></html>", "text/html");
        m_server.setContent(QStringLiteral("/popup"), "<html><body>popup</body></html>", "text/html");
        m_server.setContent(QStringLiteral("/landing"), "<html><body>landing</body></html>", "text/html");
        m_server.setResponse(QStringLiteral("/moved"), 302, QByteArray(),
                             {{"Location", m_server.url(QStringLiteral("/landing")).toUtf8()}});
        // Every scheme a link may name goes to the stand-in, so whatever the
        // page hands to the system opener is recorded.
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_browser, "open");

        m_view = new QWebEngineView;
        m_page = new UiWebEnginePage(m_view);
        m_view->setPage(m_page);
        m_view->resize(640, 480);
        m_view->show();
    }

    void cleanupTestCase()
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        delete m_view;
    }

    void init()
    {
        m_browser.opened.clear();
        m_server.clearRequests();
    }

    void configuredAddressLoads()
    {
        QVERIFY(load(QStringLiteral("/")));
        QCOMPARE(m_page->url(), QUrl(m_server.url(QStringLiteral("/"))));
        QCOMPARE(m_server.requests(QStringLiteral("/")).size(), 1);
    }

    void serverRedirectIsFollowed()
    {
        QVERIFY(load(QStringLiteral("/moved")));
        QTRY_COMPARE(m_page->url(), QUrl(m_server.url(QStringLiteral("/landing"))));
        QVERIFY(m_browser.opened.isEmpty());
    }

    void linkOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http opens in the browser") << "http://example.test/news" << true;
        QTest::newRow("https opens in the browser") << "https://example.test/news" << true;
        // The server's page must not hand local files or programs to the system
        // opener (which runs them with the launcher's rights).
        QTest::newRow("a local file does not open") << "file:///bin/sh" << false;
        QTest::newRow("a program's scheme does not open") << "zarvek-game://run?exe=evil" << false;
        QTest::newRow("mail does not open") << "mailto:someone@example.test" << false;
        QTest::newRow("ftp does not open") << "ftp://example.test/file" << false;
        QTest::newRow("a web scheme without a host does not open") << "http:/news" << false;
    }

    void linkOpensOnlyWebAddresses()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        PageProbe page;
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^link not opened")));
        QVERIFY(!page.acceptNavigationRequest(QUrl(link), QWebEnginePage::NavigationTypeLinkClicked, true));
        QCOMPARE(m_browser.opened, opened ? QList<QUrl>{QUrl(link)} : QList<QUrl>());
        // Every other navigation still goes ahead.
        QVERIFY(page.acceptNavigationRequest(QUrl(link), QWebEnginePage::NavigationTypeRedirect, true));
    }

    void clickedLinkOpensInTheBrowserAndThePageStays()
    {
        QVERIFY(load(QStringLiteral("/")));
        // A link asking for a new window first: the page provides none, so it
        // opens nothing; the plain link after it shows that the clicks arrived.
        click("blank");
        click("plain");
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.opened.size(), 1, 30000);
        QCOMPARE(m_browser.opened.first(), QUrl(m_server.url(QStringLiteral("/article"))));
        QCOMPARE(m_page->url(), QUrl(m_server.url(QStringLiteral("/"))));
        // The engine may report the refused navigation as a started and failed
        // load; what matters is that nothing was fetched and the page stayed.
        QVERIFY(m_server.requests(QStringLiteral("/article")).isEmpty());
        QVERIFY(m_server.requests(QStringLiteral("/popup")).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webpage.moc"
