// Every text the main window shows fits its widget, in Chinese and in English,
// with the fonts this machine has: a label too narrow for its text cuts it off
// ("Estimated Tin"); and no control draws over another.
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "Resources.h"
#include "UIController.h"
#include "ZarvekLauncher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Zarvek;

namespace {

// The room a widget gives its text, and the text's width in the widget's font.
struct Fit
{
    int room = 0;
    int needed = 0;
};

Fit fitOf(QWidget *widget, const QString &text)
{
    widget->ensurePolished();
    const QFontMetrics metrics(widget->font());
    Fit fit;
    fit.needed = metrics.horizontalAdvance(text);
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        fit.room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
        fit.room = label->contentsRect().width() - 2 * label->margin() - qMax(0, label->indent());
    }
    return fit;
}

// Where a control of the window's lower part draws, in its parent's
// coordinates: a label the pixels its text inks (its box is often larger, and
// may reach under a neighbour), any other control its whole box.
QRect paintedArea(QWidget *widget)
{
    auto *label = qobject_cast<QLabel *>(widget);
    if (!label)
        return widget->geometry();
    if (label->text().isEmpty())
        return QRect();
    QImage ink(label->size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    label->render(&ink, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect inked;
    for (int y = 0; y < ink.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(ink.constScanLine(y));
        for (int x = 0; x < ink.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                inked |= QRect(x, y, 1, 1);
        }
    }
    return inked.translated(label->pos());
}

QString textOf(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    return QString();
}

} // namespace

class TestTextsFit : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        initResources();
        LauncherConfigurator &config = LauncherConfigurator::GetInstance();
        config.SetValue(kCurrentLauncherVersion, QStringLiteral("4294967295"));
        // A long folder: the path label must not cut it off either.
        config.SetValue(kGameInstallDir, m_home.filePath(QStringLiteral("a/very/long/folder/name/").repeated(12)));
    }

    void everyViewFits_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("status");
        for (const char *locale : {"zh_CN", "en_US"}) {
            for (int status = 0; status <= 10; ++status) {
                if (status == 3)
                    continue; // no view
                QTest::newRow(qPrintable(QStringLiteral("status %1 in %2").arg(status).arg(QLatin1String(locale))))
                    << QString::fromLatin1(locale) << status;
            }
        }
    }

    void everyViewFits()
    {
        QFETCH(QString, locale);
        QFETCH(int, status);
        ZarvekLauncher window;
        window.changeLanguage(locale);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GameInstaller &installer = *window.gameInstaller();
        // A second between two reports, whatever the machine's pace.
        window.uiController()->setClock([now = qint64(0)]() mutable { return now += 1000; });
        QStringList clipped;
        const Ui_ZarvekLauncherClass &form = window.form();
        const QList<QWidget *> backdrop{form.webEngineView, form.backgroundLabel, form.titleBarLabel};
        auto collectClipped = [&] {
            const QList<QWidget *> widgets = window.form().centralWidget->findChildren<QWidget *>();
            for (QWidget *widget : widgets) {
                const QString text = textOf(widget);
                if (!widget->isVisibleTo(&window) || text.isEmpty())
                    continue;
                const Fit fit = fitOf(widget, text);
                if (fit.needed > fit.room)
                    clipped << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                                   .arg(widget->objectName(), text)
                                   .arg(fit.needed)
                                   .arg(fit.room);
            }
            // No control draws over another (a title grown to its text must
            // not run under the time beside it); the page and its backdrop lie
            // behind them all.
            // Each label's ink is rendered once per look, not once per pair.
            QList<QPair<QWidget *, QRect>> controls;
            for (QObject *child : window.form().centralWidget->children()) {
                auto *control = qobject_cast<QWidget *>(child);
                if (!control || !control->isVisibleTo(&window) || backdrop.contains(control))
                    continue;
                const QRect area = paintedArea(control);
                if (!area.isEmpty())
                    controls << qMakePair(control, area);
            }
            for (int i = 0; i < controls.size(); ++i) {
                for (int j = i + 1; j < controls.size(); ++j) {
                    if (controls[i].second.intersects(controls[j].second))
                        clipped << QStringLiteral("%1 and %2 overlap")
                                       .arg(controls[i].first->objectName(), controls[j].first->objectName());
                }
            }
        };

        emit installer.gameStatusChange(GameStatus(status));
        collectClipped();
        // The line under the bar while the downloader reconnects, with its widest numbers.
        for (int delayMs : {300000, 0, -1}) {
            emit installer.downloadReconnecting(99, 99, delayMs);
            collectClipped();
        }
        emit installer.downloadRecovered();
        // The widest sizes a second after the baseline report.
        const qint64 gib = 1024LL * 1024 * 1024;
        emit installer.downloadProgress(1023 * gib, 2047 * gib);
        emit installer.downloadProgress(1023 * gib + 1000 * 1024 * 1024 - 1, 2047 * gib);
        collectClipped();
        // The longest remaining time still shown as one.
        emit installer.downloadProgress(0, 1000 + 35999999LL * 1000);
        emit installer.downloadProgress(1000, 1000 + 35999999LL * 1000);
        QCOMPARE(window.form().remainTimeLabel->text(), QStringLiteral("9999:59:59"));
        collectClipped();
        // Again, so the views that write the line above the bar show theirs.
        emit installer.gameStatusChange(GameStatus(status));
        collectClipped();
        clipped.removeDuplicates();
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestTextsFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_textsfit.moc"
