// The usbfs ioctls of the scanner's device node, answered as the Linux
// kernel answers them, with the bytes coming from the device model.
//
// The model's endpoint functions are blocking transfers with a time-out, as
// the host sees them; on usbfs the host's time-out is the host's own
// business (libusb discards the URB when its timer fires). A URB is
// therefore run on the model with the library's transfer time-out counted
// from its submission, a little shorter than the host's, so that what the
// model does when a time-out runs out (a lost reply, the rest of a sheet
// dropped, the bytes moved so far) has happened when the host gives up. A
// URB the model timed out stays pending, with what it holds, until the host
// discards it; a host that waits longer gets a new attempt.

#include "usbfsdevice.h"

#include "usbfsbed.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scansim {
namespace usbfs {

namespace {

constexpr int kPatienceMs = 1990;  // the library's 2000 ms transfer time-out, less the host's reaction
constexpr int kRetryAfterMs = 200; // a URB still pending this long after the model timed out is tried again
// A discard of a running URB this close to the end of the model's patience
// is the host's time-out of a transfer as long as the library's; an earlier
// one (a host with a shorter time-out) cuts the URB at once.
constexpr int kHostTimeOutWindowMs = 500;
constexpr unsigned kInterface = 0;
constexpr uint8_t kEndpoints[] = {0x01, 0x81, 0x82, 0x83, 0x84};

unsigned long hostPointer(UMockdevIoctlData* arg)
{
    // The argument of the URB ioctls is the host's pointer itself.
    unsigned long value = 0;
    std::memcpy(&value, arg->data, std::min<size_t>(sizeof(value), static_cast<size_t>(arg->data_len)));
    return value;
}

// errno of a usbfs ioctl for a libusb error the model reports for a call.
int errnoFor(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_ERROR_NOT_FOUND:
        return ENOENT;
    case LIBUSB_ERROR_BUSY:
        return EBUSY;
    case LIBUSB_ERROR_NO_DEVICE:
        return ENODEV;
    case LIBUSB_ERROR_ACCESS:
        return EACCES;
    case LIBUSB_ERROR_INVALID_PARAM:
        return EINVAL;
    default:
        return EIO;
    }
}

bool gone(const World& w, const Client& c)
{
    return !w.plugged || w.generation != c.generation;
}

} // namespace

Urb::~Urb()
{
    if (buffer)
        g_object_unref(buffer);
    if (data)
        g_object_unref(data);
}

Usbfs& Usbfs::get()
{
    // Never destroyed: umockdev's worker thread may still call in at exit.
    static Usbfs* usbfs = new Usbfs();
    return *usbfs;
}

Client& Usbfs::clientLocked(UMockdevIoctlClient* client)
{
    std::unique_ptr<Client>& c = clients[client];
    if (c)
        return *c;
    c = std::make_unique<Client>();
    c->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    if (const gchar* node = umockdev_ioctl_client_get_devnode(client))
        c->node = node;
    World& w = World::get();
    std::lock_guard<std::mutex> wg(w.lock);
    // The open is a host handle on the scanner, as libusb_open is to the in-process simulator.
    auto* dev = new libusb_device;
    dev->isScanner = true;
    dev->vid = SAVRIN_USB_VID;
    dev->pid = SAVRIN_USB_PID;
    dev->generation = w.plugged ? w.generation : 0;
    auto* h = new libusb_device_handle;
    h->dev = dev;
    h->generation = dev->generation;
    w.handles.insert(h);
    c->model = h;
    c->generation = dev->generation;
    return *c;
}

void Usbfs::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer)
{
    Usbfs& u = get();
    std::lock_guard<std::mutex> g(u.lock);
    u.clientLocked(client);
}

void Usbfs::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer)
{
    Usbfs& u = get();
    std::lock_guard<std::mutex> g(u.lock);
    auto it = u.clients.find(client);
    if (it == u.clients.end())
        return;
    std::unique_ptr<Client> c = std::move(it->second);
    u.clients.erase(it);
    // Closing the node kills its URBs.
    u.killUrbsLocked(*c);
    u.closed.push_back(std::move(c));
    u.closedPending = true;
    World& w = World::get();
    std::lock_guard<std::mutex> wg(w.lock);
    w.changed.notify_all(); // wakes the housekeeper
}

void Usbfs::checkConnections()
{
    // umockdev does not always tell when the host closes the node; its
    // clients say whether they are still connected.
    std::vector<UMockdevIoctlClient*> gone;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& c : clients) {
            if (!umockdev_ioctl_client_get_connected(c.first))
                gone.push_back(c.first);
        }
    }
    for (UMockdevIoctlClient* client : gone)
        onVanished(nullptr, client, nullptr);
}

