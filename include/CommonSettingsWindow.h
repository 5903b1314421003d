#pragma once

#include <QQuickWindow>
#include <QString>
#include <QThreadPool>

#include <functional>

class QQmlApplicationEngine;

namespace Zarvek {

class LauncherConfigurator;

// The settings window: a Qt Quick window meant to show the settings page
// qrc:/qml/ui/CommonSettings.qml (general options, the install location, the
// update buttons). The launcher creates it once and loads no page into it yet;
// once a page is loaded, initConnections wires its controls to the slots.
class CommonSettingsWindow : public QQuickWindow
{
    Q_OBJECT

public:
    // config: the store it reads and writes (the process-wide one when null).
    explicit CommonSettingsWindow(QWindow *parent = nullptr, LauncherConfigurator *config = nullptr);
    ~CommonSettingsWindow() override;

    QQmlApplicationEngine *engine() const { return m_engine; }
    bool autoStart() const { return m_autoStart; }

    // Depth-first, pre-order search under root (root included) for an object
    // with the given object name; the first hit wins.
    static QObject *findChildByName(QObject *root, const QString &name);

    // Moves the installation (the game folder and the download folder) from the
    // configured install folder into chosen and stores the new folder. The
    // sizes and the move (a copy, across volumes) run on a thread of their
    // own; installLocationMoved tells how it ended. False, with nothing
    // started, when refused at once: no choice, the current folder, a move
    // running already, or the installation busy.
    bool MoveInstallLocation(const QString &chosen);
    bool isMoving() const { return m_moving; }
    // Tells whether a download, an extraction or the game runs (default: never).
    void setInstallationBusy(std::function<bool()> busy) { m_installationBusy = std::move(busy); }
    // How one folder is moved, on the move's thread (default: Utils::MoveDirectory).
    using FolderMove = std::function<bool(const QString &src, const QString &dst)>;
    void setFolderMove(FolderMove move) { m_folderMove = std::move(move); }

signals:
    // A move of the installation starts (true) or has ended (false).
    void moveRunning(bool running);
    // The move started by MoveInstallLocation ended; moved: the new folder is stored.
    void installLocationMoved(bool moved);

public slots:
    void onAutoStartChanged(bool checked);
    void onShowLauncherOnExitChanged(bool checked);
    void onCloseSettingsComboBoxChanged(bool checked);
    void onDownloadSpeedLimitSliderChanged(int index);
    void onDownloadSpeedLimitTextInputChanged(int index);
    void onInstallLocationButtonClicked();
    void initConnections();

    // ---- Kept for the class's named interface: never emitted.
signals:
    void changeInstallDir(QString dir);
    void updateLauncher();
    void updateGame();
    void autoStartCheckBoxChanged(bool checked);
    void showLauncherOnExitCheckBoxChanged(bool checked);
    void closeSettingsComboBoxChanged(int index);
    void downloadSpeedLimitSliderChanged(int value);
    void installLocationButtonClicked();
    void launcherVersionUpdateButtonClicked();
    void gameVersionUpdateButtonClicked();

private:
    QObject *pageRoot() const;
    void afterMove(const QString &chosen, bool moved);

    bool m_autoStart = false;
    QQmlApplicationEngine *m_engine = nullptr;
    LauncherConfigurator *m_config;
    std::function<bool()> m_installationBusy;
    FolderMove m_folderMove;
    QThreadPool m_movePool;
    bool m_moving = false;
};

} // namespace Zarvek
