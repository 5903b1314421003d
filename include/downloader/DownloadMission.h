#pragma once

#include "AbstractMission.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;

namespace Zarvek {

class MultithreadedDownloaderWriter;

// One byte range of one file over one GET, written through the shared writer at
// each block's offset. Only an answer that matches the request is written: 206
// with a Content-Range starting at the asked byte for a ranged request, 200 for
// an unranged one; every block is clipped to the range. A paused mission asks
// for the rest of its range when started again; a watchdog restarts a request
// that received nothing for a while.
class DownloadMission : public AbstractMission
{
    Q_OBJECT
public:
    // Why an answer that came without an error was not written.
    enum Refusal {
        NoRefusal = 0,
        RangeIgnored,   // 200 and the whole file to a ranged request
        RangeMisplaced, // 206 whose Content-Range starts at another byte
        SizeMismatch,   // the answer's total is not the file's size
        RangeNotSatisfiable, // 416 to a ranged request; answerTotal() is the size it states, if any
        EncodedContent, // the body is encoded although identity was asked
    };
    Q_ENUM(Refusal)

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
    void setTimeout(int milliseconds);
    // A request that brings less than bytesPerSecond over milliseconds stalls
    // as one that brings nothing; 0 bytes turns the floor off.
    void setLowSpeedLimit(int bytesPerSecond, int milliseconds);
    // After this long without an answer's header, answerSlow is emitted; 0: never.
    void setHeaderWatch(int milliseconds) { m_headerWatchMs = milliseconds; }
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
    void reDownload();
    void retryDownload();
    void on_redirected(const QUrl &newUrl);
    void writeData();
    void on_metaDataChanged();
    void onWatchdogTimeout();

private:
    bool beginRequest();
    void follow();
    void handleFinished();
    void handleError(QNetworkReply::NetworkError err);
    qint64 expectedBytes() const;
    bool isRanged() const;
    bool checkAnswer();
    void readAvailable();
    void fail(QNetworkReply::NetworkError err, const QString &text);
    void refuse(Refusal refusal, qint64 total, const QString &text);
    void completeIfDone();
    bool isTooSlow();
    void stall();
    void releaseReply();
    void reset();
    void startWatchdog();
    void stopWatchdog();

    int m_maxRetryCount = 3;
    int m_timeout = 30000;
    MultithreadedDownloaderWriter *m_writer = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    qint64 m_rangeStart = -1;
    qint64 m_rangeEnd = -1;
    qint64 m_bytesWritten = 0;
    QTimer m_watchdog;
    int m_retryCount = 0;

    qint64 m_fileSize = -1;
    qint64 m_readBufferSize = 0;
    qint64 m_requestStartBytes = 0; // written when the request in flight began
    bool m_answerChecked = false;
    bool m_replyFinished = false;
    QString m_errorString;
    Refusal m_refusal = NoRefusal;
    qint64 m_answerTotal = -1;
    int m_lastStatus = 0;
    int m_consecutiveFailures = 0;
    qint64 m_furthestWritten = 0; // of the range, over all its requests
    bool m_answerRefused = false;  // the request in flight is failed for its answer
    bool m_lastFailureAnswered = false;
    QElapsedTimer m_requestClock;
    qint64 m_answerAtMs = -1; // headers of the request in flight, since it was sent
    qint64 m_lastWaitMs = -1;
    qint64 m_lastTransferMs = -1;
    qint64 m_lastRequestBytes = 0;
    int m_lowSpeedBytesPerSecond = 0;
    int m_headerWatchMs = 0;
    QTimer m_headerWatch;
    int m_lowSpeedTimeMs = 30000;
    qint64 m_speedWindowStartMs = 0;    // on the request clock
    qint64 m_speedWindowStartBytes = 0; // written then
};

} // namespace Zarvek
