#pragma once

#include "AbstractMission.h"
#include "AnswerCheck.h"
#include "DownloadTask.h"
#include "PiecePlanner.h"
#include "RetryPolicy.h"
#include "ServerAnswer.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QQueue>
#include <QTimer>

#include <functional>
#include <memory>

class QEventLoop;
class QNetworkAccessManager;

namespace Zarvek {

class DownloadMission;
class FileProbe;
class MultithreadedDownloaderWriter;
class NetworkStatusSource;
class RetryTimer;

// Downloads a queue of files one after another: a probe per file, then up to
// six parallel ranged requests into the pre-sized file through the writer (a
// small file is one GET, sent while the file before it still arrives), the
// MD5 check, progress once a second, pause and resume, and recovery after
// request errors and network loss. It coordinates; each decision is a small
// class's: what an answer says (ServerAnswer), how the file is asked for
// (PiecePlanner), whether and when a failure is tried again (RetryPolicy), and
// what the player is told (DownloadNotice). Only the owner's handing over of a
// queue waits for a probe; the rest goes on from signals. Every automatic
// attempt is announced (reconnecting, then recovered); a give-up is the error
// signal. It shows no box of its own.
class MultithreadedDownloader : public AbstractMission
{
    Q_OBJECT
public:
    // Reasons of the error signal: the download stopped and needs the owner.
    enum Error {
        NoError = 0,
        LoadTaskError,    // the probe gave no name or no size
        OpenFileError,    // the file or its folder cannot be prepared
        WriteFileError,   // writing a block failed (a full disk, for example)
        Md5MismatchError, // the file's digest did not match in every attempt
        SizeMismatchError, // the server's answers give the file another size than the task
        NetworkError,     // requests kept failing until every automatic attempt was spent
        TooSlowError,     // the server kept stalling or sending too little
    };
    Q_ENUM(Error)

    // An answer whose header has not come after this long is read once over
    // a socket of our own: a header past AnswerCheck's cap fails its request.
    static constexpr int kDefaultHeaderWatchMs = 2000;

    explicit MultithreadedDownloader(QObject *parent = nullptr);
    // status is not owned; nullptr watches the system's interfaces.
    explicit MultithreadedDownloader(NetworkStatusSource *status, QObject *parent = nullptr);
    ~MultithreadedDownloader() override;

    void setThreadCount(int count) { m_planner.setThreadCount(count); }
    int threadCount() const { return m_planner.threadCount(); }

    // Replaces the queue and starts its first file; a file in progress is
    // stopped first.
    ErrorCode downloadTasks(QQueue<DownloadTask> tasks, qint64 bytesReceived, qint64 bytesTotal);

    ErrorCode start() override;
    ErrorCode pause() override;
    // The owner's stop: nothing of the queue starts again by itself, not even
    // a file whose probe failed and would be tried again once the network is back.
    ErrorCode stop() override;

    // Kept for the interface: the installer fetches its documents through the
    // platform's client. GET in a local event loop (events keep flowing),
    // bounded by the request time-out; empty on failure.
    QByteArray blockingGet(const QUrl &url);
    // Kept for the interface; nothing posts through the downloader.
    void post(const QUrl &url, const QByteArray &body);
    // Kept for the interface: the writer's digest checks each file as it is
    // written. Reads the whole file on the calling thread.
    bool checkFileMd5(const QString &path, const QString &md5);

    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    bool hasRunningMission() const;
    void setReadBufferSize(qint64 size);

