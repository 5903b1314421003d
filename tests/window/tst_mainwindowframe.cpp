// The main window's form and frame: widget tree, texts in both languages,
// dragging by the drawn title bar, minimising, the tray.
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "Resources.h"
#include "ZarvekLauncher.h"

#include <QApplication>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace Zarvek;

// Runs as a Qt Test program that builds a fresh launcher window in each test and checks it through
// its form, its signals and synthetic mouse events. Each _data slot fills a table, and the slot of
// the same name runs once per row. The first slot redirects the settings to a temporary directory
// and loads the resources, which the later tests rely on. The program also has a second mode,
// picked in main() by an environment variable, in which it only clicks the close button; one of
// the tests starts it that way as a child process.
class TestMainWindowFrame : public QObject
{
    Q_OBJECT

private:
    // Holds the settings written during the run and is deleted with the test object, so the user's
    // own configuration stays untouched.
    QTemporaryDir m_home;

    // Delivers the event synchronously, so the handlers have run when this returns. Callers give
    // screen positions and the local one is derived at sending time, which keeps a drag consistent
    // while the target itself moves. button is the one that changed, NoButton for a move; buttons
    // is what is held after the event, so a release of the only button passes NoButton there.
    static void sendMouse(QWidget *target, QEvent::Type type, const QPoint &globalPos, Qt::MouseButton button,
                          Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, target->mapFromGlobal(globalPos), globalPos, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // A window manager may apply a move later than move() returns, so this waits up to 10 seconds
    // for the position. False means the window never got there, and callers must check it, since
    // their expected coordinates start from this position.
    static bool placeAt(QWidget &window, const QPoint &pos)
    {
        window.move(pos);
        return QTest::qWaitFor([&] { return window.pos() == pos; }, 10000);
    }

private slots:
    void initTestCase()
    {
        // Comes before the first use of the configurator here, so that a lookup of the
        // configuration directory finds the temporary one.
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        initResources();
        // The zh_CN row of texts_data() expects a title ending in v1.0.7, so the two must be
        // changed together.
        LauncherConfigurator::GetInstance().SetValue(kCurrentLauncherVersion, QStringLiteral("7"));
    }

    // The tree the code finds its widgets in, by name, class and parent. Where
    // they stand is the form's business: what depends on it (texts that fit,
    // controls that do not overlap) is checked in every view elsewhere.
    void widgets_data()
    {
        // The columns must exist before the first row, and their types must match the QFETCH calls
        // in widgets(). Plain string literals in the rows are stored as QString.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parentName");
        const QString central = QStringLiteral("centralWidget");
        const QString titleBar = QStringLiteral("horizontalLayoutWidget");
        QTest::newRow("main button") << "showButton" << "QPushButton" << central;
        QTest::newRow("progress bar") << "progressBar" << "QProgressBar" << central;
        QTest::newRow("percent line") << "downloadStoreLabel" << "QLabel" << central;
        QTest::newRow("speed") << "downloadSpeedLabel" << "QLabel" << central;
        QTest::newRow("remaining title") << "remainTimeTitleLabel" << "QLabel" << central;
        QTest::newRow("folder button") << "installDirButton" << "QPushButton" << central;
        QTest::newRow("folder label") << "showInstallPathLabel" << "QLabel" << central;
        QTest::newRow("pause button") << "downloadControlButton" << "QPushButton" << central;
        QTest::newRow("web view") << "webEngineView" << "QWebEngineView" << central;
        QTest::newRow("background") << "backgroundLabel" << "QLabel" << central;
        QTest::newRow("remaining time") << "remainTimeLabel" << "QLabel" << central;
        QTest::newRow("title bar holder") << "horizontalLayoutWidget" << "QWidget" << central;
        QTest::newRow("title bar strip") << "titleBarLabel" << "QLabel" << central;
        QTest::newRow("black mark") << "label_2" << "QLabel" << titleBar;
        QTest::newRow("title") << "titleLabel" << "QLabel" << titleBar;
        QTest::newRow("settings") << "settingsBtn" << "QPushButton" << titleBar;
        QTest::newRow("minimise") << "minimizeBtn" << "QPushButton" << titleBar;
        QTest::newRow("close") << "closeBtn" << "QPushButton" << titleBar;
    }

    // The window is never shown here: the checks need only the tree and the geometry that the
    // constructor sets up.
    void widgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parentName);
        ZarvekLauncher window;
        auto *widget = window.findChild<QWidget *>(name);
        // findChild() searches all levels and gives null for an unknown name; QVERIFY then leaves
        // the function before the pointer is used.
        QVERIFY(widget);
        // Compares the exact class, so replacing a widget by a subclass with its own Q_OBJECT
        // fails this row.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
        QCOMPARE(widget->parentWidget()->objectName(), parentName);
        // Inside the window, where the player can see it.
        QVERIFY2(QRect(QPoint(0, 0), window.size()).intersects(widget->geometry()),
                 qPrintable(QStringLiteral("%1 at %2, %3").arg(name).arg(widget->x()).arg(widget->y())));
    }

    // The main button's face is a picture drawn at its own size: the button
    // keeps that size, also while a press moves it and after, and comes back
    // to its place.
    void mainButtonKeepsItsPictureSize()
    {
        ZarvekLauncher window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton *button = window.form().showButton;
        // Reads the size without loading the picture into a widget. A missing or unreadable
        // picture gives an invalid size, which is why validity is checked before anything is
        // compared with it.
        const QSize picture = QImageReader(QStringLiteral(":/Resource/icon/mainBtn.png")).size();
        QVERIFY(picture.isValid());
        QCOMPARE(QImageReader(QStringLiteral(":/Resource/icon/mainBtnTouch.png")).size(), picture);
        QCOMPARE(button->size(), picture);
        const QPoint place = button->pos();

        // Dragged off the button before the release: a press, but no click that would start the game.
        emit window.gameInstaller()->gameStatusChange(GameStatus::Ready);
        // A disabled button ignores mouse presses, and the steps below would then prove nothing.
        QVERIFY(button->isEnabled());
        // Both points are fixed on the screen before the press. When the press shifts the button
        // by (2, 2), the second one goes from (-10, -10) to (-12, -12) in the button's coordinates
        // and so remains outside.
        const QPoint on = button->mapToGlobal(QPoint(20, 20));
        const QPoint off = button->mapToGlobal(QPoint(-10, -10));
        sendMouse(button, QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
        QTRY_COMPARE(button->pos(), place + QPoint(2, 2));
        QCOMPARE(button->size(), picture);
        // Moving outside with the button held makes Qt release the pressed state, so the release
        // that follows emits no clicked().
        sendMouse(button, QEvent::MouseMove, off, Qt::NoButton, Qt::LeftButton);
        sendMouse(button, QEvent::MouseButtonRelease, off, Qt::LeftButton, Qt::NoButton);
        QTRY_COMPARE(button->pos(), place);
        QCOMPARE(button->size(), picture);
    }

    void frame()
    {
        ZarvekLauncher window;
        QCOMPARE(window.objectName(), QStringLiteral("ZarvekLauncherClass"));
        QCOMPARE(QString::fromLatin1(window.metaObject()->className()), QStringLiteral("Zarvek::ZarvekLauncher"));
        // Equal minimum and maximum sizes are what makes the window impossible to resize.
        QCOMPARE(window.minimumSize(), QSize(1280, 720));
        QCOMPARE(window.maximumSize(), QSize(1280, 720));
        QCOMPARE(window.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        Ui_ZarvekLauncherClass &ui = window.form();
        QCOMPARE(window.centralWidget(), ui.centralWidget);
        QVERIFY(ui.downloadControlButton->isCheckable());
        QVERIFY(!ui.downloadControlButton->isChecked());
        QCOMPARE(ui.showButton->font().pointSize(), 22);
        QCOMPARE(ui.horizontalLayout->stretch(5), 2);

        // Bottom to top, so the web view covers the background picture and the
        // title bar's buttons lie above its strip.
        QStringList stacking;
        // Qt keeps child widgets in stacking order, the last one on top, and raise() or lower()
        // changes this list. Layouts and other plain objects are children too and are skipped.
        for (QObject *child : ui.centralWidget->children())
            if (child->isWidgetType())
                stacking << child->objectName();
        // The list has to name each widget directly under the central one, so adding a widget
        // there means adding it here at its level. The extra parentheses keep the macro from
        // splitting the braced list at its commas.
        QCOMPARE(stacking, (QStringList{"titleBarLabel", "backgroundLabel", "webEngineView", "downloadControlButton",
                                        "downloadStoreLabel", "installDirButton", "progressBar", "remainTimeTitleLabel",
                                        "showButton", "showInstallPathLabel", "remainTimeLabel",
                                        "horizontalLayoutWidget", "downloadSpeedLabel"}));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("expected"); // window title, then the widgets below
        // The order of the texts is that of the list built in texts(); a new entry goes into each
        // row and into that list at the same index.
        QTest::newRow("zh_CN keeps Chinese")
            << "zh_CN"
            << QStringList{"砂岩回廊启动器", "正在初始化", "下载游戏资源中", "下载速度：", "预计剩余时间：",
                           "修改安装路径", "存放位置", "砂岩回廊 v1.0.7", "TextLabel"};
        // English retranslates the title label to the form's text, without the version.
        QTest::newRow("en_US in English")
            << "en_US"
            << QStringList{"Quarlo Vesh Launcher", "Initializing", "Downloading Game Resources", "Download Speed:",
                           "Estimated Time Remaining:", "Change installation path", "Storage Location", "Quarlo Vesh",
                           "TextLabel"};
        QTest::newRow("ko_KR also in English")
            << "ko_KR"
            << QStringList{"Quarlo Vesh Launcher", "Initializing", "Downloading Game Resources", "Download Speed:",
                           "Estimated Time Remaining:", "Change installation path", "Storage Location", "Quarlo Vesh",
                           "TextLabel"};
    }

    void texts()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, expected);
        ZarvekLauncher window;
        // The tray icon has to exist before its menu is read at the end, and before the language
        // change, so that the change has a chance to affect it.
        window.CreateTrayIcon();
        window.changeLanguage(locale);
        Ui_ZarvekLauncherClass &ui = window.form();
        const QStringList actual{window.windowTitle(),
                                 ui.showButton->text(),
                                 ui.downloadStoreLabel->text(),
                                 ui.downloadSpeedLabel->text(),
                                 ui.remainTimeTitleLabel->text(),
                                 ui.installDirButton->text(),
                                 ui.showInstallPathLabel->text(),
                                 ui.titleLabel->text(),
                                 ui.titleBarLabel->text()};
        QCOMPARE(actual, expected);
        // The widgets are of different classes, so the text is read as a property through their
        // common base. A null and an empty string compare equal in Qt.
        for (QWidget *blank : {static_cast<QWidget *>(ui.downloadControlButton), static_cast<QWidget *>(ui.closeBtn),
                               static_cast<QWidget *>(ui.remainTimeLabel)})
            QCOMPARE(blank->property("text").toString(), QString());
        // The menu entry is expected in Chinese in each row, also after a switch to English.
        QCOMPARE(window.trayIcon()->contextMenu()->actions().first()->text(), QStringLiteral("打开"));
    }

    // Follows one offset through three drags: unset, set by a left press, then reused. The window
    // moves to the cursor position minus that offset.
    void dragByTheTitleBar()
    {
        ZarvekLauncher window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(placeAt(window, QPoint(100, 100)));
        QWidget *title = window.form().titleLabel;

        // A right-button drag before any left press moves by the initial (0, 0)
        // offset: the window's corner goes under the cursor.
        sendMouse(title, QEvent::MouseButtonPress, QPoint(160, 110), Qt::RightButton, Qt::RightButton);
        sendMouse(title, QEvent::MouseMove, QPoint(200, 150), Qt::NoButton, Qt::RightButton);
        QTRY_COMPARE(window.pos(), QPoint(200, 150));
        sendMouse(title, QEvent::MouseButtonRelease, QPoint(200, 150), Qt::RightButton, Qt::NoButton);

        QVERIFY(placeAt(window, QPoint(100, 100)));
        // The point under the cursor stays under it.
        sendMouse(title, QEvent::MouseButtonPress, QPoint(150, 110), Qt::LeftButton, Qt::LeftButton);
        sendMouse(title, QEvent::MouseMove, QPoint(400, 300), Qt::NoButton, Qt::LeftButton);
        // The press at (150, 110) on a window at (100, 100) gives the offset (50, 10), and (400,
        // 300) minus (50, 10) is (350, 290).
        QTRY_COMPARE(window.pos(), QPoint(350, 290));
        sendMouse(title, QEvent::MouseButtonRelease, QPoint(400, 300), Qt::LeftButton, Qt::NoButton);

        // A press on a button is the button's: the offset of the last left press
        // on the title bar stays.
        QWidget *button = window.form().showButton;
        sendMouse(button, QEvent::MouseButtonPress, button->mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                  Qt::LeftButton);
        sendMouse(button, QEvent::MouseButtonRelease, button->mapToGlobal(QPoint(5, 5)), Qt::LeftButton,
                  Qt::NoButton);
        sendMouse(title, QEvent::MouseButtonPress, QPoint(500, 400), Qt::RightButton, Qt::RightButton);
        sendMouse(title, QEvent::MouseMove, QPoint(500, 400), Qt::NoButton, Qt::RightButton);
        // The right press sets no offset, so (50, 10) from the earlier drag still applies: (500,
        // 400) minus (50, 10) is (450, 390). An offset taken from the press on the main button
        // would put the window elsewhere.
        QTRY_COMPARE(window.pos(), QPoint(450, 390));
    }

    void minimiseButtonOnlyMinimises()
    {
        ZarvekLauncher window;
        window.CreateTrayIcon();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.form().minimizeBtn, Qt::LeftButton);
        // Compares the whole state, so no other state flag may be set along with the minimised
        // one.
        QCOMPARE(window.windowState(), Qt::WindowMinimized);
        QVERIFY(!window.trayIcon()->isVisible());
    }

    void closeButtonEndsTheProcessWithZero()
    {
        // The close button ends the process, so it runs in a child: this same
        // program in its close-button mode.
        QProcess child;
        // The copy includes the redirected configuration directory set in initTestCase(), so the
        // child uses the temporary settings as well.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZARVEK_TEST_CLICK_CLOSE"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // False if the child fails to start or is still running after 60 seconds.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // Zero tells the click's own exit apart from a return out of the event loop, for which
        // main() gives 3. The exit status is checked first because the code means nothing after a
        // crash.
        QCOMPARE(child.exitCode(), 0);
    }

    void trayActivation_data()
    {
        // The reason travels as an int, which needs no metatype registration, and is cast back to
        // the enum before the signal is emitted.
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("shown");
        QTest::newRow("single click shows the window") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click alone does nothing") << int(QSystemTrayIcon::DoubleClick) << false;
        QTest::newRow("context request does nothing") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle click does nothing") << int(QSystemTrayIcon::MiddleClick) << false;
    }

    void trayActivation()
    {
        QFETCH(int, reason);
        QFETCH(bool, shown);
        ZarvekLauncher window;
        // Replaces the question whether the desktop has a tray, so the result does not depend on
        // the machine running the test.
        window.setTrayAvailability([] { return true; });
        window.CreateTrayIcon();
        QSystemTrayIcon *tray = window.trayIcon();
        window.CreateTrayIcon(); // a second initialisation creates nothing
        QCOMPARE(window.trayIcon(), tray);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        window.hideWindow(true);
        QVERIFY(window.isHidden());
        QVERIFY(tray->isVisible());

        emit tray->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(window.isVisible(), shown);
        // Window and tray icon take turns: after a single click the window is visible and the icon
        // gone, after the other reasons the window stays hidden and the icon stays.
        QCOMPARE(tray->isVisible(), !shown);
    }

    // Without a tray a hidden window could not be brought back: it is minimised.
    void noTrayMinimisesInstead()
    {
        ZarvekLauncher window;
        window.setTrayAvailability([] { return false; });
        window.CreateTrayIcon();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        window.hideWindow(true);
        // Qt counts a minimised window as visible, so this check and the next hold together; a
        // hidden window would fail here.
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
        QVERIFY(!window.trayIcon()->isVisible());
    }
};

// Written out because the attribute must be set before the application object exists, and because
// the child mode has to branch off before any test runs.
int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("ZARVEK_TEST_CLICK_CLOSE")) {
        // initTestCase() does not run in this mode, so the resources are loaded here.
        initResources();
        ZarvekLauncher window;
        window.show();
        // A zero timer fires only once the event loop runs, so the click arrives inside app.exec()
        // as a user's would.
        QTimer::singleShot(0, &window, [&window] { window.form().closeBtn->click(); });
        app.exec();
        return 3; // the click must not return here
    }
    TestMainWindowFrame test;
    // Returns the number of failed tests, so zero means success to whatever started the program.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowframe.moc"