bool Usbfs::nodeInUse(const std::string& node)
{
    std::lock_guard<std::mutex> g(lock);
    for (auto& c : clients) {
        if (c.second->node == node)
            return true;
    }
    for (auto& c : closed) {
        if (c->node == node)
            return true;
    }
    return false;
}

void Usbfs::killUrbsLocked(Client& c)
{
    World& w = World::get();
    std::lock_guard<std::mutex> wg(w.lock);
    for (auto& ep : c.endpoints) {
        for (auto& urb : ep.second->queue)
            urb->wire->generation = 0;
        ep.second->stop = true;
        ep.second->wake.notify_all();
    }
    w.changed.notify_all();
}

void Usbfs::endClosedClients()
{
    std::vector<std::unique_ptr<Client>> ending;
    {
        std::lock_guard<std::mutex> g(lock);
        ending.swap(closed);
        closedPending = false;
        endingClients += static_cast<int>(ending.size());
    }
    for (auto& c : ending) {
        for (auto& ep : c->endpoints) {
            if (ep.second->thread.joinable())
                ep.second->thread.join();
        }
        World& w = World::get();
        std::unique_lock<std::mutex> wg(w.lock);
        libusb_device_handle* h = c->model;
        // The host has let go of the device, as after libusb_close.
        w.closeScannerHandleLocked(wg, h);
        w.handles.erase(h);
        w.staleHandles.erase(h);
        w.unrefLocked(h->dev);
        delete h;
        w.changed.notify_all();
        wg.unlock();
        for (auto& ep : c->endpoints)
            ep.second->queue.clear();
        c->inFlight.clear();
        c->completed.clear();
        if (c->reapArg)
            g_object_unref(c->reapArg);
        g_object_unref(c->client);
        std::lock_guard<std::mutex> g(lock);
        --endingClients;
    }
}

gboolean Usbfs::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer)
{
    Usbfs& u = get();
    std::lock_guard<std::mutex> g(u.lock);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request != USBDEVFS_REAPURBNDELAY) // the host polls with it all the time
        u.requests.push_back(request);
    u.ioctl(u.clientLocked(client), client);
    return TRUE;
}