    // Longest wait of the probe and of blockingGet, in milliseconds.
    void setRequestTimeout(int milliseconds);
    // A request that receives nothing for this long is restarted.
    void setStallTimeout(int milliseconds);
    // A request that brings less than bytesPerSecond over milliseconds is
    // restarted too; 0 bytes turns the floor off.
    void setLowSpeedLimit(int bytesPerSecond, int milliseconds);
    void setHeaderWatch(int milliseconds);
    // A large file is fetched in pieces of at most this size.
    void setPieceSize(qint64 bytes) { m_planner.setPieceSize(bytes); }
    // Pieces grow until a request's wait for its first byte is at most this
    // share of a piece's time (one twentieth by default); 0 keeps their size.
    void setPieceTimePerWait(int times) { m_planner.setPieceTimePerWait(times); }
    // Ranges of this size pay for their request on any connection; smaller
    // ones where the connections prove slow, down to the least range size.
    void setMinimumRangeSize(qint64 bytes) { m_planner.setMinimumRangeSize(bytes); }
    void setLeastRangeSize(qint64 bytes) { m_planner.setLeastRangeSize(bytes); }
    // The waits between attempts; not owned, nullptr for Qt's timers.
    void setRetryTimer(RetryTimer *timer);
    // The file in progress; default when none.
    DownloadTask currentTask() const { return m_currentTask; }
    QQueue<DownloadTask> pendingTasks() const { return m_tasks; }
    QString lastErrorString() const { return m_lastErrorString; }
    // What the player is told about the last error, translated; empty when
    // there is nothing more to say than that the download failed.
    QString lastErrorNotice() const { return m_lastErrorNotice; }
    // True from a reconnecting signal until bytes flow again (recovered), the
    // owner pauses or stops, or the downloader gives up (error).
    bool isRecovering() const { return m_recovering; }

signals:
    // The downloader gave up: nothing more happens by itself until the owner
    // starts it again; lastErrorNotice() says why.
    void error(MultithreadedDownloader::Error err);
    // The file in progress will be tried again by itself: attempt of at most
    // attempts, in delayMs (-1: when a network interface comes back).
    void reconnecting(int attempt, int attempts, int delayMs);
    // Bytes flow again after reconnecting.
    void recovered();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void startTaskSignal(DownloadTask tasks);
    void taskFinished(ErrorCode result);

public slots:
    void checkNetworkStatus();

private slots:
    void errorHanding(QNetworkReply::NetworkError err);
    void onProbeAnswered(QNetworkReply *reply, bool timedOut);
    void onProbeHeaderSlow();
    void onMissionReceiving();
    void onMissionStalled();
    void onMissionAnswerSlow();
    void handleTaskResult(ErrorCode result);
    void on_missionFinished();
    void networkErrorOccurred();
    void startTask(const DownloadTask &task);
    void onWriterDrained();
    void onWriteFailed(const QString &path, const QString &text);
    void onFileFinished(const QString &path, const QByteArray &md5Hex, const QString &error);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // The queue.
    void startNextFile();
    void endFile();

    // The probe of a file. It goes on from its reply's signals; only the
    // owner's handing over of a queue waits for the first file's.
    void loadTask(const DownloadTask &task);
    ErrorCode judgeProbe(QNetworkReply *reply, bool timedOut);
    void afterProbe(ErrorCode result);
    void decideProbeFailure();
    void retryProbe();
    void abortProbe();
    void releaseProbeReply();
    bool fileLoaded() const;

    static QUrl addressOf(const DownloadTask &task);
    // Files sent ahead: the first GETs of the queue's next files.
    void prefetchNext();

    // The file's connections.
    ErrorCode resume();
    void startFile();
    void resumeMissions();
    DownloadMission *createMission(qint64 start, qint64 end);
    bool assignNextPiece(DownloadMission *mission);
    void fallBackToOneConnection(const QString &why);
    void adoptSize(qint64 size);
    void pauseMissions();
    void halt();
    void clearMissions();
    void prepareFile(qint64 size, bool grow = true);
    void resetWriter();

    // Failures and recovery.
    bool reachesServer();
    void retryLater(DownloadMission *mission);
    void resumeLater();
    void cancelAutoResume();
    void handleRefusal(DownloadMission *mission);
    void announce(int attempt, int delayMs);
    void waitForNetwork();
    void endIncident();
    void giveUp(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                const QString &notice);
    void failQueue(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                   const QString &notice = QString());
    void setError(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                  const QString &notice);

    // The start of an answer read over a socket of our own, once per file.
    void startAnswerCheck();
    void checkAnswerIfClosedEarly(QNetworkReply::NetworkError err, int status);
    void onAnswerChecked(AnswerCheck::Verdict verdict);
    void afterCheck(std::function<void()> attempt);
    void forgetAnswerCheck();

