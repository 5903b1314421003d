// The settings window: its page, the wiring of the page's controls and the
// move of the installation to another folder.
#include "CommonSettingsWindow.h"
#include "DebugCapture.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "LauncherTestBed.h"
#include "Resources.h"
#include "Utils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Zarvek;

namespace {

using LauncherTest::writeFile;

} // namespace

// Most tests build a window of their own, but LauncherConfigurator is one instance for the whole
// process. Each test that moves an installation therefore stores its own starting folder first
// instead of relying on what an earlier one left.
class TestSettingsWindow : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is removed with it, so the environment variable set in
    // initTestCase() points to an existing folder during all tests.
    QTemporaryDir m_settingsHome;

private slots:
    void initTestCase()
    {
        // Set before the first window or configurator is used, so that whatever follows this
        // variable writes to the temporary folder and not to the user's own settings.
        qputenv("XDG_CONFIG_HOME", m_settingsHome.path().toUtf8());
        initResources();
    }

    void findChildByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // the hit's path in the tree, or empty
        QTest::newRow("root itself") << "root" << "root";
        QTest::newRow("direct child") << "a" << "root/a";
        QTest::newRow("first child's subtree before the second child") << "x" << "root/a/a1/x";
        QTest::newRow("later sibling subtree") << "b1" << "root/b/b1";
        QTest::newRow("no such name") << "nothing" << "";
    }

    // Builds a small tree that has two objects named "x" and checks which one is found. The search
    // goes depth first and includes the root itself.
    void findChildByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // root ─ a ─ a1 ─ x
        //      └ x          (a second "x", found only after a's subtree)
        //      └ b ─ b1
        QObject root;
        root.setObjectName(QStringLiteral("root"));
        // The path is kept as a property because the object name alone could not tell the two "x"
        // objects apart.
        auto add = [](QObject *parent, const char *objectName, const char *path) {
            auto *child = new QObject(parent);
            child->setObjectName(QLatin1String(objectName));
            child->setProperty("path", QLatin1String(path));
            return child;
        };
        root.setProperty("path", QStringLiteral("root"));
        QObject *a = add(&root, "a", "root/a");
        QObject *a1 = add(a, "a1", "root/a/a1");
        add(a1, "x", "root/a/a1/x");
        add(&root, "x", "root/x");
        QObject *b = add(&root, "b", "root/b");
        add(b, "b1", "root/b/b1");

        // For "x" the search visits root, a, a1 and then root/a/a1/x, before it ever reaches
        // root/x. QObject::findChild() prefers the object nearest to the root and would return
        // root/x instead.
        QObject *hit = CommonSettingsWindow::findChildByName(&root, name);
        QCOMPARE(hit ? hit->property("path").toString() : QString(), expected);
        // A null root gives null, which moveInstallLocation() relies on when it looks up the
        // label.
        QVERIFY(!CommonSettingsWindow::findChildByName(nullptr, name));
    }

    // Constructing the window loads no page, so the engine has no root object until a test calls
    // load(). initConnections() has to cope with that.
    void withoutAPageNothingIsWired()
    {
        CommonSettingsWindow window;
        QVERIFY(window.engine()->rootObjects().isEmpty());
        window.initConnections(); // must not crash or connect anything
        QVERIFY(!window.isVisible());
        QVERIFY(!window.autoStart());
    }

    void pageControlsReachTheSlots()
    {
        CommonSettingsWindow window;
        window.engine()->load(QUrl(QStringLiteral("qrc:/qml/ui/CommonSettings.qml")));
        // A page with an error leaves the list of root objects empty, so this check also guards
        // the first() call below.
        QCOMPARE(window.engine()->rootObjects().size(), 1);
        QObject *root = window.engine()->rootObjects().first();
        QCOMPARE(root->property("width").toInt(), 800);
        QCOMPARE(root->property("height").toInt(), 600);
        // Each control is checked by name before use: the code below calls through the returned
        // pointers, and a missing control would crash the test instead of naming itself in a
        // failure.
        for (const char *name : {"autoStartCheckBox", "showLauncherOnExitCheckBox", "closeSettingsComboBox",
                                 "downloadSpeedLimitSlider", "downloadSpeedLimitTextInput", "installLocationButton",
                                 "installLocationLabel", "launcherVersionUpdateButton", "gameVersionUpdateButton"})
            QVERIFY2(CommonSettingsWindow::findChildByName(root, QLatin1String(name)), name);
        // Must follow load(), as the controls to connect belong to the loaded page.
        window.initConnections();

        auto control = [root](const char *name) {
            return CommonSettingsWindow::findChildByName(root, QLatin1String(name));
        };

        // A click on the auto-start box reports its new state.
        control("autoStartCheckBox")->setProperty("checked", true);
        // Setting "checked" from code does not emit clicked(), so the signal is invoked by name
        // after the state has been set, in the order a real click would produce.
        QMetaObject::invokeMethod(control("autoStartCheckBox"), "clicked");
        QVERIFY(window.autoStart());

        QCOMPARE(DebugCapture::linesWhile([&] {
                     control("showLauncherOnExitCheckBox")->setProperty("checked", true);
                     QMetaObject::invokeMethod(control("showLauncherOnExitCheckBox"), "clicked");
                     control("showLauncherOnExitCheckBox")->setProperty("checked", false);
                     QMetaObject::invokeMethod(control("showLauncherOnExitCheckBox"), "clicked");
                 }),
                 (QStringList{QStringLiteral("显示启动器设置"), QStringLiteral("显示启动器设置 关闭")}));

        // Here the change of index is itself the trigger, with no signal invoked: 1 logs the
        // setting as on, 0 as off. The whole list is compared, so an additional line would fail
        // too.
        QCOMPARE(DebugCapture::linesWhile([&] {
                     control("closeSettingsComboBox")->setProperty("currentIndex", 1);
                     control("closeSettingsComboBox")->setProperty("currentIndex", 0);
                 }),
                 (QStringList{QStringLiteral("隐藏到系统托盘设置"), QStringLiteral("隐藏到系统托盘设置 关闭")}));

        // The slider reports, and fills the text input, which reports nothing.
        QCOMPARE(DebugCapture::linesWhile([&] { control("downloadSpeedLimitSlider")->setProperty("value", 2500); }),
                 QStringList{QStringLiteral("下载限速设置 Slider ： 2500")});
        QCOMPARE(control("downloadSpeedLimitTextInput")->property("text").toString(), QStringLiteral("2500"));
    }

    // "started" and "moved" differ for a move that is accepted and then fails: its end is still
    // signalled, with false. A cancelled, unchanged or busy choice is turned down at once and no
    // signal follows.
    void moveInstallLocation_data()
    {
        QTest::addColumn<QString>("choice"); // "cancel", "same", "missing", "other" or "holding <folder>"
        QTest::addColumn<bool>("started");   // a move was started (its end is told by a signal)
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("busy"); // a download, an extraction or the game runs
        QTest::newRow("cancelled dialog") << "cancel" << false << false << QStringList() << false;
        QTest::newRow("the current folder again") << "same" << false << false << QStringList() << false;
        // Free space that cannot be read counts as too little, so the move starts, logs that and
        // ends with false.
        QTest::newRow("a target whose free space cannot be read")
            << "missing" << true << false << QStringList{QStringLiteral("磁盘空间不足")} << false;
        QTest::newRow("another folder") << "other" << true << true << QStringList() << false;
        QTest::newRow("a folder that holds a game already")
            << "holding Quarlo" << true << false << QStringList{QStringLiteral("安装位置迁移被拒绝：目标已有 Quarlo")}
            << false;
        QTest::newRow("a folder that holds downloads already")
            << "holding temp" << true << false << QStringList{QStringLiteral("安装位置迁移被拒绝：目标已有 temp")}
            << false;
        QTest::newRow("another folder while the installation is busy")
            << "other" << false << false << QStringList{QStringLiteral("安装位置迁移被拒绝：下载、解压或游戏正在进行")}
            << true;
    }

    // Runs one choice against a real folder holding a game, a download and a launcher file, then
    // checks the result, the log, the stored folder, the label and the files. Game and downloads
    // must end up together, at the old place or at the new one.
    void moveInstallLocation()
    {
        QFETCH(QString, choice);
        QFETCH(bool, started);
        QFETCH(bool, moved);
        QFETCH(QStringList, lines);
        QFETCH(bool, busy);

        QTemporaryDir place;
        const QString current = place.filePath(QStringLiteral("launcher"));
        const QString other = place.filePath(QStringLiteral("games"));
        QVERIFY(writeFile(current + QStringLiteral("/Quarlo/bin/game.bin"), QByteArray(4096, 'g')));
        // The downloads go with the game: left behind, they would be fetched again.
        QVERIFY(writeFile(current + QStringLiteral("/temp/game.7z"), QByteArray(2048, 'p')));
        QVERIFY(writeFile(current + QStringLiteral("/configure.dll"), "cfg"));
        QVERIFY(QDir().mkpath(other));
        // mid(8) cuts off "holding ", so "holding Quarlo" puts mine.txt into games/Quarlo and the
        // target already has a folder of that name.
        if (choice.startsWith(QLatin1String("holding ")))
            QVERIFY(writeFile(other + QLatin1Char('/') + choice.mid(8) + QStringLiteral("/mine.txt"), "theirs"));
        LauncherConfigurator::GetInstance().SetValue(kGameInstallDir, current);

        // The "holding" rows fall through to the last branch and choose the same target as
        // "other".
        const QString chosen = choice == QLatin1String("cancel") ? QString()
                               : choice == QLatin1String("same")  ? current
                               : choice == QLatin1String("missing")
                                   ? place.filePath(QStringLiteral("no/such/volume"))
                                   : other;

        CommonSettingsWindow window;
        window.setInstallationBusy([busy] { return busy; });
        window.engine()->load(QUrl(QStringLiteral("qrc:/qml/ui/CommonSettings.qml")));
        // value(0) yields null when the page did not load, the search then yields null as well,
        // and the check on the label reports it without a crash.
        QObject *label = CommonSettingsWindow::findChildByName(window.engine()->rootObjects().value(0),
                                                               QStringLiteral("installLocationLabel"));
        QVERIFY(label);

        QSignalSpy ended(&window, &CommonSettingsWindow::installLocationMoved);
        bool moveStarted = false;
        // The wait sits inside the capture so that lines logged up to the end of the move are
        // included. A timeout in QTRY leaves just this lambda, which is why the signal count is
        // compared again below.
        const QStringList logged = DebugCapture::linesWhile([&] {
            moveStarted = window.MoveInstallLocation(chosen);
            if (moveStarted)
                QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        });
        QCOMPARE(moveStarted, started);
        QCOMPARE(ended.count(), started ? 1 : 0);
        // The order matters: when no move was started the spy is empty, and first() must not be
        // called on it.
        QCOMPARE(started && ended.first().first().toBool(), moved);
        QVERIFY(!window.isMoving());
        // Other lines may be logged as well; the listed ones just have to be among them.
        for (const QString &line : lines)
            QVERIFY2(logged.contains(line), qPrintable(logged.join(QLatin1Char('|'))));
        // Holds for refused rows too: they are turned down before a folder move is tried, not
        // after one has failed.
        QVERIFY(!logged.contains(QStringLiteral("迁移目录失败")));

        const QString stored = LauncherConfigurator::GetInstance().GetValue(kGameInstallDir);
        QCOMPARE(stored, moved ? other : current);
        // Loading the page leaves this property empty; it is filled when a move succeeds.
        QCOMPARE(label->property("installLocation").toString(), moved ? other : QString());
        // Nothing split: each folder is whole at one place.
        QCOMPARE(QFile::exists(other + QStringLiteral("/Quarlo/bin/game.bin")), moved);
        QCOMPARE(QFile::exists(current + QStringLiteral("/Quarlo/bin/game.bin")), !moved);
        QCOMPARE(QFile::exists(current + QStringLiteral("/temp/game.7z")), !moved);
        // Checks the folder itself, so an emptied Quarlo left behind at the old place fails as
        // well.
        QCOMPARE(QFile::exists(current + QStringLiteral("/Quarlo")), !moved);
        QCOMPARE(QFile::exists(other + QStringLiteral("/temp/game.7z")), moved);
        QCOMPARE(QFile::exists(current + QStringLiteral("/temp")), !moved);
        // The launcher's own files stay where they are.
        QVERIFY(QFile::exists(current + QStringLiteral("/configure.dll")));
    }

    // No page is loaded, so there is no label to update, yet the new folder must be stored. There
    // is no temp folder here either: missing downloads do not make the move fail.
    void moveWithoutAPageStillStoresTheFolder()
    {
        QTemporaryDir place;
        const QString current = place.filePath(QStringLiteral("a"));
        const QString other = place.filePath(QStringLiteral("b"));
        QVERIFY(writeFile(current + QStringLiteral("/Quarlo/x"), "x"));
        QVERIFY(QDir().mkpath(other));
        LauncherConfigurator::GetInstance().SetValue(kGameInstallDir, current);
        CommonSettingsWindow window;
        QSignalSpy ended(&window, &CommonSettingsWindow::installLocationMoved);
        QVERIFY(window.MoveInstallLocation(other));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(LauncherConfigurator::GetInstance().GetValue(kGameInstallDir), other);
        QVERIFY(QFile::exists(other + QStringLiteral("/Quarlo/x")));
    }

    // Moving a game across volumes copies it whole: the window's event loop
    // goes on meanwhile, and the move cannot be asked for twice.
    void moveRunsOffTheGuiThread()
    {
        QTemporaryDir place;
        const QString current = place.filePath(QStringLiteral("a"));
        const QString other = place.filePath(QStringLiteral("b"));
        QVERIFY(writeFile(current + QStringLiteral("/Quarlo/x"), "x"));
        QVERIFY(writeFile(current + QStringLiteral("/temp/p.7z"), "p"));
        QVERIFY(QDir().mkpath(other));
        LauncherConfigurator::GetInstance().SetValue(kGameInstallDir, current);
        CommonSettingsWindow window;
        // The gate holds the worker inside the folder move, and "entered" tells the test that it
        // got there. Together they keep the move unfinished for as long as the checks below need.
        QSemaphore gate;
        QSemaphore entered;
        // Filled by the worker without a lock. It is read only after the end of the move has been
        // signalled, when nothing is added any more.
        QList<QThread *> threads;
        // Replaces the step that moves one folder. It is called once for the game and once for the
        // downloads, and still does the real move after the gate, so the files can be checked at
        // the end.
        window.setFolderMove([&](const QString &src, const QString &dst) {
            threads.append(QThread::currentThread());
            entered.release();
            // On the GUI thread the gate would never open: the move goes on, and the thread check fails.
            if (QThread::currentThread() != qApp->thread())
                gate.acquire();
            return Utils::MoveDirectory(src, dst);
        });
        QSignalSpy running(&window, &CommonSettingsWindow::moveRunning);
        QSignalSpy ended(&window, &CommonSettingsWindow::installLocationMoved);

        QVERIFY(window.MoveInstallLocation(other));
        // Waits with the event loop running until the worker stands at the gate; before that, the
        // checks on a running move would depend on timing.
        QTRY_COMPARE_WITH_TIMEOUT(entered.available(), 1, 30000);
        QVERIFY(window.isMoving());
        QCOMPARE(running.count(), 1);
        QCOMPARE(ended.count(), 0);
        // A second choice while the first moves is refused; nothing is stored yet.
        QVERIFY(!window.MoveInstallLocation(place.filePath(QStringLiteral("c"))));
        QCOMPARE(LauncherConfigurator::GetInstance().GetValue(kGameInstallDir), current);

        // Two permits, one for each folder. With a single one the second call would stay blocked
        // and the end would never be signalled.
        gate.release(2);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QCOMPARE(ended.first().first().toBool(), true);
        // One signal when the move began and one when it ended; the last carries false, for no
        // longer running.
        QCOMPARE(running.count(), 2);
        QCOMPARE(running.last().first().toBool(), false);
        QCOMPARE(LauncherConfigurator::GetInstance().GetValue(kGameInstallDir), other);
        QCOMPARE(threads.size(), 2); // the game, then the downloads
        for (QThread *thread : qAsConst(threads))
            QVERIFY(thread != qApp->thread());
        QVERIFY(QFile::exists(other + QStringLiteral("/Quarlo/x")));
        QVERIFY(QFile::exists(other + QStringLiteral("/temp/p.7z")));
    }
};

// A main() of its own creates the QApplication before the test object and its windows. The result
// of qExec() becomes the exit code, which is zero only when no test failed.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestSettingsWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingswindow.moc"
