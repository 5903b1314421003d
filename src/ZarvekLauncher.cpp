#include "ZarvekLauncher.h"

#include "LanguageSelector.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QTranslator>

#include <cstdlib>

namespace Zarvek {

ZarvekLauncher::ZarvekLauncher(QWidget *parent)
    : QMainWindow(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);

    connect(ui.closeBtn, &QPushButton::clicked, this, &ZarvekLauncher::onClickCloseButton);
    connect(ui.minimizeBtn, &QPushButton::clicked, this, &ZarvekLauncher::onClickMinimizeButton);
    connect(ui.settingsBtn, &QPushButton::clicked, this, &ZarvekLauncher::onClickSettingsButton);
}

ZarvekLauncher::~ZarvekLauncher()
{
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
    }
}

void ZarvekLauncher::onChangeLanguage()
{
    changeLanguage(QLocale::system().name());
}

void ZarvekLauncher::changeLanguage(const QString &localeName)
{
    if (LanguageSelector::apply(localeName, m_translator))
        ui.retranslateUi(this);
}

void ZarvekLauncher::CreateTrayIcon()
{
    if (m_trayIcon)
        return;
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/Resource/icon/default_icon.png")));
    auto *menu = new QMenu(this);
    // Not translated: the entry reads the same in every language.
    QAction *open = menu->addAction(QStringLiteral("打开"));
    m_trayIcon->setContextMenu(menu);
    connect(open, &QAction::triggered, this, &ZarvekLauncher::onRestore);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &ZarvekLauncher::onTrayIconActivated);
}

void ZarvekLauncher::closeAndExit()
{
    close();
    std::exit(0);
}

void ZarvekLauncher::hideWindow(bool toTray)
{
    if (toTray) {
        m_trayIcon->show();
        hide();
    } else {
        setWindowState(Qt::WindowMinimized);
    }
}

void ZarvekLauncher::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragPosition = event->globalPos() - frameGeometry().topLeft();
}

void ZarvekLauncher::mouseReleaseEvent(QMouseEvent *)
{
}

void ZarvekLauncher::mouseMoveEvent(QMouseEvent *event)
{
    move(event->globalPos() - m_dragPosition);
}

void ZarvekLauncher::onClickCloseButton()
{
    closeAndExit();
}

void ZarvekLauncher::onClickMinimizeButton()
{
    hideWindow(false);
}

void ZarvekLauncher::onClickSettingsButton()
{
}

void ZarvekLauncher::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    show();
    activateWindow();
    m_trayIcon->hide();
}

void ZarvekLauncher::onRestore()
{
    show();
    activateWindow();
    m_trayIcon->hide();
}

} // namespace Zarvek
