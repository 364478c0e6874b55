// The control interface the tests use to set up and inspect the simulated world.

#include "simworld.h"

namespace scansim {

namespace {

// Takes the world's mutex for as long as the object lives. A function here that touches the world
// creates one first, so its whole body, including the copy made for a returned value, runs under
// the lock. The mutex is not recursive: calling one of these functions from another while a Locked
// is alive would deadlock.
struct Locked {
    World& w = World::get();
    // Members are initialised in the order they are declared, so w has to stay above guard, which
    // locks through it.
    std::unique_lock<std::mutex> guard{w.lock};
};

} // namespace

Sheet a4()
{
    return Sheet();
}

Sheet letter()
{
    Sheet s;
    s.widthMm = 215.9;
    s.heightMm = 279.4;
    return s;
}

Sheet card()
{
    Sheet s;
    s.widthMm = 85.6;
    s.heightMm = 54.0;
    return s;
}

void reset()
{
    Locked l;
    l.w.resetLocked();
}

uint16_t scannerVid()
{
    return SAVRIN_USB_VID;
}

uint16_t scannerPid()
{
    return SAVRIN_USB_PID;
}

void setOtherDevices(std::vector<OtherDevice> before, std::vector<OtherDevice> after)
{
    Locked l;
    l.w.devicesBefore = std::move(before);
    l.w.devicesAfter = std::move(after);
}

void plug()
{
    Locked l;
    l.w.plugLocked();
}

void unplug()
{
    Locked l;
    l.w.unplugLocked();
}

bool isPlugged()
{
    Locked l;
    return l.w.plugged;
}

// Zero or less pulls the cable at once; a positive count only arms the threshold. A sheet that
// carries its own unplugAfterBytes replaces this value when it is fed.
void unplugAfterImageBytes(long long bytes)
{
    Locked l;
    if (bytes <= 0)
        l.w.unplugLocked();
    else
        l.w.unplugAfterBytes = bytes;
}

void unplugAtQuery(int n)
{
    Locked l;
    l.w.unplugAtQueryCount = n < 1 ? 1 : n;
}

// The stored code is returned by that libusb call each time until it is changed here or by a
// reset; 0 lets the call succeed again.
void failCall(Call call, int libusbError)
{
    Locked l;
    switch (call) {
    case Call::Init:
        l.w.failInit = libusbError;
        break;
    case Call::GetDeviceList:
        l.w.failDeviceList = libusbError;
        break;
    case Call::Open:
        l.w.failOpen = libusbError;
        break;
    case Call::ClaimInterface:
        l.w.failClaim = libusbError;
        break;
    }
}

void setKernelDriverActive(bool active)
{
    Locked l;
    l.w.kernelDriverActive = active;
    // An attached driver cannot also count as detached. Passing false leaves the flag alone, so a
    // detach done by the host stays visible.
    if (active)
        l.w.kernelDriverDetached = false;
}

bool kernelDriverDetached()
{
    Locked l;
    return l.w.kernelDriverDetached;
}

bool kernelDriverActive()
{
    Locked l;
    return l.w.kernelDriverActive;
}

std::vector<std::vector<uint8_t>> protocolFaults()
{
    Locked l;
    return l.w.protocolFaultList;
}

void setReplyDelay(int ms)
{
    Locked l;
    l.w.replyDelayMs = ms < 0 ? 0 : ms;
}

bool endpointHalted(uint8_t endpoint)
{
    Locked l;
    return l.w.halted.count(endpoint) > 0;
}

bool deviceOpen()
{
    Locked l;
    return l.w.scannerHandle() != nullptr;
}

bool interfaceClaimed()
{
    Locked l;
    for (auto* h : l.w.handles) {
        if (h->dev->isScanner && h->claimed && !l.w.scannerGone(h))
            return true;
    }
    return false;
}

int deviceListsOutstanding()
{
    Locked l;
    return static_cast<int>(l.w.lists.size());
}

int openHandles()
{
    Locked l;
    return static_cast<int>(l.w.handles.size());
}

int libusbLogLevel()
{
    Locked l;
    return l.w.logLevel;
}

int libusbContextLogLevel()
{
    Locked l;
    return l.w.contextLogLevel;
}

int libusbContexts()
{
    Locked l;
    return static_cast<int>(l.w.contexts.size());
}

int libusbInits()
{
    Locked l;
    return l.w.defaultContextInits;
}

std::vector<std::vector<uint8_t>> commands()
{
    Locked l;
    return l.w.transcript;
}

std::vector<std::vector<uint8_t>> commandsExceptQueries()
{
    Locked l;
    std::vector<std::vector<uint8_t>> result;
    for (const auto& c : l.w.transcript) {
        // Drops exactly the three-byte state query 1A 1B 43; a longer command with the same start
        // is kept.
        if (!(c.size() == 3 && c[0] == 0x1A && c[1] == 0x1B && c[2] == 0x43))
            result.push_back(c);
    }
    return result;
}

void clearCommands()
{
    Locked l;
    l.w.transcript.clear();
}

int stateQueries()
{
    Locked l;
    return l.w.queries;
}

DeviceSettings settings()
{
    Locked l;
    return l.w.settings;
}

void injectFault(Fault fault, int skip, int count)
{
    Locked l;
    // Replaces an earlier setting for the same fault rather than adding to it.
    l.w.faults[static_cast<int>(fault)] = {skip < 0 ? 0 : skip, count < 0 ? 0 : count};
}

void loadTray(const std::vector<Sheet>& sheets)
{
    Locked l;
    // Appends to whatever is in the tray. Loading 2 sheets and then 3 leaves 5, but a later refill
    // brings back only the last 3.
    l.w.loadLocked(sheets);
}

void addSheets(int count, const Sheet& proto)
{
    if (count <= 0)
        return;
    Locked l;
    // Loaded as one batch, because a refill repeats the last batch: adding sheets one by one would
    // make it a single sheet.
    l.w.loadLocked(std::vector<Sheet>(static_cast<size_t>(count), proto));
}

int traySheets()
{
    Locked l;
    // Refills happen only when someone looks, so a due one must be carried out before counting.
    l.w.checkRefill();
    return static_cast<int>(l.w.tray.size());
}

int sheetsFed()
{
    Locked l;
    return l.w.fedTotal;
}

int sheetsDelivered()
{
    Locked l;
    return l.w.delivered;
}

void setRefillSeconds(double seconds)
{
    Locked l;
    l.w.refillSeconds = seconds < 0 ? 0 : seconds;
    // If the tray is already empty, the new wait counts from now, not from when it ran out.
    l.w.noteTrayEmpty();
}

void setRate(double megabytesPerSecond)
{
    Locked l;
    l.w.rate = megabytesPerSecond < 0 ? 0 : megabytesPerSecond;
}

void setErrorDuration(int queries)
{
    Locked l;
    l.w.errorDuration = queries < 1 ? 1 : queries;
}

void setLeftoverData(long long bytes)
{
    Locked l;
    if (bytes < 0)
        return;
    // Marked as not being a sheet, which is how leftoverData() recognises it. Even 0 bytes opens a
    // stream, and an open stream makes the scanner ignore a start command.
    l.w.openStream(std::make_shared<const SheetData>(SheetData::pattern(bytes)), true, false);
}

long long leftoverData()
{
    Locked l;
    const World::Stream& s = l.w.stream;
    if (!s.open || s.isSheet)
        return 0;
    // With 1000 bytes set and 300 read, 700 are left.
    return s.data->size() - s.pos;
}

void scriptStateReplies(const std::vector<std::array<uint8_t, 4>>& replies)
{
    Locked l;
    // Queued behind replies scripted earlier, not in place of them.
    l.w.scripted.insert(l.w.scripted.end(), replies.begin(), replies.end());
}

} // namespace scansim