    void reportProgress();
    void stopProgressTimer();
    qint64 progressNow();
    void setState(AbstractMission::State state);

    int m_networkCheckInterval = 100;
    // Kept for the interface: quit by networkErrorOccurred, run by nothing.
    QEventLoop *m_eventLoop = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    MultithreadedDownloaderWriter *m_writer = nullptr;
    QTimer m_networkTimer;
    bool m_online = true;
    int m_finishedCount = 0;
    int m_progressTimerId = 0;
    // Kept for the interface: every mission signals on this thread, so nothing locks it.
    QMutex m_mutex;
    bool m_rangeSupported = false;
    QList<DownloadMission *> m_missions;
    QQueue<DownloadTask> m_tasks;
    DownloadTask m_currentTask;
    qint64 m_bytesTotal = 0;
    qint64 m_bytesReceived = 0;

    FileProbe *m_probe = nullptr;
    PiecePlanner m_planner;
    std::unique_ptr<NetworkStatusSource> m_ownStatus;
    NetworkStatusSource *m_status = nullptr;
    std::unique_ptr<RetryTimer> m_ownRetryTimer;
    RetryTimer *m_retryTimer = nullptr;
    int m_requestTimeout;
    int m_stallTimeout = 30000;
    int m_lowSpeedBytesPerSecond = RetryPolicy::kDefaultLowSpeedBytesPerSecond;
    int m_lowSpeedTimeMs = RetryPolicy::kDefaultLowSpeedTimeMs;
    int m_headerWatchMs = kDefaultHeaderWatchMs;
    qint64 m_readBufferSize;
    qint64 m_fileSize = -1; // of the file in progress; -1 none
    qint64 m_lastReported = 0;

    // The give-up the owner reads.
    QString m_lastErrorString;
    QString m_lastErrorNotice;

    // The file's digest: computed by the writer behind the file's blocks,
    // waited for while the next file downloads.
    struct Check
    {
        quint64 ordinal = 0;
        DownloadTask task;
        qint64 size = 0;
        QByteArray digest;
        QString error;
    };
    QQueue<Check> m_checks;
    Check m_check; // the one handleTaskResult looks at
    quint64 m_finishRequests = 0; // files handed to the writer to finish
    quint64 m_finishResults = 0;  // their results received, in the same order
    QHash<QString, int> m_digestAttempts;

    // The probe.
    bool m_probing = false;          // the file in progress waits for its probe's answer
    bool m_probePending = false;     // the file in progress waits for its probe to be sent again
    QPointer<QNetworkReply> m_probeReply; // a GET that served as the probe, for the first mission
    QEventLoop *m_probeLoop = nullptr; // the owner's call waiting for the first probe
    QString m_probeError;
    QString m_probeNotice;
    bool m_probeTransient = false;   // the failed probe met a passing failure
    bool m_probeAnswered = false;    // the failed probe's answer was refused for what it is

    // The file's size: the package list's decides when it gives one.
    bool m_sizeFromTask = false;
    bool m_sizeAdopted = false;      // the answers' size replaced the probe's
    int m_refusedAnswers = 0;        // of the file in progress, asked again

    // The incident: automatic attempts since bytes last flowed.
    quint64 m_runToken = 0;          // changes whenever scheduled retries go stale
    quint64 m_autoResumeToken = 0;
    int m_autoResumeAttempts = 0;
    int m_probeAttempts = 0;         // failed probes of the file in the incident
    int m_announcedAttempt = 0;      // highest attempt of the incident announced
    int m_fileStalls = 0;
    bool m_pausedByError = false;
    bool m_recovering = false;
    bool m_waitingForNetwork = false; // the incident waits for an interface

    QPointer<AnswerCheck> m_answerCheck;
    bool m_answerChecked = false;
    bool m_headerTooLarge = false;
    QList<std::function<void()>> m_afterCheck; // attempts that wait for the check
};

} // namespace Zarvek
