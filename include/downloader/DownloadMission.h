#pragma once

#include "AbstractMission.h"
#include "RequestClock.h"
#include "RequestLimits.h"
#include "ServerAnswer.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

class QNetworkAccessManager;

namespace Zarvek {

class MultithreadedDownloaderWriter;

// One byte range of one file over one GET, written through the shared writer at
// each block's offset. Only an answer that fits the request is written
// (ServerAnswer::fit); every block is clipped to the range, and redirects are
// followed by the rule the probe follows. A paused mission asks for the rest of
// its range when started again; a watchdog restarts a request that received
// nothing for a while.
class DownloadMission : public AbstractMission
{
    Q_OBJECT
public:
    using Refusal = ServerAnswer::Refusal;

    explicit DownloadMission(QObject *parent = nullptr);
    ~DownloadMission() override;

    void setManager(QNetworkAccessManager *manager) { m_manager = manager; }
    void setWriter(MultithreadedDownloaderWriter *writer) { m_writer = writer; }
    // First and last byte (inclusive); end below 0 (or 0) asks without a Range
    // header for the whole file. Ignored unless Stopped.
    void setRange(qint64 start, qint64 end);
    qint64 rangeStart() const { return m_rangeStart; }
    qint64 rangeEnd() const { return m_rangeEnd; }
    // The whole file's size, which a Content-Range total must equal; -1 unknown.
    void setFileSize(qint64 size) { m_fileSize = size; }
    void setLimits(const RequestLimits &limits);

    ErrorCode start() override;
    // Goes on with a GET the owner sent for the whole file (a ranged mission:
    // for its range from the first byte on) and whose headers are in; what came
    // before is read, and a request already ended is handled as it ended.
    ErrorCode adopt(QNetworkReply *reply);
    ErrorCode pause() override;
    ErrorCode stop() override;

    qint64 bytesWritten() const { return m_bytesWritten; }
    QString errorString() const;
    // Of the last failed request: what was wrong with its answer, the size that
    // answer gave the file (-1 none), and its HTTP status (0 none).
    Refusal refusal() const { return m_refusal; }
    qint64 answerTotal() const { return m_answerTotal; }
    int lastStatus() const { return m_lastStatus; }
    // Requests that failed since one last brought bytes new to the range (an
    // unranged request that brings again what an earlier one brought brings nothing new).
    int consecutiveFailures() const { return m_consecutiveFailures; }
    // The last failed request met a server that answered: a success status
    // whose body brought nothing new, or an answer refused for what it is
    // (failWaitingAnswer). Asked again, such a server answers the same.
    bool lastFailureAnswered() const { return m_lastFailureAnswered; }
    // Of the last request that completed: its wait from sending to the answer's
    // headers, the time its body took, and its bytes (-1 and 0 when none).
    qint64 lastWaitMs() const { return m_lastWaitMs; }
    qint64 lastTransferMs() const { return m_lastTransferMs; }
    qint64 lastRequestBytes() const { return m_lastRequestBytes; }
    void setReadBufferSize(qint64 size);
    // Stall watchdog interval in milliseconds.
    void setTimeout(int milliseconds) { m_limits.stallMs = milliseconds; }
    // A request that brings less than bytesPerSecond over milliseconds stalls
    // as one that brings nothing; 0 bytes turns the floor off.
    void setLowSpeedLimit(int bytesPerSecond, int milliseconds);
    // After this long without an answer's header, answerSlow is emitted; 0: never.
    void setHeaderWatch(int milliseconds) { m_limits.headerWatchMs = milliseconds; }
    // Fails the request in flight when its answer's header has not come: the
    // answer was read elsewhere and is refused for what it is.
    void failWaitingAnswer(const QString &text);
    // Reads what the request holds; the owner calls it when the writer drained.
    void resumeReading();

signals:
    void replyError(QNetworkReply::NetworkError err);
    // The request in flight brought its first bytes.
    void receiving();
    // The request in flight brought nothing, or too little, for a while; it
    // is asked again unless the owner paused the mission meanwhile.
    void stalled();
    // The request in flight has no answer's header yet after the header watch.
    void answerSlow();

private slots:
    void on_finished();
    void on_errorOccurred(QNetworkReply::NetworkError err);
    void on_redirected(const QUrl &newUrl);
    void writeData();
    void on_metaDataChanged();
    void onWatchdogTimeout();

private:
    bool beginRequest();
    void beginMeasures();
    void send(const QUrl &url);
    void listen();
    void handleFinished();
    void handleError(QNetworkReply::NetworkError err);
    qint64 expectedBytes() const;
    bool isRanged() const;
    bool acceptAnswer();
    void readAvailable();
    void fail(QNetworkReply::NetworkError err, const QString &text);
    void refuse(Refusal refusal, qint64 total, const QString &text);
    void completeIfDone();
    bool isTooSlow();
    void stall();
    void releaseReply();
    void reset();
    RequestClock *clock() const;
    void startWatchdog();
    void stopWatchdog();

    MultithreadedDownloaderWriter *m_writer = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    qint64 m_rangeStart = -1;
    qint64 m_rangeEnd = -1;
    qint64 m_bytesWritten = 0;
    // The request in flight's: nothing received for a while, and no header yet.
    std::unique_ptr<RequestClock::Watch> m_watchdog;
    std::unique_ptr<RequestClock::Watch> m_headerWatch;
    RequestLimits m_limits;

    qint64 m_fileSize = -1;
    qint64 m_requestStartBytes = 0; // written when the request in flight began
    int m_hops = 0;                 // redirects the request in flight followed
    bool m_answerAccepted = false;  // the answer in flight fits and is written
    bool m_replyFinished = false;
    QString m_errorString;
    Refusal m_refusal = ServerAnswer::NoRefusal;
    qint64 m_answerTotal = -1;
    int m_lastStatus = 0;
    int m_consecutiveFailures = 0;
    qint64 m_furthestWritten = 0; // of the range, over all its requests
    bool m_answerRefused = false;  // the request in flight is failed for its answer
    bool m_lastFailureAnswered = false;
    QElapsedTimer m_requestClock; // what the planner measures: the network's real time
    qint64 m_answerAtMs = -1; // headers of the request in flight, since it was sent
    qint64 m_lastWaitMs = -1;
    qint64 m_lastTransferMs = -1;
    qint64 m_lastRequestBytes = 0;
    qint64 m_speedWindowStartMs = 0;    // on the watches' clock
    qint64 m_speedWindowStartBytes = 0; // written then

    // ---- Kept for the interface: nothing connects or calls these (the owner
    // decides on retries and tells the player).
private slots:
    void reDownload();
    void retryDownload();

private:
    int m_maxRetryCount = 3;
    int m_retryCount = 0;
};

} // namespace Zarvek
