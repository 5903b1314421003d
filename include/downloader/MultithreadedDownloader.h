#pragma once

#include "AbstractMission.h"
#include "AnswerPeek.h"
#include "DigestQueue.h"
#include "DownloadMission.h"
#include "DownloadTask.h"
#include "FileConnections.h"
#include "FileInProgress.h"
#include "FileProbe.h"
#include "PiecePlanner.h"
#include "RecoveryIncident.h"
#include "ProgressCount.h"

#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QQueue>
#include <QTimer>

#include <memory>

class QEventLoop;
class QNetworkAccessManager;

namespace Zarvek {

class MultithreadedDownloaderWriter;
class NetworkStatusSource;
class PeekGate;
class Reconnection;
class RequestClock;
class RetryTimer;

// Downloads a queue of files one after another: a probe per file, then up to
// six parallel ranged requests into the pre-sized file through the writer (a
// small file is one GET, sent while the file before it still arrives), the
// MD5 check, progress once a second, pause and resume, and recovery after
// request errors and network loss. It coordinates; each decision is a small
// class's: what an answer says and whether it fits (ServerAnswer, FileProbe's
// outcome), what the file is taken to be (FileInProgress), how it is asked for
// (PiecePlanner) and by which requests (FileConnections), whether and when a
// failure is tried again (RetryPolicy, carried out by Reconnection with the
// incident's count in RecoveryIncident, after PeekGate's look at an odd
// answer), which digests are awaited (DigestQueue), what is shown
// (ProgressCount) and what the player is told (DownloadNotice). Only the
// owner's handing over of a queue waits for a probe; the rest goes on from
// signals. Every automatic attempt is announced (reconnecting, then
// recovered); a give-up is the error signal. It shows no box of its own.
//
// How things end:
//   pause()      the player's: the file's requests let go, what they wrote kept; Paused
//   giveUp()     attempts spent, or a failure that will not pass: as pause, then error
//   stop()       the owner's: the file in progress and the queue end; Stopped
//   failQueue()  the file cannot go on: as stop, then error
// and for the file's requests: pauseMissions() lets them (and the GETs sent
// ahead) go, to be asked again; clearMissions() drops them with the file's course.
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
    // a socket of our own: a header past AnswerPeek's cap fails its request.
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

    qint64 bytesReceived() const { return m_progress.received(); }
    qint64 bytesTotal() const { return m_progress.total(); }

    // Longest wait of the probe and of blockingGet, in milliseconds.
    void setRequestTimeout(int milliseconds);
    // A request that receives nothing for this long is restarted.
    void setStallTimeout(int milliseconds);
    // A request that brings less than bytesPerSecond over milliseconds is
    // restarted too; 0 bytes turns the floor off.
    void setLowSpeedLimit(int bytesPerSecond, int milliseconds);
    void setHeaderWatch(int milliseconds);
    // Unread bytes each request may hold.
    void setReadBufferSize(qint64 size);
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
    // The time each request is watched on (its silence, its speed, its
    // header, the probe's time-out); not owned, nullptr for Qt's timers.
    // Set before a queue is handed over.
    void setRequestClock(RequestClock *clock);
    // The file in progress; default when none.
    DownloadTask currentTask() const { return m_file.task(); }
    QQueue<DownloadTask> pendingTasks() const { return m_tasks; }
    QString lastErrorString() const { return m_lastError.text; }
    // What the player is told about the last error, translated; empty when
    // there is nothing more to say than that the download failed.
    QString lastErrorNotice() const { return m_lastError.notice; }
    // True from a reconnecting signal until bytes flow again (recovered), the
    // owner pauses or stops, or the downloader gives up (error).
    bool isRecovering() const;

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
    // A file of the queue starts (its probe is sent).
    void startTaskSignal(DownloadTask tasks);

public slots:
    void checkNetworkStatus();

private slots:
    void errorHanding(QNetworkReply::NetworkError err);
    void on_missionFinished();
    void startTask(const DownloadTask &task);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // The queue.
    void startNextFile();
    void endFile();
    void onFileFinished(const QString &path, const QByteArray &md5Hex, const QString &error);
    void onWriteFailed(const QString &path, const QString &text);

    // The probe of a file. It goes on from its reply's signals; only the
    // owner's handing over of a queue waits for the first file's.
    void loadTask(const DownloadTask &task);
    void onProbeAnswered(const FileProbe::Outcome &outcome);
    void decideProbeFailure();
    void retryProbe();
    void abortProbe();
    bool fileLoaded() const;
    static QUrl addressOf(const DownloadTask &task);
    // Files sent ahead: the first GETs of the queue's next files.
    void prefetchNext();

    // The file's connections.
    ErrorCode resume();
    void wire(DownloadMission *mission);
    void fallBackToOneConnection(const QString &why);
    void adoptSize(qint64 size);
    void pauseMissions();
    void clearMissions();

    // Failures and recovery.
    void onMissionStalled();
    void handleRefusal(DownloadMission *mission);
    RecoveryIncident &incident();
    void giveUp(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                const QString &notice);
    void failQueue(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                   const QString &notice = QString());
    void setError(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                  const QString &notice);

    // What a peek at the start of an answer found.
    void onPeeked(AnswerPeek::Verdict verdict);
    void changeLimits(const std::function<void(RequestLimits &)> &change);

    void reportProgress();
    void stopProgressTimer();
    qint64 progressNow();
    void setState(AbstractMission::State state);

    // Where the probe of the file in progress is.
    enum class ProbeStep { None, Asking, AskAgain };
    // Why the probe failed, kept until its next attempt is decided on.
    struct ProbeFailure
    {
        QString text;
        QString notice;
        bool transient = false;
        bool refusedUnread = false; // asked again, the server answers the same
    };
    // The give-up the owner reads.
    struct GiveUpText
    {
        QString text;
        QString notice;
    };

    QNetworkAccessManager *m_manager = nullptr;
    MultithreadedDownloaderWriter *m_writer = nullptr;
    FileProbe *m_probe = nullptr;
    PeekGate *m_peeks = nullptr;
    Reconnection *m_reconnection = nullptr;
    QTimer m_networkTimer;
    int m_progressTimerId = 0;
    std::unique_ptr<FileConnections> m_connections;
    QQueue<DownloadTask> m_tasks;
    FileInProgress m_file;
    ProgressCount m_progress;
    PiecePlanner m_planner;
    GiveUpText m_lastError;
    DigestQueue m_digests;
    ProbeStep m_probeStep = ProbeStep::None;
    ProbeFailure m_probeFailure;
    QEventLoop *m_probeLoop = nullptr; // the owner's call waiting for the first probe

    // ---- Kept for the interface. The installer fetches its documents through
    // the platform's client, nothing posts through the downloader, and the
    // writer's digest checks each file as it is written; nobody receives
    // taskFinished, and every mission signals on this thread. Tests watch the
    // requests with hasRunningMission.
public:
    // GET in a local event loop (events keep flowing), bounded by the request
    // time-out; empty on failure.
    QByteArray blockingGet(const QUrl &url);
    void post(const QUrl &url, const QByteArray &body);
    // Reads the whole file on the calling thread.
    bool checkFileMd5(const QString &path, const QString &md5);
    // Whether a request of the file in progress runs.
    bool hasRunningMission() const;

signals:
    // A file's digest came, whatever it says.
    void taskFinished(ErrorCode result);

private slots:
    void handleTaskResult(ErrorCode result);
    void networkErrorOccurred();

private:
    QEventLoop *m_eventLoop = nullptr; // run by nothing
    QMutex m_mutex;                    // locked by nothing
};

} // namespace Zarvek
