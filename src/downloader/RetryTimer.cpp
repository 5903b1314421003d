/*
 * Runs a call once after a delay, unless its context is destroyed first.
 */
#include "RetryTimer.h"

#include <QTimer>

namespace Zarvek {

RetryTimer::~RetryTimer() = default;

void QtRetryTimer::callAfter(int milliseconds, QObject *context, std::function<void()> call)
{
    QTimer::singleShot(milliseconds, context, std::move(call));
}

} // namespace Zarvek
