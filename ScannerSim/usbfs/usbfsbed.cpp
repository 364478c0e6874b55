// The umockdev test bed that shows the scanner to the real libusb: the USB
// device in sysfs and udev with its descriptors, its usbfs node answered by
// the ioctl handler of usbfsdevice.cpp, and a housekeeper thread that keeps
// the bus in step with the model (unplug removes the device, plug adds it
// with the next device number) and ends the opens that the host closed.

#include "usbfsbed.h"

#include "usbfsdevice.h"

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "testtime.h"

namespace scansim {
namespace usbfs {

namespace {

constexpr int kBus = 1;

struct Bed {
    std::mutex lock; // guards what follows; taken after World::lock or Usbfs::lock, never before
    std::condition_variable synced;
    UMockdevTestbed* testbed = nullptr;
    std::vector<UMockdevIoctlBase*> handlers; // one per device node that ever existed
    std::thread housekeeper;
    bool stopping = false;
    bool present = false;
    uint64_t generation = 0; // the model's power-up shown on the bus
    int devnum = 1;          // the root hub has 1
    std::string syspath;
    std::string devnode;
    // The model's other devices on the bus, as shown.
    std::vector<OtherDevice> others;
    std::vector<std::string> otherPaths;
    // The ioctl handler attached to each scanner device node name. A name
    // comes back after the device numbers wrap around; umockdev takes one
    // handler per name, so the old one is detached first.
    std::map<std::string, UMockdevIoctlBase*> nodeHandlers;
};

bool sameDevices(const std::vector<OtherDevice>& a, const std::vector<OtherDevice>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const OtherDevice& x, const OtherDevice& y) {
        return x.vid == y.vid && x.pid == y.pid && x.descriptorFails == y.descriptorFails;
    });
}

Bed& bed()
{
    static Bed* b = new Bed();
    return *b;
}

// An endpoint descriptor with the model's packet size.
void addEndpoint(std::vector<uint8_t>& d, uint8_t address, uint8_t attributes, uint8_t interval)
{
    const int size = World::maxPacketSize(address);
    d.insert(d.end(), {0x07, 0x05, address, attributes, uint8_t(size), uint8_t(size >> 8), interval});
}

std::vector<uint8_t> descriptors()
{
    const uint16_t vid = SAVRIN_USB_VID;
    const uint16_t pid = SAVRIN_USB_PID;
    // clang-format off
    std::vector<uint8_t> d = {
        // device: USB 2.0, vendor-specific class, control endpoint of 64 bytes, one configuration
        0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid),
        uint8_t(pid >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
        // configuration 1, one interface, self-powered; total length patched below
        0x09, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32,
        // interface 0, five endpoints, vendor-specific
        0x09, 0x04, 0x00, 0x00, 0x05, 0xFF, 0x00, 0x00, 0x00,
    };
    // clang-format on
    // bulk OUT 0x01 (commands), bulk IN 0x82 (command answers), 0x83 (state), 0x84 (image data)
    for (uint8_t address : {0x01, 0x82, 0x83, 0x84})
        addEndpoint(d, address, 0x02, 0x00);
    addEndpoint(d, 0x81, 0x03, 0x04); // interrupt IN (keys), every 1 ms at high speed
    const size_t total = d.size() - 18;
    d[18 + 2] = uint8_t(total);
    d[18 + 3] = uint8_t(total >> 8);
    return d;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

// The device as umockdev-record would describe it.
std::string description(int devnum, std::string& devnode)
{
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", kBus, devnum);
    devnode = std::string("/dev/") + node;
    char ids[64];
    std::snprintf(ids, sizeof ids, "%04x/%04x/100", unsigned(SAVRIN_USB_VID), unsigned(SAVRIN_USB_PID));
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", unsigned(SAVRIN_USB_VID));
    std::snprintf(pid, sizeof pid, "%04x", unsigned(SAVRIN_USB_PID));
    std::string s;
    s += "P: /devices/usb1/1-1\n";
    s += std::string("N: ") + node + "\n";
    s += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    s += "E: DEVNAME=" + devnode + "\n";
    s += "E: BUSNUM=" + std::string(node + 8, 3) + "\n";
    s += "E: DEVNUM=" + std::string(node + 12, 3) + "\n";
    s += std::string("E: PRODUCT=") + ids + "\nE: TYPE=255/0/0\n";
    s += "A: busnum=" + std::to_string(kBus) + "\\n\n";
    s += "A: devnum=" + std::to_string(devnum) + "\\n\n";
    s += "A: speed=480\\n\n";
    s += std::string("A: idVendor=") + vid + "\\n\n";
    s += std::string("A: idProduct=") + pid + "\\n\n";
    s += "A: bDeviceClass=ff\\n\nA: bNumConfigurations=1\\n\nA: bConfigurationValue=1\\n\nA: bMaxPacketSize0=64\\n\n";
    s += "A: version= 2.00\\n\nA: maxchild=0\\n\n";
    s += "H: descriptors=" + hex(descriptors()) + "\n";
    return s;
}

// Another device on the bus: a device descriptor and an empty configuration,
// or, for a device whose descriptors cannot be read, 8 bytes of one.
std::string otherDescription(int index, const OtherDevice& d, std::string& syspath)
{
    const int devnum = 100 + index;
    char text[512];
    // clang-format off
    std::vector<uint8_t> desc = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, uint8_t(d.vid), uint8_t(d.vid >> 8),
                                 uint8_t(d.pid), uint8_t(d.pid >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                 0x09, 0x02, 0x09, 0x00, 0x00, 0x01, 0x00, 0x80, 0x32};
    // clang-format on
    if (d.descriptorFails)
        desc.resize(8);
    std::snprintf(text, sizeof text,
                  "P: /devices/usb1/1-%d\nN: bus/usb/%03d/%03d\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                  "E: DEVNAME=/dev/bus/usb/%03d/%03d\nE: BUSNUM=%03d\nE: DEVNUM=%03d\n"
                  "A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n",
                  index + 2, kBus, devnum, kBus, devnum, kBus, devnum, kBus, devnum);
    syspath = "/sys/devices/usb1/1-" + std::to_string(index + 2);
    return std::string(text) + "H: descriptors=" + hex(desc) + "\n";
}

// What the bed shows (b.present, b.generation, b.others) changes only once
// every uevent of the change has been sent: a test that saw the bus in step
// may close its libusb context, and with it the udev monitor that umockdev's
// uevent sender writes to (a monitor closed while a uevent is being sent to
// it aborts the sender).
void syncOthers(const std::vector<OtherDevice>& wanted)
{
    Bed& b = bed();
    std::unique_lock<std::mutex> g(b.lock);
    if (sameDevices(b.others, wanted))
        return;
    std::vector<std::string> old;
    old.swap(b.otherPaths);
    g.unlock();
    for (const std::string& path : old) {
        umockdev_testbed_uevent(b.testbed, path.c_str(), "remove");
        umockdev_testbed_remove_device(b.testbed, path.c_str());
    }
    std::vector<std::string> paths;
    for (size_t i = 0; i < wanted.size(); ++i) {
        std::string path;
        const std::string text = otherDescription(static_cast<int>(i), wanted[i], path);
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(b.testbed, text.c_str(), &error)) {
            std::fprintf(stderr, "usbfs test bed: cannot add a device: %s\n", error->message);
            g_error_free(error);
            continue;
        }
        paths.push_back(path);
    }
    g.lock();
    b.otherPaths = paths;
    b.others = wanted; // shown from now on
    b.synced.notify_all();
}

// Brings the test bed in step with the model. Runs on the housekeeper.
void sync(bool wantPresent, uint64_t generation)
{
    Bed& b = bed();
    std::unique_lock<std::mutex> g(b.lock);
    if (b.present && (!wantPresent || generation != b.generation)) {
        const std::string path = b.syspath;
        b.devnode.clear();
        g.unlock();
        umockdev_testbed_uevent(b.testbed, path.c_str(), "remove");
        umockdev_testbed_remove_device(b.testbed, path.c_str());
        g.lock();
        b.present = false;
    }
    if (wantPresent && !b.present) {
        // The next address (100 and up are the other devices'); one whose
        // node a host still holds open, from 98 replugs ago, is skipped.
        // Usbfs::lock comes before Bed::lock: the node's opens are asked
        // for without it.
        int devnum = b.devnum;
        g.unlock();
        std::string node;
        std::string text;
        for (int tries = 0; tries < 98; ++tries) {
            devnum = devnum >= 99 ? 2 : devnum + 1;
            text = description(devnum, node);
            if (!Usbfs::get().nodeInUse(node))
                break;
        }
        g.lock();
        b.devnum = devnum;
        UMockdevIoctlBase* previous = nullptr;
        auto known = b.nodeHandlers.find(node);
        if (known != b.nodeHandlers.end())
            previous = known->second;
        g.unlock();
        GError* error = nullptr;
        if (previous && !umockdev_testbed_detach_ioctl(b.testbed, node.c_str(), &error)) {
            std::fprintf(stderr, "usbfs test bed: cannot detach from %s: %s\n", node.c_str(), error->message);
            g_clear_error(&error);
        }
        if (!umockdev_testbed_add_from_string(b.testbed, text.c_str(), &error)) {
            std::fprintf(stderr, "usbfs test bed: cannot add the scanner: %s\n", error->message);
            g_error_free(error);
            return;
        }
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&Usbfs::onIoctl), nullptr);
        g_signal_connect(handler, "client-connected", G_CALLBACK(&Usbfs::onConnected), nullptr);
        g_signal_connect(handler, "client-vanished", G_CALLBACK(&Usbfs::onVanished), nullptr);
        if (!umockdev_testbed_attach_ioctl(b.testbed, node.c_str(), handler, &error)) {
            std::fprintf(stderr, "usbfs test bed: cannot attach to %s: %s\n", node.c_str(), error->message);
            g_error_free(error);
        }
        g.lock();
        b.handlers.push_back(handler);
        b.nodeHandlers[node] = handler;
        b.syspath = "/sys/devices/usb1/1-1";
        b.devnode = node;
        b.present = true;
        b.generation = generation;
    }
    b.synced.notify_all();
}

