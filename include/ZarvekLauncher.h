#pragma once

#include "ui_ZarvekLauncher.h"

#include <QMainWindow>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QUrl>

class QTranslator;

namespace Zarvek {

// The launcher's main window: a fixed 1280 x 720 frameless window with a drawn
// title bar (drag, minimise, close), the tray icon while the game runs, and the
// language of its texts.
class ZarvekLauncher : public QMainWindow
{
    Q_OBJECT

public:
    explicit ZarvekLauncher(QWidget *parent = nullptr);
    ~ZarvekLauncher() override;

    // Installs the English catalogue on every system locale but "zh_CN" and
    // retranslates the form; called once, before the window is shown.
    void onChangeLanguage();
    // The same for a given locale name.
    void changeLanguage(const QString &localeName);

    // Creates the tray icon and its menu once; the first step of the window's
    // initialisation.
    void CreateTrayIcon();

    // Closes the window and ends the process with exit status 0 at once.
    void closeAndExit();
    // To the tray (tray icon shown, window hidden) or minimised.
    void hideWindow(bool toTray);

    Ui_ZarvekLauncherClass &form() { return ui; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

signals:
    bool jsonDataReceived(QByteArray data);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void onClickCloseButton();
    void onClickMinimizeButton();
    void onClickSettingsButton();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onRestore();

private:
    Ui_ZarvekLauncherClass ui;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QTranslator *m_translator = nullptr;
    QPoint m_dragPosition;
    QUrl m_phpUrl;
};

} // namespace Zarvek
