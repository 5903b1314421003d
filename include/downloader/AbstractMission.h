#pragma once

#include "ResultCodes.h"

#include <QObject>
#include <QUrl>

namespace Zarvek {

// Base of the download jobs: one ranged request of one file, and the download of
// a whole queue. Owners drive a job through start, pause and stop.
class AbstractMission : public QObject
{
    Q_OBJECT
public:
    enum State { Running = 0, Paused = 1, Stopped = 2 };
    Q_ENUM(State)

    explicit AbstractMission(QObject *parent = nullptr);
    ~AbstractMission() override;

    virtual ErrorCode start() = 0;
    virtual ErrorCode pause() = 0;
    virtual ErrorCode stop() = 0;

    // Keeps an invalid address all the same (the request fails later) and logs it.
    ErrorCode setUrl(const QUrl &url);
    QUrl url() const { return m_url; }

    // Silent; the downloader announces its own changes.
    void setState(AbstractMission::State state) { m_state = state; }
    AbstractMission::State state() const { return m_state; }

    // Emits finished every time it is given true.
    void setFinished(bool finished);
    bool isFinished() const { return m_finished; }

signals:
    void finished();
    void stateChanged(AbstractMission::State state);

protected:
    QUrl m_url;
    State m_state = Stopped;
    bool m_finished = false;
};

} // namespace Zarvek

Q_DECLARE_METATYPE(Zarvek::AbstractMission::State)
