// How often an idle process that uses the scanner wakes up: the sum over all
// of its threads of the times they gave up the processor of their own accord
// (voluntary context switches), per second, over a few seconds of nothing.
// Three cases: the core brought up with no device open, the Qt facade brought
// up with no device open, and the core with the (simulated) scanner open and
// idle, which polls its state by design.
//
//   build/bench/idle_wakeups [seconds]
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "savrinscan.h"
#include "scannercore.h"
#ifdef IDLE_WAKEUPS_WITH_SIM
#include "scannersim.h"
#endif

namespace {

long long voluntarySwitches()
{
    long long total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.c_str() + 24);
    }
    closedir(dir);
    return total;
}

double wakeupsPerSecond(double seconds)
{
    const long long before = voluntarySwitches();
    // This thread's own sleep is one switch; it is taken off.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return double(voluntarySwitches() - before - 1) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    {
        savrin::core::Scanner core;
        core.initialize();
        std::printf("core, no device open:    %6.1f wake-ups/s\n", wakeupsPerSecond(seconds));
    }
    {
        savrin::SavrinScan facade;
        facade.Initialize();
        std::printf("facade, no device open:  %6.1f wake-ups/s\n", wakeupsPerSecond(seconds));
    }
#ifdef IDLE_WAKEUPS_WITH_SIM
    scansim::reset(); // the simulated scanner on the bus, its tray empty
#endif
    {
        savrin::core::Scanner core;
        if (core.open(savrin::core::ScanSettings()))
            std::printf("core, scanner open idle: %6.1f wake-ups/s (state polled every 50 ms)\n",
                        wakeupsPerSecond(seconds));
        else
            std::printf("core, scanner open idle: no scanner\n");
    }
    return 0;
}
