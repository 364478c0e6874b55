#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> signals{0};

extern "C" void onSignal(int sig)
{
    int none = 0;
    firstSignal.compare_exchange_strong(none, sig);
    signals.fetch_add(1);
}

} // namespace

void installSignalHandlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // a file being written is finished, not torn
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A file-size limit makes a write fail (EFBIG) instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

int pendingSignal()
{
    return firstSignal.load();
}

int signalCount()
{
    return signals.load();
}

void forgetSignals()
{
    firstSignal = 0;
    signals = 0;
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}
