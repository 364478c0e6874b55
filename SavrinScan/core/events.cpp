/*
 * Turns states and reasons into fixed strings and tells errors from normal states. The state
 * functions depend on the numeric values of DeviceState, which must run from 0 to 10 in the order
 * of both tables. The reason functions switch on the enumerators, so their order is free.
 */
#include "events.h"

namespace savrin {
namespace core {

bool isError(DeviceState state)
{
    // Covers 3 to 10: Jam (7) is an error, Scanning (2) is not, and a state added after
    // Disconnected would not count as one.
    return state >= DeviceState::TrayClosed && state <= DeviceState::Disconnected;
}

const char* stateName(DeviceState state)
{
    static const char* const names[] = {"eStandby",        "ePaperOn",          "eScanning",    "eError_TrayClose",
                                        "eError_UpcoverOpen", "eError_PaperIn", "eError_Lift",  "eError_Jam",
                                        "eError_Double",   "eError_FPGA",       "eError_Disconnected"};
    const int i = int(state);
    // A value outside the table, such as 11, gets the fallback instead of an out-of-range read; a
    // longer table needs a higher bound here.
    return i >= 0 && i <= 10 ? names[i] : "unknown";
}

const char* stateText(DeviceState state)
{
    static const char* const texts[] = {"standby",      "paper ready",      "scanning",   "tray closed",
                                        "cover open",   "paper feed error", "lift error", "paper jam",
                                        "double feed",  "scanner fault",    "connection lost"};
    const int i = int(state);
    return i >= 0 && i <= 10 ? texts[i] : "unknown state";
}

const char* lossReasonName(LossReason reason)
{
    switch (reason) {
    case LossReason::Incomplete:
        return "incomplete";
    case LossReason::DoubleFeed:
        return "double feed";
    case LossReason::Unreadable:
        return "unreadable";
    case LossReason::NoMemory:
        return "no memory";
    case LossReason::Abandoned:
        return "abandoned";
    }
    return "lost";
}

const char* scanEndName(ScanEndReason reason)
{
    switch (reason) {
    case ScanEndReason::Finished:
        return "finished";
    case ScanEndReason::Aborted:
        return "aborted";
    case ScanEndReason::Error:
        return "scanner error";
    case ScanEndReason::DeviceLost:
        return "device lost";
    case ScanEndReason::Closed:
        return "closed";
    case ScanEndReason::NotStarted:
        return "not started";
    case ScanEndReason::Stalled:
        return "stalled";
    }
    return "ended";
}

} // namespace core
} // namespace savrin