void Usbfs::ioctl(Client& c, UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    World& w = World::get();
    auto fail = [&](int err) { umockdev_ioctl_client_complete(client, -1, err); };
    auto ok = [&](long result = 0) { umockdev_ioctl_client_complete(client, result, 0); };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        if (!d)
            return fail(EFAULT);
        std::memcpy(d->data, &caps, sizeof(uint32_t));
        ok();
        g_object_unref(d);
        return;
    }
    case USBDEVFS_SUBMITURB:
        return submit(c, client, arg);
    case USBDEVFS_DISCARDURB:
        return discard(c, client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return reap(c, client, arg, request == USBDEVFS_REAPURB);
    default:
        break;
    }

    std::lock_guard<std::mutex> wg(w.lock);
    const bool isGone = gone(w, c);
    switch (request) {
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        if (!d)
            return fail(EFAULT);
        unsigned int ifno = 0;
        std::memcpy(&ifno, d->data, sizeof(ifno));
        g_object_unref(d);
        if (isGone)
            return fail(ENODEV);
        if (request == USBDEVFS_RELEASEINTERFACE) {
            if (ifno != kInterface || !c.claimed)
                return fail(EINVAL);
            c.claimed = false;
            c.model->claimed = false;
            return ok();
        }
        if (ifno != kInterface)
            return fail(ENOENT);
        if (w.failClaim != 0)
            return fail(errnoFor(w.failClaim));
        if (c.claimed)
            return ok();
        if (w.kernelDriverActive)
            return fail(EBUSY);
        for (auto& other : clients) {
            if (other.second.get() != &c && other.second->claimed && !gone(w, *other.second))
                return fail(EBUSY);
        }
        c.claimed = true;
        c.model->claimed = true;
        return ok();
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        if (!d)
            return fail(EFAULT);
        auto* gd = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        int err = 0;
        if (isGone)
            err = ENODEV;
        else if (gd->interface != kInterface)
            err = ENODATA;
        else if (c.claimed || std::any_of(clients.begin(), clients.end(), [&](auto& o) { return o.second->claimed; }))
            std::strncpy(gd->driver, "usbfs", sizeof(gd->driver) - 1);
        else if (w.kernelDriverActive)
            std::strncpy(gd->driver, "scanner", sizeof(gd->driver) - 1);
        else
            err = ENODATA;
        if (err)
            fail(err);
        else
            ok();
        g_object_unref(d);
        return;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        if (!d)
            return fail(EFAULT);
        usbdevfs_ioctl cmd;
        std::memcpy(&cmd, d->data, sizeof(cmd));
        g_object_unref(d);
        if (isGone)
            return fail(ENODEV);
        if (cmd.ifno != static_cast<int>(kInterface))
            return fail(EINVAL);
        if (cmd.ioctl_code == USBDEVFS_DISCONNECT) {
            if (!w.kernelDriverActive)
                return fail(ENODATA);
            w.kernelDriverActive = false;
            w.kernelDriverDetached = true;
            return ok();
        }
        if (cmd.ioctl_code == USBDEVFS_CONNECT) {
            // Binds the interface's driver again, unless usbfs holds it.
            if (std::any_of(clients.begin(), clients.end(), [&](auto& o) { return o.second->claimed; }))
                return fail(EBUSY);
            if (w.kernelDriverActive || !w.kernelDriverDetached)
                return fail(w.kernelDriverActive ? EBUSY : ENODATA);
            w.kernelDriverActive = true;
            w.kernelDriverDetached = false;
            return ok(1); // the kernel's device_attach: 1 = a driver was bound
        }
        return fail(ENOTTY);
    }
    case USBDEVFS_GET_SPEED:
        if (isGone)
            return fail(ENODEV);
        return ok(3); // USB_SPEED_HIGH
    case USBDEVFS_CLEAR_HALT: {
        // The kernel sends CLEAR_FEATURE(ENDPOINT_HALT) to the device.
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        if (!d)
            return fail(EFAULT);
        unsigned int endpoint = 0;
        std::memcpy(&endpoint, d->data, sizeof(endpoint));
        g_object_unref(d);
        if (isGone)
            return fail(ENODEV);
        const int rc = w.clearHalt(c.model, static_cast<uint8_t>(endpoint));
        return rc == 0 ? ok() : fail(errnoFor(rc));
    }
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
        return isGone ? fail(ENODEV) : ok();
    default:
        break;
    }
    // USBDEVFS_CONNINFO_EX(len): the length is part of the request.
    if (_IOC_TYPE(request) == 'U' && _IOC_NR(request) == 32 && _IOC_DIR(request) == _IOC_READ) {
        const size_t len = _IOC_SIZE(request);
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, len, nullptr);
        if (!d)
            return fail(EFAULT);
        usbdevfs_conninfo_ex info{};
        info.size = sizeof(info);
        info.busnum = static_cast<uint32_t>(busNumber());
        info.devnum = static_cast<uint32_t>(deviceNumber());
        info.speed = 3; // USB_SPEED_HIGH
        info.num_ports = 1;
        info.ports[0] = 1;
        std::memcpy(d->data, &info, std::min(len, sizeof(info)));
        if (isGone)
            fail(ENODEV);
        else
            ok();
        g_object_unref(d);
        return;
    }
    fail(ENOTTY);
}