void housekeep()
{
    Bed& b = bed();
    World& w = World::get();
    Usbfs& u = Usbfs::get();
    while (true) {
        bool wantPresent;
        uint64_t generation;
        bool present;
        uint64_t shown;
        std::vector<OtherDevice> others;
        {
            std::lock_guard<std::mutex> g(b.lock);
            if (b.stopping)
                break;
            present = b.present;
            shown = b.generation;
        }
        {
            std::unique_lock<std::mutex> wg(w.lock);
            w.changed.wait_for(wg, std::chrono::milliseconds(20), [&] {
                return u.closedPending.load() || w.plugged != present || (w.plugged && w.generation != shown);
            });
            wantPresent = w.plugged;
            generation = w.generation;
            others = w.devicesBefore;
            others.insert(others.end(), w.devicesAfter.begin(), w.devicesAfter.end());
        }
        u.checkConnections();
        if (u.closedPending)
            u.endClosedClients();
        sync(wantPresent, generation);
        syncOthers(others);
    }
}

} // namespace

bool inMockEnvironment()
{
    std::lock_guard<std::mutex> g(bed().lock);
    return bed().testbed && umockdev_in_mock_environment();
}

bool start(std::string* error)
{
    Bed& b = bed();
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (b.testbed)
            return true;
        // umockdev only tells whether its preload library answers once a test bed exists.
        b.testbed = umockdev_testbed_new();
        if (!umockdev_in_mock_environment()) {
            g_object_unref(b.testbed);
            b.testbed = nullptr;
            if (error)
                *error = "umockdev's preload library is not loaded (run under umockdev-wrapper)";
            return false;
        }
        b.stopping = false;
    }
    {
        Usbfs& u = Usbfs::get();
        std::lock_guard<std::mutex> g(u.lock);
        u.caps = defaultCapabilities();
    }
    b.housekeeper = std::thread(housekeep);
    if (!waitForBus()) {
        if (error)
            *error = "the scanner did not appear in the test bed";
        return false;
    }
    return true;
}

