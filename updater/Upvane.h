#pragma once

#include "ui_Upvane.h"

#include "platform/CopyJournal.h"
#include "platform/FileOperations.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/http/HttpClient.h"

#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// The launcher's self-updater: fetches the launcher version document, downloads
// and checks the release package, unpacks it with 7-Zip, copies it over the
// launcher's folder and starts the launcher again.
class Upvane : public QWidget
{
    Q_OBJECT

public:
    // How the process ends once the launcher has been started again.
    using ExitFunction = std::function<void(int exitCode)>;

    explicit Upvane(const QStringList &args, QWidget *parent = nullptr);
    ~Upvane() override;

    // The blocking version request; when it fails the launcher is restarted with "-1".
    bool checkVersion();
    // Starts the launcher with the one argument, closes the window and ends the
    // process; whatever still runs (a download, 7-Zip) is stopped first. Only
    // the first call of a run does so. The log tells whether the update was
    // completed ("-1" says it was not). A launcher that still runs after the
    // instance wait stays the only one: none is started.
    void startLauncherAndQuit(const QString &arg);

    // The program ends the process at once; a host that must live on (a test)
    // replaces that step.
    void setExitFunction(ExitFunction exitFunction);
    // Seconds a version request may take, and that the package download may
    // go without receiving anything; the build setting by default.
    void setRequestTimeout(int seconds);
    // How long to wait for a launcher still running (holding the launcher's
    // folder) before the updater gives up on it.
    void setInstanceWait(int milliseconds);
    // The file operations on the launcher's folder (not owned); the real file
    // system by default.
    void setFileOperations(Platform::FileOperations *operations);

    QString version() const { return m_version; }
    QString launcherCdnUrl() const { return m_launcherCdnUrl; }
    QString launcherDir() const { return m_launcherDir; }
    QString exePath() const { return m_exePath; }
    QString launcherName() const { return m_launcherName; }
    QString md5() const { return m_md5; }
    qint64 fileSize() const { return m_fileSize; }

protected:
    // The window closed from outside (the task bar, Alt+F4) ends the run as a
    // failure does: the launcher has ended and must be started again (unless
    // the player has started one meanwhile).
    void closeEvent(QCloseEvent *event) override;

signals:
    void downloadZip(QString url);
    void unpackZip(QString filePath);

private slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadZip(QString url);
    void onUnpackZip(QString filePath);

private:
    void onVersionDocument(const QByteArray &body);
    void showDownloadProgress(qint64 bytesReceived);
    void onPackageSaved(const QString &packagePath);
    void onUnpackFinished(const QString &extractDir, int exitCode, QProcess::ExitStatus exitStatus,
                          const QString &errorText);
    bool installRelease(const QString &extractDir);

    enum class LauncherWait { Ended, StillRuns, Abandoned };
    // Takes the launcher's single-instance guard into guard, waiting while a
    // launcher holds it, the instance wait at most, or until abandoned() says
    // the run has ended. Ended leaves guard empty when no lock can be made.
    LauncherWait waitForTheLauncher(std::unique_ptr<Platform::SingleInstanceGuard> &guard,
                                    const std::function<bool()> &abandoned);
    // Whether no launcher runs, so that one may be started.
    bool launcherHasEnded();
    bool takeLauncherFolder();
    void releaseLauncherFolder();
    void onDownloadStalled();

    Ui_UpvaneClass ui;
    Net::HttpClient m_client;
    QString m_version;
    QString m_launcherCdnUrl;
    QString m_launcherDir;
    QString m_exePath;
    QString m_launcherName;
    QString m_md5;
    qint64 m_fileSize = 0;
    ExitFunction m_exitFunction;
    int m_requestTimeoutSeconds;
    int m_instanceWaitMs;
    Platform::FileOperations *m_operations;
    // Held while the launcher's folder is being changed, so no launcher runs
    // (and recovers the journal) meanwhile.
    std::unique_ptr<Platform::SingleInstanceGuard> m_guard;
    bool m_folderTaken = false;
    // A launcher outlasted the wait: it is the player's, and stays the only one.
    bool m_launcherStillRuns = false;
    Platform::CopyJournal m_journal;
    QTimer m_stallTimer;
    QPointer<QProcess> m_sevenZip;
    bool m_quitting = false;
};
