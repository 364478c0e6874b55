#pragma once

// The kernel's side of the scanner's usbfs device node: every open of the
// node is a client with its claims and its URBs; the URBs of each endpoint
// run one after another on the device model, in a thread per endpoint, as
// the endpoint's queue on a real host controller does.
//
// Locks: `Usbfs::lock` guards the clients and their URBs; the model's own
// lock (World::lock) may be taken while it is held, never the other way
// round. No lock is held while the model waits for data.

#include "simworld.h"

#include <umockdev.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scansim {
namespace usbfs {

struct Urb {
    UMockdevIoctlData* data = nullptr; // the host's struct usbdevfs_urb, as resolved at submission
    unsigned long hostAddress = 0;     // where the host keeps it: its name in discard and reap
    uint8_t endpoint = 0;
    uint8_t type = 0;
    unsigned flags = 0; // USBDEVFS_URB_*
    int length = 0;
    // umockdev's copy of the host's transfer buffer: read from the host at
    // submission, written back to it when the URB is reaped.
    UMockdevIoctlData* buffer = nullptr;
    Clock::time_point submitted;
    // The model handle this URB's transfer runs on. Discarding the URB cuts
    // it (generation 0), which ends a wait of the model at once.
    std::shared_ptr<libusb_device_handle> wire;
    bool started = false;
    bool discarded = false;
    bool done = false;
    int status = 0;
    int actual = 0;
    ~Urb();
};
using UrbPtr = std::shared_ptr<Urb>;

struct Endpoint {
    std::deque<UrbPtr> queue; // submitted and not completed, in order; the front one runs
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    // After a failed or short bulk URB the kernel cancels the rest of the
    // host's transfer: continuation URBs fail until a new transfer begins.
    bool continuationDisabled = false;
};

struct Client {
    UMockdevIoctlClient* client = nullptr;
    std::string node; // the device node the host opened
    libusb_device_handle* model = nullptr; // in World::handles while the node is open
    uint64_t generation = 0;               // the model's power-up the open belongs to
    bool claimed = false;                  // interface 0, by this open
    std::map<uint8_t, std::unique_ptr<Endpoint>> endpoints;
    std::vector<UrbPtr> inFlight; // submitted and not reaped
    std::deque<UrbPtr> completed; // ready to be reaped, in completion order
    bool reapWaiting = false;     // a blocking USBDEVFS_REAPURB waits for the next completion
    UMockdevIoctlData* reapArg = nullptr;
};

class Usbfs
{
public:
    static Usbfs& get();

    std::mutex lock;
    std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients;
    std::vector<std::unique_ptr<Client>> closed; // vanished, waiting for the housekeeper to end them
    uint32_t caps = 0;
    std::vector<unsigned long> requests;
    int submitted = 0, reaped = 0, discarded = 0;
    int endingClients = 0; // taken from `closed`, not yet ended

    // Handlers of umockdev's signals (umockdev's worker thread).
    static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    static void onConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    static void onVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);

    // Ends the clients that vanished: their URBs are killed, their endpoint
    // threads joined, their model handles closed. Called by the housekeeper.
    void endClosedClients();
    void checkConnections();
    // True while a host holds `node` open (or its open is not ended yet).
    bool nodeInUse(const std::string& node);
    std::atomic<bool> closedPending{false};

private:
    Usbfs() = default;
    Client& clientLocked(UMockdevIoctlClient* client); // found or added
    void ioctl(Client& c, UMockdevIoctlClient* client);
    void submit(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discard(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reap(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool block);
    void giveReaped(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void complete(Client& c, const UrbPtr& urb, int status);
    void cancelContinuation(Client& c, Endpoint& ep);
    void runEndpoint(Client* c, Endpoint* ep);
    int transfer(Urb& urb, std::vector<uint8_t>& staging, int offset, int* moved);
    void killUrbsLocked(Client& c); // cuts every running transfer of the client
};

} // namespace usbfs
} // namespace scansim