void stop()
{
    Bed& b = bed();
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (!b.testbed)
            return;
        b.stopping = true;
    }
    {
        World& w = World::get();
        std::lock_guard<std::mutex> wg(w.lock);
        w.changed.notify_all();
    }
    b.housekeeper.join();
    Usbfs::get().endClosedClients();
    std::lock_guard<std::mutex> g(b.lock);
    if (b.present)
        umockdev_testbed_remove_device(b.testbed, b.syspath.c_str());
    for (const std::string& path : b.otherPaths)
        umockdev_testbed_remove_device(b.testbed, path.c_str());
    b.otherPaths.clear();
    b.others.clear();
    b.nodeHandlers.clear();
    b.present = false;
    b.devnode.clear();
    g_object_unref(b.testbed);
    b.testbed = nullptr;
    for (UMockdevIoctlBase* h : b.handlers)
        g_object_unref(h);
    b.handlers.clear();
}

bool waitForBus(int baseMs)
{
    Bed& b = bed();
    World& w = World::get();
    const auto deadline = Clock::now() + testtime::ceiling(baseMs);
    while (Clock::now() < deadline) {
        bool plugged;
        uint64_t generation;
        std::vector<OtherDevice> others;
        {
            std::lock_guard<std::mutex> wg(w.lock);
            plugged = w.plugged;
            generation = w.generation;
            others = w.devicesBefore;
            others.insert(others.end(), w.devicesAfter.begin(), w.devicesAfter.end());
            w.changed.notify_all(); // the housekeeper looks again
        }
        std::unique_lock<std::mutex> g(b.lock);
        if (b.present == plugged && (!plugged || b.generation == generation) && sameDevices(b.others, others))
            return true;
        b.synced.wait_for(g, std::chrono::milliseconds(10));
    }
    return false;
}

