/*
 * Counts the cores in the calling thread's affinity mask, or asks Qt when that call fails.
 */
#include "usablecores.h"

#include <QThread>

#include <algorithm>

#include <sched.h>

namespace savrin {

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, QThread::idealThreadCount());
}

} // namespace savrin
