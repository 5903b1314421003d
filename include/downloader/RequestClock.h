#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace Zarvek {

// The time a request is watched on: how long it has brought nothing, how
// slowly it brings bytes, how long its answer's header takes, how long the
// probe waits. Qt's timers in the field; a test passes a clock that moves only
// when every answer in flight is held, so a watch ends for a held answer and
// never for a busy machine's slow turn.
class RequestClock
{
public:
    // A deadline that calls back once when it passes, unless stopped or
    // started again before; its owner keeps it for one request.
    class Watch
    {
    public:
        virtual ~Watch();
        virtual void start(int milliseconds) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~RequestClock();
    // Milliseconds; only differences mean anything.
    virtual qint64 now() const = 0;
    // call runs on owner's thread; the watch goes before its owner does.
    virtual std::unique_ptr<Watch> watch(QObject *owner, std::function<void()> call) = 0;

    // Qt's timers and a steady clock, for every request not given another.
    static RequestClock *system();
};

} // namespace Zarvek