std::string devnode()
{
    std::lock_guard<std::mutex> g(bed().lock);
    return bed().devnode;
}

std::string syspath()
{
    std::lock_guard<std::mutex> g(bed().lock);
    return bed().syspath;
}

int busNumber()
{
    return kBus;
}

int deviceNumber()
{
    std::lock_guard<std::mutex> g(bed().lock);
    return bed().devnum;
}

uint32_t defaultCapabilities()
{
    return USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
           USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
}

void setCapabilities(uint32_t caps)
{
    Usbfs& u = Usbfs::get();
    std::lock_guard<std::mutex> g(u.lock);
    u.caps = caps;
}

std::vector<unsigned long> ioctls()
{
    Usbfs& u = Usbfs::get();
    std::lock_guard<std::mutex> g(u.lock);
    return u.requests;
}

void clearIoctls()
{
    Usbfs& u = Usbfs::get();
    std::lock_guard<std::mutex> g(u.lock);
    u.requests.clear();
    u.submitted = u.reaped = u.discarded = 0;
}

int ioctlCount(unsigned long request)
{
    Usbfs& u = Usbfs::get();
    std::lock_guard<std::mutex> g(u.lock);
    return static_cast<int>(std::count(u.requests.begin(), u.requests.end(), request));
}

UrbCounts urbCounts()
{
    Usbfs& u = Usbfs::get();
    std::lock_guard<std::mutex> g(u.lock);
    UrbCounts n;
    n.submitted = u.submitted;
    n.reaped = u.reaped;
    n.discarded = u.discarded;
    for (auto& c : u.clients)
        n.inFlight += static_cast<int>(c.second->inFlight.size());
    return n;
}

int openClients()
{
    Usbfs& u = Usbfs::get();
    std::lock_guard<std::mutex> g(u.lock);
    return static_cast<int>(u.clients.size() + u.closed.size()) + u.endingClients;
}

} // namespace usbfs
} // namespace scansim
