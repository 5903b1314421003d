#pragma once

#include "AbstractMission.h"
#include "AnswerCheck.h"
#include "DownloadTask.h"

#include <QBasicTimer>
#include <QElapsedTimer>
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
class MultithreadedDownloaderWriter;
class NetworkStatusSource;
class RetryTimer;

// Downloads a queue of files one after another: a HEAD probe per file, then up
// to six parallel ranged requests into the pre-sized file through the writer
// (a small file is one GET, sent while the file before it still arrives),
// the MD5 check (a bounded number of attempts per file), progress once a
// second, pause and resume, and recovery after request errors and network loss.
// Only the owner's handing over of a queue waits for a probe; the rest goes on
// from signals. Every automatic attempt is announced (reconnecting, then
// recovered); a give-up is the error signal. It shows no box of its own.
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

    // Parallel connections are capped at what Qt opens per host.
    static constexpr int kMaxConnections = 6;
    static constexpr int kMaxDigestAttempts = 3;
    static constexpr qint64 kDefaultPieceSize = 8 * 1024 * 1024;
    // A failed range is asked again this often, after 1, 2, 4... seconds,
    // while the other ranges go on; then the download pauses.
    static constexpr int kMaxRetries = 3;
    static constexpr int kFirstRetryDelayMs = 1000;
    // Answers of one file that start at another byte or give it another size
    // than asked, before the file falls back to one connection or fails.
    static constexpr int kMaxRefusedAnswers = 3;
    // After a pause for a failure of the server, the download resumes by itself
    // this often, waiting twice as long each time up to the longest wait.
    static constexpr int kAutoResumeAttempts = 10;
    static constexpr int kFirstAutoResumeDelayMs = 5000;
    static constexpr int kLongestAutoResumeDelayMs = 300000;
    // Automatic attempts of one incident: a range's retries, then the resumes
    // of the whole download; a failed probe is tried as often.
    static constexpr int kIncidentAttempts = kMaxRetries + kAutoResumeAttempts;
    // The wait before an incident's attempt (1-based).
    static int waitBeforeAttempt(int attempt);
    // Stalls of one file (no data for the stall time-out, or less than the
    // low-speed floor) before the download gives up on a server too slow.
    static constexpr int kMaxStallsPerFile = 10;
    // A request that brings less than this many bytes a second over the
    // low-speed time is a stall, as curl's speed-limit and speed-time.
    static constexpr int kDefaultLowSpeedBytesPerSecond = 1024;
    static constexpr int kDefaultLowSpeedTimeMs = 30000;
    // An answer whose header has not come after this long is read once over
    // a socket of our own: a header past AnswerCheck's cap fails its request.
    static constexpr int kDefaultHeaderWatchMs = 2000;

    explicit MultithreadedDownloader(QObject *parent = nullptr);
    // status is not owned; nullptr watches the system's interfaces.
    explicit MultithreadedDownloader(NetworkStatusSource *status, QObject *parent = nullptr);
    ~MultithreadedDownloader() override;

    void setThreadCount(int count);
    int threadCount() const { return m_threadCount; }

    // Replaces the queue and starts its first file; a file in progress is
    // stopped first.
    ErrorCode downloadTasks(QQueue<DownloadTask> tasks, qint64 bytesReceived, qint64 bytesTotal);

    ErrorCode start() override;
    ErrorCode pause() override;
    // The owner's stop: nothing of the queue starts again by itself, not even
    // a file whose probe failed and would be tried again once the network is back.
    ErrorCode stop() override;

    // GET in a local event loop (events keep flowing), bounded by the request
    // time-out; empty on failure.
    QByteArray blockingGet(const QUrl &url);
    void post(const QUrl &url, const QByteArray &body);
    // Reads the whole file on the calling thread.
    bool checkFileMd5(const QString &path, const QString &md5);

    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    bool hasRunningMission() const;
    void setReadBufferSize(qint64 size);

    // Longest wait of the probe and of blockingGet, in milliseconds.
    void setRequestTimeout(int milliseconds) { m_requestTimeout = milliseconds; }
    int requestTimeout() const { return m_requestTimeout; }
    // A request that receives nothing for this long is restarted.
    void setStallTimeout(int milliseconds);
    int stallTimeout() const { return m_stallTimeout; }
    // A request that brings less than bytesPerSecond over milliseconds is
    // restarted too; 0 bytes turns the floor off.
    void setLowSpeedLimit(int bytesPerSecond, int milliseconds);
    void setHeaderWatch(int milliseconds);
    // A large file is fetched in pieces of at most this size, handed in order to
    // the connections as they finish, so its start is complete early and the
    // digest keeps up with the transfer.
    void setPieceSize(qint64 bytes) { m_pieceSize = qMax<qint64>(1, bytes); }
    qint64 pieceSize() const { return m_pieceSize; }
    // Pieces grow until a request's wait for its first byte is at most this
    // share of a piece's time (one twentieth by default); 0 keeps their size.
    void setPieceTimePerWait(int times) { m_pieceTimePerWait = qMax(0, times); }
    // A file is split into ranges of at least this size, each one request.
    void setMinimumRangeSize(qint64 bytes) { m_minimumRangeSize = qMax<qint64>(1, bytes); }
    qint64 minimumRangeSize() const { return m_minimumRangeSize; }
    // The waits between attempts; not owned, nullptr for Qt's timers.
    void setRetryTimer(RetryTimer *timer);
    // The file in progress; default when none.
    DownloadTask currentTask() const { return m_currentTask; }
    QQueue<DownloadTask> pendingTasks() const { return m_tasks; }
    MultithreadedDownloader::Error lastError() const { return m_lastError; }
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
    void onProbeHeaders();
    void onProbeFinished();
    void onProbeTimeout();
    void onMissionReceiving();
    void onMissionStalled();
    void onMissionAnswerSlow();
    void handleTaskResult(ErrorCode result);
    void on_missionFinished();
    void networkErrorOccurred();
    void startTask(const DownloadTask &task);
    void onWriterDrained();
    void onFileFinished(const QString &path, const QByteArray &md5Hex, const QString &error);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void init(NetworkStatusSource *status);
    // The probe goes on from its reply's signals; only the owner's handing
    // over of a queue waits for the first file's.
    void beginProbe(const DownloadTask &task);
    void sendProbe(const QUrl &target, QNetworkReply *sentAhead);
    void probeAnswered(bool timedOut);
    ErrorCode judgeProbe(QNetworkReply *reply, bool timedOut);
    void afterProbe(ErrorCode result);
    void abortProbe();
    void retryProbe();
    bool fileLoaded() const;
    void resumeMissions();
    void announce(int attempt, int delayMs);
    void waitForNetwork();
    void endIncident();
    void startAnswerCheck();
    void onAnswerChecked(AnswerCheck::Verdict verdict);
    void afterCheck(std::function<void()> attempt);
    void forgetAnswerCheck();
    void failProbeAnswer(const QString &text);
    void decideProbeFailure();
    void giveUp(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                const QString &notice);
    DownloadMission *createMission(qint64 start, qint64 end);
    bool isFetchedInOneRequest(qint64 size) const;
    void releaseProbeReply();
    void halt();
    void clearMissions();
    void resetWriter();
    void reportProgress();
    qint64 progressNow();
    void setState(AbstractMission::State state);
    void endFile();
    void failQueue(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                   const QString &notice = QString(), bool resumeLater = false);
    void pauseMissions();
    ErrorCode resume();
    void retryLater(DownloadMission *mission);
    void handleRefusal(DownloadMission *mission);
    void fallBackToOneConnection(const QString &why);
    void adoptSize(qint64 size);
    void pauseForError(DownloadMission *mission, QNetworkReply::NetworkError err, bool resumeLater);
    void scheduleAutoResume();
    void cancelAutoResume();
    QString noticeFor(QNetworkReply::NetworkError err, int status, const QString &detail, bool retriesSpent) const;
    void setError(MultithreadedDownloader::Error err, const QString &title, const QString &detail,
                  const QString &notice);

    int m_networkCheckInterval = 100;
    QEventLoop *m_eventLoop = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    MultithreadedDownloaderWriter *m_writer = nullptr;
    QTimer m_networkTimer;
    bool m_online = true;
    int m_threadCount;
    int m_finishedCount = 0;
    int m_progressTimerId = 0;
    QMutex m_mutex;
    bool m_rangeSupported = false;
    QList<DownloadMission *> m_missions;
    QQueue<DownloadTask> m_tasks;
    DownloadTask m_currentTask;
    qint64 m_bytesTotal = 0;
    qint64 m_bytesReceived = 0;

    std::unique_ptr<NetworkStatusSource> m_ownStatus;
    NetworkStatusSource *m_status = nullptr;
    QElapsedTimer m_clock;
    int m_requestTimeout;
    int m_stallTimeout = 30000;
    qint64 m_readBufferSize;
    qint64 m_fileSize = -1;      // probed size of the file in progress; -1 none
    bool m_probing = false;
    QPointer<QNetworkReply> m_probeReply; // a GET that served as the probe, for the first mission
    qint64 m_lastReported = 0;
    QHash<QString, int> m_digestAttempts;
    Error m_lastError = NoError;
    QString m_lastErrorString;
    QString m_probeError;
    QString m_probeNotice;
    quint64 m_finishRequests = 0; // files handed to the writer to finish
    quint64 m_finishResults = 0;  // their results received, in the same order
    // A file whose bytes are all in, waiting for its digest while the next one downloads.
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
    qint64 m_pieceSize = kDefaultPieceSize;
    qint64 m_nextPieceStart = 0; // first byte of the file no connection has asked for yet
    qint64 m_piecesDone = 0;     // bytes of pieces completed by connections that went on
    bool assignNextPiece(DownloadMission *mission);
    qint64 nextPieceSize(const DownloadMission *mission);
    qint64 firstPieceSize() const;
    // A piece takes at least this many times its request's wait for the first byte.
    static constexpr int kDefaultPieceTimePerWait = 20;
    int m_pieceTimePerWait = kDefaultPieceTimePerWait;
    // Speed of one connection assumed before any was measured: a gigabit link.
    // Pieces too large for the real speed only leave more of the file for the
    // digest to read back; too small, they pay the server's wait again and again.
    static constexpr double kAssumedBytesPerMs = 125000.0;
    qint64 m_probeWaitMs = 0;
    qint64 m_leastWaitMs = -1; // of the file's pieces so far
    double m_bytesPerMs = 0; // of one connection, measured on the last piece

    void startNextFile();

    // GETs sent ahead for the queue's next files, in the queue's order: one
    // at least, more while they hold no more than this many bytes together.
    static constexpr qint64 kBytesAhead = 1024 * 1024;
    struct Prefetch
    {
        QUrl url;
        QPointer<QNetworkReply> reply;
    };
    QList<Prefetch> m_prefetched;
    static QUrl addressOf(const DownloadTask &task);
    QNetworkReply *sendFirstGet(const QUrl &url, qint64 size, bool ranged = true);
    void prefetchNext();
    QNetworkReply *takePrefetched(const QUrl &url);
    void releasePrefetched();

    std::unique_ptr<RetryTimer> m_ownRetryTimer;
    RetryTimer *m_retryTimer = nullptr;
    qint64 m_minimumRangeSize;
    QString m_lastErrorNotice;
    bool m_sizeFromTask = false;     // the task's size decides the file's size
    bool m_sizeAdopted = false;      // the answers' size replaced the probe's
    int m_refusedAnswers = 0;        // of the file in progress
    quint64 m_runToken = 0;          // changes whenever scheduled retries go stale
    quint64 m_autoResumeToken = 0;
    int m_autoResumeAttempts = 0;
    bool m_pausedByError = false;
    bool m_probeTransient = false;   // the failed probe met a passing failure
    bool m_recovering = false;
    int m_announcedAttempt = 0;      // highest attempt of the incident announced
    int m_probeAttempts = 0;         // failed probes of the file in the incident
    bool m_waitingForNetwork = false; // the incident waits for an interface
    int m_fileStalls = 0;
    int m_lowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
    int m_lowSpeedTimeMs = kDefaultLowSpeedTimeMs;

    QPointer<QNetworkReply> m_probeInFlight;
    QTimer m_probeTimer;             // the probe's request time-out
    QEventLoop *m_probeLoop = nullptr; // the owner's call waiting for the first probe
    int m_probeHops = 0;
    bool m_probeGet = false;         // the probe is the file's first GET
    bool m_probeUnranged = false;    // that GET asks without a Range header
    QElapsedTimer m_probeClock;
    bool m_probePending = false;     // the file in progress waits for its probe to be sent again
    QTimer m_probeHeaderWatch;
    QString m_probeFailText;         // why the probe's request was failed before its answer
    int m_probeStatus = 0;
    QNetworkReply::NetworkError m_probeNetworkError = QNetworkReply::NoError;

    // The start of an answer read over a socket of our own, once per file.
    QPointer<AnswerCheck> m_answerCheck;
    bool m_answerChecked = false;
    bool m_headerTooLarge = false;
    QList<std::function<void()>> m_afterCheck; // attempts that wait for the check
    int m_headerWatchMs = kDefaultHeaderWatchMs;
};

} // namespace Zarvek
