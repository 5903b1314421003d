#pragma once

// What a benchmark driver reports of its own process at the end: the CPU time
// it took and its peak memory (-1 where the system does not say).

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace Bench {

struct Usage
{
    double cpuSeconds = -1;
    double peakMiB = -1;
};

inline Usage processUsage()
{
    Usage usage;
#ifdef Q_OS_UNIX
    rusage self{};
    if (getrusage(RUSAGE_SELF, &self) == 0) {
        usage.cpuSeconds = self.ru_utime.tv_sec + self.ru_stime.tv_sec
                         + (self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
        usage.peakMiB = self.ru_maxrss / 1024.0; // kilobytes on Linux
    }
#endif
    return usage;
}

} // namespace Bench
