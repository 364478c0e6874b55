#pragma once

// What the core reports to its owner, as values in one queue, in the order
// in which it happened: state changes, each sheet's pages, a sheet that was
// lost and why, the end of a scan and why, the loss of the device.
#include <string>

#include "page.h"

namespace savrin {
namespace core {

// The scanner's state or error, decoded from its state reply. The values
// are those of the facade's eDeviceInfo.
enum class DeviceState : int {
    Standby = 0,
    PaperOn = 1, // paper ready: a scan may start
    Scanning = 2,
    TrayClosed = 3,
    CoverOpen = 4,
    PaperFeed = 5,
    Lift = 6,
    Jam = 7,
    DoubleFeed = 8,
    Fpga = 9,
    Disconnected = 10,
};
bool isError(DeviceState state);
// The state's name in the library's log ("ePaperOn", "eError_Jam", ...).
const char* stateName(DeviceState state);
// The state in a few English words ("paper jam").
const char* stateText(DeviceState state);

// Why a sheet that went through the scanner is not delivered.
enum class LossReason {
    Incomplete,  // its data stopped coming before its end (a failed or given-up transfer)
    DoubleFeed,  // read during a double feed: two sheets on top of each other
    Unreadable,  // its data does not form a sheet of this scan
    NoMemory,    // no memory to read or process it
    Abandoned,   // the device was closed while it was read
};
const char* lossReasonName(LossReason reason);

enum class ScanEndReason {
    Finished,    // the scanner stopped by itself: tray empty or page limit reached
    Aborted,     // the owner stopped it
    Error,       // a scanner error (the event's state says which)
    DeviceLost,  // the connection was lost
    Closed,      // the owner closed the device
    NotStarted,  // the scanner never began the scan it was sent
    Stalled,     // the scanner offered a sheet and sent no data for it
};
const char* scanEndName(ScanEndReason reason);

struct Event {
    enum class Kind { State, Sheet, SheetLost, ScanEnd, DeviceLost };
    Kind kind = Kind::State;
    // State: the new state. ScanEnd after an error: that error.
    DeviceState state = DeviceState::Standby;
    // Sheet, SheetLost: the sheet's number in its scan, from 1.
    int sheet = 0;
    // Sheet: the sides the scan asked for (null for a side not asked for).
    PagePtr front;
    PagePtr back;
    LossReason loss = LossReason::Incomplete;
    ScanEndReason end = ScanEndReason::Finished;
    // SheetLost, DeviceLost: what happened, in a short English line.
    std::string detail;
};

} // namespace core
} // namespace savrin
