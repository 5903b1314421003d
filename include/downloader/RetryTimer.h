#pragma once

#include <functional>

class QObject;

namespace Zarvek {

// Where the downloader's waits between attempts come from; tests pass a fake
// that runs them on a clock of their own.
class RetryTimer
{
public:
    virtual ~RetryTimer();
    // Calls call once after milliseconds on context's thread, unless context
    // is destroyed first.
    virtual void callAfter(int milliseconds, QObject *context, std::function<void()> call) = 0;
};

// Qt's single-shot timers.
class QtRetryTimer : public RetryTimer
{
public:
    void callAfter(int milliseconds, QObject *context, std::function<void()> call) override;
};

} // namespace Zarvek
