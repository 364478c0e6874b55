/*
 * Holds the one shared world and carries out its reset, plugging and unplugging. Reset and
 * unplugging raise the generation, so handles from an earlier one count as gone without being
 * freed. Encoded sheets come in through publish on the producer's thread; it and stopBackground
 * take the world's lock themselves.
 */
#include "simworld.h"

namespace scansim {

World& World::get()
{
    // Never destroyed: libusb calls may still arrive while other objects are torn down at exit.
    static World* world = new World();
    return *world;
}

World::World()
    : _producer(&World::publish)
{
    resetLocked();
}

void World::publish(const std::shared_ptr<SheetJob>& job, std::shared_ptr<const SheetData> data)
{
    World& w = get();
    std::lock_guard<std::mutex> guard(w.lock);
    // A cancelled job gets no data; otherwise a null result is replaced, so done without cancelled
    // means that data is set.
    if (!job->cancelled)
        job->data = data ? std::move(data) : std::make_shared<const SheetData>(SheetData::pattern(0));
    job->done = true;
    w.changed.notify_all();
}

void World::stopBackground()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        cancelJobs();
    }
    // Runs after the lock is released: the join may have to wait for a publish, which takes that
    // lock.
    _producer.stop();
}

void World::resetLocked()
{
    cancelJobs();
    // Handles and lists from before stay valid memory until their owner frees them, but no longer count.
    staleHandles.insert(handles.begin(), handles.end());
    handles.clear();
    lists.clear();
    ++generation;
    plugged = true;
    devicesBefore.clear();
    devicesAfter.clear();
    failInit = failDeviceList = failOpen = failClaim = 0;
    kernelDriverActive = false;
    kernelDriverDetached = false;
    unplugAfterBytes = -1;
    unplugAtQueryCount = 0;
    for (auto& f : faults)
        f = FaultCounter();
    halted.clear();
    protocolFaultList.clear();
    replyDelayMs = 0;
    transcript.clear();
    queries = 0;
    settings = DeviceSettings();
    phase = Phase::Idle;
    scanning = false;
    abortRequested = false;
    pageLimit = 0;
    fedThisScan = 0;
    fedTotal = 0;
    delivered = 0;
    tray.clear();
    lastLoaded.clear();
    refillSeconds = 0;
    trayEmptyTimer = false;
    rate = 0;
    errorDuration = 4;
    errorLeft = 0;
    errorBits = 0;
    errorWithData = false;
    scripted.clear();
    replyPending = false;
    stream = Stream();
    changed.notify_all();
}

void World::cancelJobs()
{
    // The flag only asks the producer to give up; its own shared_ptr keeps the job alive until
    // then.
    for (auto& job : ahead)
        job->cancelled = true;
    ahead.clear();
    if (current)
        current->cancelled = true;
    current.reset();
}

void World::plugLocked()
{
    if (plugged)
        return;
    // The generation stays as unplugLocked raised it, so handles from before the unplugging remain
    // gone.
    plugged = true;
    settings = DeviceSettings(); // a fresh power-up
    changed.notify_all();
}

void World::unplugLocked()
{
    if (!plugged)
        return;
    plugged = false;
    ++generation; // every handle and listed device of this power-up is dead from now on
    cancelJobs();
    phase = Phase::Idle;
    scanning = false;
    abortRequested = false;
    pageLimit = 0;
    fedThisScan = 0;
    errorLeft = 0;
    errorBits = 0;
    errorWithData = false;
    replyPending = false;
    stream = Stream();
    unplugAfterBytes = -1;
    unplugAtQueryCount = 0;
    changed.notify_all();
}

bool World::scannerGone(const libusb_device_handle* h) const
{
    return h->dev->isScanner && (!plugged || h->generation != generation);
}

bool World::knownHandle(libusb_device_handle* h) const
{
    // Only pointer values are compared, so h need not point to live memory.
    return h && (handles.count(h) || staleHandles.count(h));
}

libusb_device_handle* World::scannerHandle() const
{
    for (auto* h : handles) {
        if (h->dev->isScanner && !scannerGone(h))
            return h;
    }
    return nullptr;
}

void World::unrefLocked(libusb_device* dev)
{
    if (dev && --dev->refs == 0)
        delete dev;
}

bool World::takeFault(Fault fault)
{
    // With skip 1 and count 2, the first call returns false, the next two true and later ones
    // false; skip stays untouched while count is 0.
    FaultCounter& f = faults[static_cast<int>(fault)];
    if (f.count <= 0)
        return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    --f.count;
    return true;
}

bool World::waitGone(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, Clock::time_point until)
{
    // False means the time ran out with the device still there. The lock is released during the
    // wait, so callers must recheck other state afterwards.
    return changed.wait_until(guard, until, [&] { return scannerGone(h); });
}

} // namespace scansim
