#pragma once

#include "RequestClock.h"
#include "RetryPolicy.h"

#include <QtGlobal>

namespace Zarvek {

// How each request of a download is watched and read: the owner's, the same
// for the probe and every range.
struct RequestLimits
{
    int stallMs = RetryPolicy::kSilenceMs; // nothing received for this long: asked again
    // Less than this many bytes a second over lowSpeedMs: asked again; 0: no floor.
    int lowSpeedBytesPerSecond = RetryPolicy::kDefaultLowSpeedBytesPerSecond;
    int lowSpeedMs = RetryPolicy::kSilenceMs;
    int headerWatchMs = 0;         // no answer's header after this long: said (0: never)
    qint64 readBufferSize = 0;     // unread bytes a reply may hold; 0: Qt's unbounded default
    RequestClock *clock = nullptr; // the watches' time; nullptr: Qt's timers
};

} // namespace Zarvek
