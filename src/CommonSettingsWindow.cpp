#include "CommonSettingsWindow.h"

#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "Utils.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QQmlApplicationEngine>
#include <QtConcurrent>

namespace Zarvek {

CommonSettingsWindow::CommonSettingsWindow(QWindow *parent, LauncherConfigurator *config)
    : QQuickWindow(parent)
    , m_engine(new QQmlApplicationEngine)
    , m_config(config ? config : &LauncherConfigurator::GetInstance())
{
    m_movePool.setMaxThreadCount(1);
}

CommonSettingsWindow::~CommonSettingsWindow()
{
    // A move half-way would leave the installation in two places: it ends first.
    m_movePool.waitForDone();
    delete m_engine;
}

QObject *CommonSettingsWindow::findChildByName(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QObject *child : root->children()) {
        if (QObject *hit = findChildByName(child, name))
            return hit;
    }
    return nullptr;
}

QObject *CommonSettingsWindow::pageRoot() const
{
    const QList<QObject *> roots = m_engine->rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

void CommonSettingsWindow::initConnections()
{
    QObject *root = pageRoot();
    if (!root)
        return;
    QObject *autoStart = findChildByName(root, QStringLiteral("autoStartCheckBox"));
    QObject *showOnExit = findChildByName(root, QStringLiteral("showLauncherOnExitCheckBox"));
    QObject *closeSettings = findChildByName(root, QStringLiteral("closeSettingsComboBox"));
    QObject *speedSlider = findChildByName(root, QStringLiteral("downloadSpeedLimitSlider"));
    QObject *speedInput = findChildByName(root, QStringLiteral("downloadSpeedLimitTextInput"));
    QObject *installButton = findChildByName(root, QStringLiteral("installLocationButton"));
    if (!autoStart || !showOnExit || !closeSettings || !speedSlider)
        return;

    // The page declares these signals in QML, so they connect by signature.
    connect(autoStart, SIGNAL(autoStartChanged(bool)), this, SLOT(onAutoStartChanged(bool)));
    connect(showOnExit, SIGNAL(showLauncherOnExitChanged(bool)), this, SLOT(onShowLauncherOnExitChanged(bool)));
    connect(closeSettings, SIGNAL(closeSettingsChanged(bool)), this, SLOT(onCloseSettingsComboBoxChanged(bool)));
    connect(speedSlider, SIGNAL(downloadSpeedLimitChanged(int)), this,
            SLOT(onDownloadSpeedLimitSliderChanged(int)));
    connect(speedInput, SIGNAL(downloadSpeedLimitTextChanged(int)), this,
            SLOT(onDownloadSpeedLimitTextInputChanged(int)));
    connect(installButton, SIGNAL(clicked()), this, SLOT(onInstallLocationButtonClicked()));
}

void CommonSettingsWindow::onAutoStartChanged(bool checked)
{
    m_autoStart = checked;
}

void CommonSettingsWindow::onShowLauncherOnExitChanged(bool checked)
{
    qDebug() << (checked ? "显示启动器设置" : "显示启动器设置 关闭");
}

void CommonSettingsWindow::onCloseSettingsComboBoxChanged(bool checked)
{
    qDebug() << (checked ? "隐藏到系统托盘设置" : "隐藏到系统托盘设置 关闭");
}

void CommonSettingsWindow::onDownloadSpeedLimitSliderChanged(int index)
{
    qDebug().noquote() << QStringLiteral("下载限速设置 Slider ： ") + QString::number(index);
}

void CommonSettingsWindow::onDownloadSpeedLimitTextInputChanged(int index)
{
    qDebug().noquote() << QStringLiteral("下载限速设置 TextInput ： ") + QString::number(index);
}

void CommonSettingsWindow::onInstallLocationButtonClicked()
{
    const QString current = m_config->GetValue(kGameInstallDir);
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, QObject::tr("选择安装位置"), current,
                                                             QFileDialog::ShowDirsOnly);
    MoveInstallLocation(chosen);
}

bool CommonSettingsWindow::MoveInstallLocation(const QString &chosen)
{
    const QString current = m_config->GetValue(kGameInstallDir);
    if (chosen.isEmpty() || chosen == current)
        return false;
    if (m_moving || (m_installationBusy && m_installationBusy())) {
        qDebug() << "安装位置迁移被拒绝：下载、解压或游戏正在进行";
        return false;
    }

    // Summing up and moving a large game (a copy, across volumes) takes long:
    // off the GUI thread. The folder is stored here once the move has ended.
    const FolderMove moveFolder = m_folderMove ? m_folderMove : FolderMove(&Utils::MoveDirectory);
    auto move = [current, chosen, moveFolder] {
        // Only what the launcher put there moves, the game folder and the
        // download folder: the install folder defaults to the launcher's own
        // folder, and moving all of it would carry off the running launcher and
        // its configuration file.
        QStringList folders;
        qint64 need = 0;
        for (const QString &name : {kGameDirName, kDownloadDirName}) {
            // A game or downloads already there would be mixed with these, or lost.
            if (QFileInfo::exists(chosen + QLatin1Char('/') + name)) {
                qDebug().noquote() << QStringLiteral("安装位置迁移被拒绝：目标已有 ") + name;
                return false;
            }
            const QString folder = current + QLatin1Char('/') + name;
            if (!current.isEmpty() && QFileInfo(folder).isDir()) {
                folders.append(name);
                need += Utils::GetDirectorySize(folder);
            }
        }
        if (!Utils::IsDiskSpaceEnough(need, chosen)) {
            qDebug() << "磁盘空间不足";
            return false;
        }
        // Each folder moves whole or not at all. The game first: when it cannot
        // move nothing changes; once it has moved, the new folder is stored even
        // if the downloads stay behind (they are fetched again).
        for (const QString &name : qAsConst(folders)) {
            if (!moveFolder(current + QLatin1Char('/') + name, chosen + QLatin1Char('/') + name)) {
                qDebug() << "迁移目录失败";
                if (name == kGameDirName)
                    return false;
            }
        }
        return true;
    };

    m_moving = true;
    emit moveRunning(true);
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, chosen] {
        watcher->deleteLater();
        afterMove(chosen, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_movePool, move));
    return true;
}

void CommonSettingsWindow::afterMove(const QString &chosen, bool moved)
{
    if (moved) {
        m_config->SetValue(kGameInstallDir, chosen);
        if (QObject *label = findChildByName(pageRoot(), QStringLiteral("installLocationLabel")))
            label->setProperty("installLocation", chosen);
    }
    m_moving = false;
    emit moveRunning(false);
    emit installLocationMoved(moved);
}

} // namespace Zarvek