void Usbfs::submit(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!d) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto urb = std::make_shared<Urb>();
    urb->data = d;
    const auto* u = reinterpret_cast<const usbdevfs_urb*>(d->data);
    urb->hostAddress = d->client_addr;
    urb->endpoint = u->endpoint;
    urb->type = u->type;
    urb->flags = u->flags;
    urb->length = u->buffer_length;
    urb->submitted = Clock::now();
    if (u->buffer_length > 0 && u->buffer) {
        urb->buffer = umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<gsize>(u->buffer_length), nullptr);
        if (!urb->buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }

    int err = 0;
    bool control = false;
    {
        World& w = World::get();
        std::lock_guard<std::mutex> wg(w.lock);
        if (gone(w, c))
            err = ENODEV;
        else if (u->buffer_length < 0 || (u->buffer_length > 0 && !urb->buffer))
            err = EINVAL;
        else if (u->type == USBDEVFS_URB_TYPE_CONTROL)
            control = true; // the scanner answers no control request: the endpoint stalls
        else if (u->type != USBDEVFS_URB_TYPE_BULK && u->type != USBDEVFS_URB_TYPE_INTERRUPT)
            err = EINVAL;
        else if (std::find(std::begin(kEndpoints), std::end(kEndpoints), u->endpoint) == std::end(kEndpoints))
            err = ENOENT;
        else if ((u->endpoint == 0x81) != (u->type == USBDEVFS_URB_TYPE_INTERRUPT))
            err = EINVAL;
        else if (!c.claimed) {
            // A transfer on an interface that nobody holds claims it for this open.
            bool busy = w.kernelDriverActive;
            for (auto& other : clients)
                busy |= other.second.get() != &c && other.second->claimed;
            if (busy)
                err = EBUSY;
            else
                c.claimed = c.model->claimed = true;
        }
        if (!err) {
            urb->wire = std::make_shared<libusb_device_handle>();
            urb->wire->dev = c.model->dev;
            urb->wire->generation = c.generation;
        }
    }
    if (err) {
        umockdev_ioctl_client_complete(client, -1, err);
        return;
    }
    if (control) {
        ++submitted;
        c.inFlight.push_back(urb);
        complete(c, urb, -EPIPE);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    std::unique_ptr<Endpoint>& ep = c.endpoints[urb->endpoint];
    if (!ep) {
        ep = std::make_unique<Endpoint>();
        ep->thread = std::thread(&Usbfs::runEndpoint, this, &c, ep.get());
    }
    if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        if (!(urb->flags & USBDEVFS_URB_BULK_CONTINUATION)) {
            ep->continuationDisabled = false;
        } else if (ep->continuationDisabled) {
            umockdev_ioctl_client_complete(client, -1, EREMOTEIO);
            return;
        }
    }
    ++submitted;
    c.inFlight.push_back(urb);
    ep->queue.push_back(urb);
    ep->wake.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Usbfs::discard(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    const unsigned long address = hostPointer(arg);
    auto it =
        std::find_if(c.inFlight.begin(), c.inFlight.end(), [&](const UrbPtr& u) { return u->hostAddress == address; });
    if (it == c.inFlight.end() || (*it)->done) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UrbPtr urb = *it;
    urb->discarded = true;
    ++discarded;
    Endpoint* ep = c.endpoints.count(urb->endpoint) ? c.endpoints[urb->endpoint].get() : nullptr;
    if (!urb->started) {
        if (ep)
            ep->queue.erase(std::remove(ep->queue.begin(), ep->queue.end(), urb), ep->queue.end());
        complete(c, urb, -ENOENT);
    } else if (Clock::now() + std::chrono::milliseconds(kHostTimeOutWindowMs) >=
               urb->submitted + std::chrono::milliseconds(kPatienceMs)) {
        // The host's time-out of a transfer as long as the library's. The
        // model's own time-out, which ends just before it, decides what the
        // URB holds (the part of a read that got through, a sheet's rest
        // dropped): on a busy machine this discard can come first, since
        // the model counts from when it saw the URB, after the host did.
        // The endpoint thread completes the URB once the model returns.
        if (ep)
            ep->wake.notify_all();
    } else {
        // Running on the model: cut its wire; the endpoint thread completes it.
        World& w = World::get();
        std::lock_guard<std::mutex> wg(w.lock);
        urb->wire->generation = 0;
        w.changed.notify_all();
        if (ep)
            ep->wake.notify_all();
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Usbfs::reap(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool block)
{
    if (!c.completed.empty()) {
        giveReaped(c, client, arg);
        return;
    }
    bool isGone;
    {
        World& w = World::get();
        std::lock_guard<std::mutex> wg(w.lock);
        isGone = gone(w, c);
    }
    if (isGone && c.inFlight.empty()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
    } else if (!block) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
    } else {
        // Answered by the next completion.
        c.reapWaiting = true;
        c.reapArg = static_cast<UMockdevIoctlData*>(g_object_ref(arg));
    }
}

void Usbfs::giveReaped(Client& c, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    UrbPtr urb = c.completed.front();
    c.completed.pop_front();
    c.inFlight.erase(std::remove(c.inFlight.begin(), c.inFlight.end(), urb), c.inFlight.end());
    ++reaped;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (!slot) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
}

void Usbfs::complete(Client& c, const UrbPtr& urb, int status)
{
    urb->done = true;
    urb->status = status;
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb->data->data);
    u->status = status;
    u->actual_length = urb->actual;
    u->error_count = 0;
    c.completed.push_back(urb);
    if (c.reapWaiting) {
        c.reapWaiting = false;
        UMockdevIoctlData* arg = c.reapArg;
        c.reapArg = nullptr;
        giveReaped(c, c.client, arg);
        g_object_unref(arg);
    }
}

// Runs one transfer attempt of `urb` on the model; IN data lands in `staging`.
int Usbfs::transfer(Urb& urb, std::vector<uint8_t>& staging, int offset, int* moved)
{
    World& w = World::get();
    std::unique_lock<std::mutex> wg(w.lock);
    *moved = 0;
    if (w.scannerGone(urb.wire.get()))
        return LIBUSB_ERROR_NO_DEVICE; // unplugged, or discarded before it began
    const auto deadline =
        std::max(urb.submitted + std::chrono::milliseconds(kPatienceMs), Clock::now() + std::chrono::milliseconds(1));
    const unsigned timeout = static_cast<unsigned>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    const int length = urb.length - offset;
    switch (urb.endpoint) {
    case 0x01:
        return w.writeCommand(wg, urb.wire.get(), staging.data(), length, moved, timeout);
    case 0x83:
        return w.readState(wg, urb.wire.get(), staging.data(), length, moved, timeout);
    case 0x84:
        return w.readImage(wg, urb.wire.get(), staging.data(), length, moved, timeout);
    default:
        // Command answers and key reports are never sent: the URB waits.
        return w.waitGone(wg, urb.wire.get(), Clock::now() + std::chrono::milliseconds(timeout))
                   ? LIBUSB_ERROR_NO_DEVICE
                   : LIBUSB_ERROR_TIMEOUT;
    }
}

void Usbfs::runEndpoint(Client* c, Endpoint* ep)
{
    std::unique_lock<std::mutex> g(lock);
    std::vector<uint8_t> staging;
    while (true) {
        ep->wake.wait(g, [&] { return ep->stop || !ep->queue.empty(); });
        if (ep->stop)
            break;
        UrbPtr urb = ep->queue.front();
        urb->started = true;
        const bool out = !(urb->endpoint & 0x80);
        int status = 0;
        bool finished = false;
        while (!finished) {
            const int offset = urb->actual;
            staging.resize(static_cast<size_t>(urb->length - offset) + 1);
            if (out && urb->length > offset)
                std::memcpy(staging.data(), urb->buffer->data + offset, static_cast<size_t>(urb->length - offset));
            g.unlock();
            int moved = 0;
            const int result = transfer(*urb, staging, offset, &moved);
            g.lock();
            if (ep->stop)
                break; // the node was closed: its URBs are gone
            moved = std::max(0, std::min(moved, urb->length - offset));
            if (!out && moved > 0)
                std::memcpy(urb->buffer->data + offset, staging.data(), static_cast<size_t>(moved));
            urb->actual += moved;
            switch (result) {
            case LIBUSB_SUCCESS:
                status = 0;
                finished = true;
                break;
            case LIBUSB_ERROR_TIMEOUT:
                // Nothing more comes for this URB: it waits for the host to discard it.
                if (!ep->wake.wait_for(g, std::chrono::milliseconds(kRetryAfterMs),
                                       [&] { return ep->stop || urb->discarded; })) {
                    urb->submitted = Clock::now();
                    continue;
                }
                status = -ENOENT;
                finished = true;
                break;
            case LIBUSB_ERROR_NO_DEVICE:
                status = urb->discarded ? -ENOENT : -ENODEV;
                finished = true;
                break;
            case LIBUSB_ERROR_OVERFLOW:
                status = -EOVERFLOW;
                finished = true;
                break;
            case LIBUSB_ERROR_PIPE:
                status = -EPIPE;
                finished = true;
                break;
            default:
                status = -EPROTO; // a failed transaction on the wire
                finished = true;
                break;
            }
            if (urb->discarded && finished)
                status = status == 0 ? 0 : -ENOENT;
        }
        if (ep->stop)
            break;
        // A short packet ends the transfer; the host may ask to hear of it as an error.
        if (!out && status == 0 && urb->actual < urb->length && (urb->flags & USBDEVFS_URB_SHORT_NOT_OK))
            status = -EREMOTEIO;
        ep->queue.erase(std::remove(ep->queue.begin(), ep->queue.end(), urb), ep->queue.end());
        complete(*c, urb, status);
        if (urb->type == USBDEVFS_URB_TYPE_BULK && status < 0 && status != -ENOENT && status != -ECONNRESET)
            cancelContinuation(*c, *ep);
    }
}

void Usbfs::cancelContinuation(Client& c, Endpoint& ep)
{
    ep.continuationDisabled = true;
    while (!ep.queue.empty() && (ep.queue.front()->flags & USBDEVFS_URB_BULK_CONTINUATION)) {
        UrbPtr next = ep.queue.front();
        ep.queue.pop_front();
        complete(c, next, -ECONNRESET);
    }
}

} // namespace usbfs
} // namespace scansim
