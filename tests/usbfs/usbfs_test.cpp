// The shipped library on Debian's real libusb-1.0, with the simulated
// scanner behind umockdev's emulated sysfs, udev and usbfs: enumeration,
// the device node, URBs, time-outs, unplug and replug as on a real machine.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "pagecheck.h"
#include "recorder.h"
#include "savrinscan.h"
#include "scannersim.h"
#include "testtime.h"
#include "usbfsbed.h"

using namespace savrin;
namespace bed = scansim::usbfs;

namespace {

const int kChunk = 3981312;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// The test bed is started by the first test and ends with the program.
class TestBed : public ::testing::Environment
{
public:
    void TearDown() override { bed::stop(); }
};
const auto* const kTestBed = ::testing::AddGlobalTestEnvironment(new TestBed);

// The library file that defines `symbol` for the whole process.
std::string fileDefining(const char* symbol)
{
    void* address = dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname)
        return {};
    char real[PATH_MAX];
    return realpath(info.dli_fname, real) ? real : info.dli_fname;
}

void expectRealLibusb()
{
    const libusb_version* v = libusb_get_version();
    EXPECT_EQ(std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->micro),
              LIBUSB_PACKAGE_VERSION);
    for (const char* symbol : {"libusb_bulk_transfer", "libusb_open", "libusb_get_device_list", "libusb_init"}) {
        const std::string file = fileDefining(symbol);
        EXPECT_EQ(file.rfind(std::string(LIBUSB_LIBDIR) + "/libusb-1.0.so", 0), 0u) << symbol << " from " << file;
    }
    EXPECT_EQ(dlopen("libScannerSim.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "the in-process simulator is loaded";
    EXPECT_TRUE(bed::inMockEnvironment());
}

std::vector<uchar> readFile(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<uchar>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A clean simulated world on the test bed's bus, an initialized facade on
// the real libusb and a recorder on it.
class Usbfs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(bed::start(&error)) << error;
        scansim::reset();
        ASSERT_TRUE(bed::waitForBus());
        bed::setCapabilities(bed::defaultCapabilities());
        bed::clearIoctls();
        expectRealLibusb();
        rec = std::make_unique<e2e::Recorder>(dev);
        ASSERT_TRUE(dev.Initialize());
    }
    void TearDown() override
    {
        // Release closes libusb's udev monitor: no uevent of the test bed
        // may be on its way to it then.
        EXPECT_TRUE(bed::waitForBus());
        dev.Release();
        rec.reset();
        EXPECT_TRUE(waitUntil([] { return bed::openClients() == 0; })) << bed::openClients() << " opens left";
        EXPECT_EQ(scansim::openHandles(), 0);
    }
    // Waits for pred() with a ceiling of baseMs on the suite's time scale.
    static bool waitUntil(const std::function<bool()>& pred, int baseMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + testtime::ceiling(baseMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // After a plug, unplug or reset while the facade is initialized: the test
    // bed in step with the model, and libusb's hotplug thread, which follows
    // the test bed's uevents in its own time, done with them. The facade's
    // (default) context then lists the scanner exactly once, at its current
    // address, or not at all while it is unplugged.
    static bool waitForLibusb()
    {
        if (!bed::waitForBus())
            return false;
        const bool plugged = !bed::devnode().empty();
        const int address = bed::deviceNumber();
        return waitUntil([&] {
            libusb_device** list = nullptr;
            const ssize_t n = libusb_get_device_list(nullptr, &list);
            int scanners = 0, current = 0;
            for (ssize_t i = 0; i < n; ++i) {
                libusb_device_descriptor desc{};
                if (libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != scansim::scannerVid() ||
                    desc.idProduct != scansim::scannerPid())
                    continue;
                ++scanners;
                current += libusb_get_device_address(list[i]) == address;
            }
            if (n >= 0)
                libusb_free_device_list(list, 1);
            return plugged ? scanners == 1 && current == 1 : scanners == 0;
        });
    }
    // What the library saw and said, for a wait that gave up.
    std::string seen() { return rec->timeline(); }
    void scanOneSheet()
    {
        ASSERT_TRUE(dev.OpenDevice());
        ASSERT_TRUE(rec->waitForInfo(ePaperOn, 20000)) << seen();
        ASSERT_TRUE(dev.StartScan(0));
        ASSERT_TRUE(rec->waitForScanEnds(1, 60000)) << seen();
    }

    SavrinScan dev;
    std::unique_ptr<e2e::Recorder> rec;
};

TEST_F(Usbfs, OpenDetachesTheDriverClaimsAndSendsTheSettings)
{
    scansim::setKernelDriverActive(true);
    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(300);
    cfg->setImageType(2);
    cfg->setLightColor(4);
    cfg->setDoublePaperCheck(false);
    ASSERT_TRUE(dev.OpenDevice());
    EXPECT_TRUE(scansim::kernelDriverDetached());
    EXPECT_TRUE(scansim::interfaceClaimed());
    EXPECT_EQ(bed::openClients(), 1);

    // The kernel driver is asked for, detached, then the interface claimed.
    std::vector<unsigned long> order;
    for (unsigned long r : bed::ioctls()) {
        if (r == USBDEVFS_GETDRIVER || r == USBDEVFS_IOCTL || r == USBDEVFS_CLAIMINTERFACE)
            order.push_back(r);
    }
    const std::vector<unsigned long> expected = {USBDEVFS_GETDRIVER, USBDEVFS_GETDRIVER, USBDEVFS_IOCTL,
                                                 USBDEVFS_CLAIMINTERFACE};
    EXPECT_EQ(order, expected);

    const std::vector<std::vector<uint8_t>> settings = {
        {0x1A, 0x52, 0x2C, 0x01, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x1A, 0x53, 0x01, 0x01, 0x08, 0x04, 0x1A},
        {0x1A, 0x5D, 0x00, 0x01, 0, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(scansim::commandsExceptQueries(), settings);
    EXPECT_EQ(scansim::settings().dpi, 300);
    EXPECT_TRUE(scansim::settings().colour);
    // The drain at open asked for the state through URBs, all reaped.
    EXPECT_GT(scansim::stateQueries(), 0);
    EXPECT_GT(bed::urbCounts().submitted, 4);
    dev.CloseDevice();
}

// Close releases the interface, then binds the kernel driver that the open
// detached again; a scanner without a kernel driver gets none.
TEST_F(Usbfs, CloseReleasesTheInterfaceAndReattachesTheDriver)
{
    scansim::setKernelDriverActive(true);
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitFor([] { return scansim::stateQueries() >= 3; }, 20000)) << seen();
    bed::clearIoctls();
    dev.CloseDevice();
    std::vector<unsigned long> order;
    for (unsigned long r : bed::ioctls()) {
        if (r == USBDEVFS_RELEASEINTERFACE || r == USBDEVFS_IOCTL)
            order.push_back(r);
    }
    const std::vector<unsigned long> expected = {USBDEVFS_RELEASEINTERFACE, USBDEVFS_IOCTL};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(scansim::interfaceClaimed());
    EXPECT_TRUE(scansim::kernelDriverActive());
    EXPECT_TRUE(waitUntil([] { return bed::openClients() == 0 && !scansim::deviceOpen(); }));
    EXPECT_EQ(bed::urbCounts().inFlight, 0);

    // Through libusb itself: the driver holds the interface again.
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, scansim::scannerVid(), scansim::scannerPid());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_attach_kernel_driver(h, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(h, 0), 0);
    EXPECT_EQ(libusb_kernel_driver_active(h, 0), 0);
    EXPECT_EQ(libusb_detach_kernel_driver(h, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_attach_kernel_driver(h, 0), 0);
    libusb_close(h);
    libusb_exit(ctx);

    // No kernel driver at open: nothing to bind at close.
    scansim::setKernelDriverActive(false);
    ASSERT_TRUE(dev.OpenDevice());
    bed::clearIoctls();
    dev.CloseDevice();
    EXPECT_EQ(bed::ioctlCount(USBDEVFS_RELEASEINTERFACE), 1);
    EXPECT_EQ(bed::ioctlCount(USBDEVFS_IOCTL), 0);
    EXPECT_FALSE(scansim::kernelDriverActive());
}

// Descriptors and connection facts as a real high-speed device has them.
TEST_F(Usbfs, DeviceAsLibusbSeesIt)
{
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    ASSERT_EQ(n, 1);
    libusb_device* d = list[0];
    libusb_device_descriptor desc{};
    ASSERT_EQ(libusb_get_device_descriptor(d, &desc), 0);
    EXPECT_EQ(desc.idVendor, scansim::scannerVid());
    EXPECT_EQ(desc.idProduct, scansim::scannerPid());
    EXPECT_EQ(desc.bDeviceClass, LIBUSB_CLASS_VENDOR_SPEC);
    EXPECT_EQ(desc.bcdUSB, 0x0200);
    EXPECT_EQ(libusb_get_bus_number(d), bed::busNumber());
    EXPECT_EQ(libusb_get_device_address(d), bed::deviceNumber());
    EXPECT_EQ(libusb_get_device_speed(d), LIBUSB_SPEED_HIGH);
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(d, &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 1);
    const libusb_interface_descriptor& intf = config->interface[0].altsetting[0];
    EXPECT_EQ(intf.bInterfaceNumber, 0);
    ASSERT_EQ(intf.bNumEndpoints, 5);
    const uint8_t addresses[] = {0x01, 0x82, 0x83, 0x84, 0x81};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(intf.endpoint[i].bEndpointAddress, addresses[i]);
        EXPECT_EQ(intf.endpoint[i].bmAttributes & 3,
                  i < 4 ? LIBUSB_TRANSFER_TYPE_BULK : LIBUSB_TRANSFER_TYPE_INTERRUPT);
    }
    for (uint8_t ep : {0x01, 0x83, 0x84})
        EXPECT_EQ(libusb_get_max_packet_size(d, ep), 512);
    libusb_free_config_descriptor(config);

    libusb_device_handle* h = nullptr;
    ASSERT_EQ(libusb_open(d, &h), 0);
    EXPECT_EQ(bed::openClients(), 1);
    EXPECT_GE(bed::ioctlCount(USBDEVFS_GET_CAPABILITIES), 1);
    // A transfer on an unclaimed interface claims it, as usbfs does.
    unsigned char query[] = {0x1A, 0x1B, 0x43};
    int moved = 0;
    // Transfers that are answered get a ceiling on the suite's time scale.
    const unsigned answered = unsigned(testtime::ms(1000));
    EXPECT_EQ(libusb_bulk_transfer(h, 0x01, query, 3, &moved, answered), 0);
    EXPECT_EQ(moved, 3);
    EXPECT_TRUE(scansim::interfaceClaimed());
    unsigned char reply[12];
    EXPECT_EQ(libusb_bulk_transfer(h, 0x83, reply, 12, &moved, answered), 0);
    EXPECT_EQ(moved, 12);
    // A reply longer than the buffer overflows it.
    EXPECT_EQ(libusb_bulk_transfer(h, 0x01, query, 3, &moved, answered), 0);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x83, reply, 8, &moved, answered), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(moved, 8);
    // Image data in packets of 512 bytes: a buffer that ends inside one overflows,
    // the rest of that packet is lost; a short packet ends a transfer.
    scansim::setLeftoverData(5000);
    std::vector<unsigned char> image(4096);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x84, image.data(), 1000, &moved, answered), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(moved, 1000);
    EXPECT_EQ(libusb_bulk_transfer(h, 0x84, image.data(), 4096, &moved, answered), 0);
    EXPECT_EQ(moved, 5000 - 1024);
    EXPECT_EQ(scansim::leftoverData(), 0);
    // Nothing is ever sent on the command answer endpoint: the host's time-out
    // discards the URB (a time-out never ends a transfer early).
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_bulk_transfer(h, 0x82, reply, 12, &moved, 300), LIBUSB_ERROR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    EXPECT_EQ(bed::urbCounts().discarded, 1);
    // No such endpoint.
    EXPECT_EQ(libusb_bulk_transfer(h, 0x05, reply, 12, &moved, 300), LIBUSB_ERROR_IO);
    libusb_close(h);
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
}

// The vendors of the devices a context lists, in order; every descriptor is read.
std::vector<uint16_t> vendorsListed(libusb_context* ctx)
{
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    std::vector<uint16_t> vendors;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        EXPECT_EQ(libusb_get_device_descriptor(list[i], &desc), 0);
        vendors.push_back(desc.idVendor);
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    std::sort(vendors.begin(), vendors.end());
    return vendors;
}

// Other devices on the bus. The real libusb leaves out a device whose
// descriptors cannot be read: it never appears in the device list, so the
// library never meets a failing libusb_get_device_descriptor.
TEST_F(Usbfs, OtherDevicesOnTheBus)
{
    scansim::setOtherDevices({{0x1d6b, 0x0002, false}, {0x1234, 0x0001, true}}, {{0x0bda, 0x0002, false}});
    ASSERT_TRUE(bed::waitForBus());
    const std::vector<uint16_t> expected = {0x0bda, 0x1d6b, scansim::scannerVid()};
    // A context made now enumerates the bus itself.
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    EXPECT_EQ(vendorsListed(ctx), expected);
    libusb_exit(ctx);

    // The facade's context learns of the new devices from their uevents.
    std::vector<uint16_t> listed;
    EXPECT_TRUE(waitUntil([&] { return (listed = vendorsListed(nullptr)) == expected; }))
        << "the facade's context lists " << ::testing::PrintToString(listed);
    ASSERT_TRUE(dev.OpenDevice());
    EXPECT_FALSE(rec->log().join("\n").contains("libusb_get_device_descriptor"));
    dev.CloseDevice();
    scansim::setOtherDevices({}, {});
    ASSERT_TRUE(bed::waitForBus());
}

// The device node as a program without libusb sees it: URBs submitted,
// reaped blocking and non-blocking, discarded, refused.
TEST_F(Usbfs, RawUsbfsNode)
{
    const std::string node = bed::devnode();
    ASSERT_FALSE(node.empty());
    const int fd = ::open(node.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << node;
    // Connection information: bus, address, high speed, the port on the root hub.
    usbdevfs_conninfo_ex info{};
    EXPECT_EQ(::ioctl(fd, USBDEVFS_CONNINFO_EX(sizeof(info)), &info), 0);
    EXPECT_EQ(info.size, sizeof(info));
    EXPECT_EQ(int(info.busnum), bed::busNumber());
    EXPECT_EQ(int(info.devnum), bed::deviceNumber());
    EXPECT_EQ(info.speed, 3u); // USB_SPEED_HIGH
    EXPECT_EQ(info.num_ports, 1);
    EXPECT_EQ(::ioctl(fd, USBDEVFS_GET_SPEED), 3);
    uint32_t caps = 0;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_GET_CAPABILITIES, &caps), 0);
    EXPECT_EQ(caps, bed::defaultCapabilities());

    unsigned int ifno = 0;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &ifno), 0);
    EXPECT_TRUE(scansim::interfaceClaimed());

    unsigned char query[] = {0x1A, 0x1B, 0x43};
    usbdevfs_urb out{};
    out.type = USBDEVFS_URB_TYPE_BULK;
    out.endpoint = 0x01;
    out.buffer = query;
    out.buffer_length = 3;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &out), 0);
    usbdevfs_urb* reaped = nullptr;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_REAPURB, &reaped), 0); // blocks until it is done
    EXPECT_EQ(reaped, &out);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.actual_length, 3);

    unsigned char reply[12];
    std::memset(reply, 0xEE, sizeof reply);
    usbdevfs_urb in{};
    in.type = USBDEVFS_URB_TYPE_BULK;
    in.endpoint = 0x83;
    in.buffer = reply;
    in.buffer_length = 12;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &in), 0);
    reaped = nullptr;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_REAPURB, &reaped), 0);
    EXPECT_EQ(reaped, &in);
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.actual_length, 12);
    EXPECT_EQ(reply[0], 0x00); // standby, an empty tray
    EXPECT_EQ(reply[11], 0x00);

    // Nothing left to reap; a URB nobody answers waits until discarded.
    EXPECT_EQ(::ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
    EXPECT_EQ(errno, EAGAIN);
    usbdevfs_urb silent{};
    silent.type = USBDEVFS_URB_TYPE_BULK;
    silent.endpoint = 0x82;
    silent.buffer = reply;
    silent.buffer_length = 12;
    ASSERT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &silent), 0);
    EXPECT_EQ(::ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
    EXPECT_EQ(::ioctl(fd, USBDEVFS_DISCARDURB, &silent), 0);
    ASSERT_EQ(::ioctl(fd, USBDEVFS_REAPURB, &reaped), 0);
    EXPECT_EQ(reaped, &silent);
    EXPECT_EQ(silent.status, -ENOENT);
    EXPECT_EQ(::ioctl(fd, USBDEVFS_DISCARDURB, &silent), -1) << "already reaped";
    EXPECT_EQ(errno, EINVAL);

    // No such endpoint; no such interface; the wrong transfer type.
    usbdevfs_urb bad = in;
    bad.endpoint = 0x05;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &bad), -1);
    EXPECT_EQ(errno, ENOENT);
    bad.endpoint = 0x81;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_SUBMITURB, &bad), -1);
    EXPECT_EQ(errno, EINVAL);
    ifno = 1;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &ifno), -1);
    EXPECT_EQ(errno, ENOENT);
    ifno = 0;
    EXPECT_EQ(::ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifno), 0);
    EXPECT_EQ(::ioctl(fd, USBDEVFS_RELEASEINTERFACE, &ifno), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(scansim::interfaceClaimed());
    ::close(fd);
}

struct SheetCase {
    const char* name;
    int dpi;
    int type;
    uint32_t caps;        // 0: the test bed's default
    double heightMm = 297; // an A4 sheet, or one of its width cut shorter
};

void PrintTo(const SheetCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbfsSheets : public Usbfs, public ::testing::WithParamInterface<SheetCase>
{
};

// One sheet gives the very BMP bytes the in-process simulator gives.
TEST_P(UsbfsSheets, SameBytesAsTheInProcessSimulator)
{
    const SheetCase c = GetParam();
    if (c.caps)
        bed::setCapabilities(c.caps);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess reference;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_PRELOAD");
    env.remove("UMOCKDEV_DIR");
    reference.setProcessEnvironment(env);
    reference.setProcessChannelMode(QProcess::ForwardedChannels);
    reference.start(REFERENCE_SCAN, {QString::number(c.dpi), QString::number(c.type), dir.filePath("f.bmp"),
                                     dir.filePath("b.bmp"), QString::number(c.heightMm)});
    ASSERT_TRUE(reference.waitForStarted(testtime::ms(30000)));

    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(ushort(c.dpi));
    cfg->setImageType(uchar(c.type));
    scansim::Sheet sheet = scansim::a4();
    sheet.heightMm = c.heightMm;
    scansim::loadTray({sheet});
    scanOneSheet();
    dev.CloseDevice();

    ASSERT_TRUE(reference.waitForFinished(testtime::ms(120000)));
    ASSERT_EQ(reference.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(reference.exitCode(), 0);
    const std::vector<e2e::Sheet> sheets = rec->sheets();
    ASSERT_EQ(sheets.size(), 1u);
    const std::vector<uchar> front = readFile(dir.filePath("f.bmp"));
    const std::vector<uchar> back = readFile(dir.filePath("b.bmp"));
    ASSERT_GT(front.size(), 1000u);
    EXPECT_TRUE(sheets[0].front == front) << "front: " << sheets[0].front.size() << " vs " << front.size() << " bytes";
    EXPECT_TRUE(sheets[0].back == back) << "back: " << sheets[0].back.size() << " vs " << back.size() << " bytes";
    const e2e::BmpInfo info = e2e::bmpInfo(sheets[0].front);
    EXPECT_NEAR(info.height, c.heightMm * c.dpi / 25.4, 10);
    EXPECT_EQ(info.bitCount, c.type == 2 ? 24 : 8);
    EXPECT_EQ(scansim::sheetsDelivered(), 1);
    if (c.caps) {
        EXPECT_GT(bed::urbCounts().submitted, int(front.size() / 16384));
    }
}

// Under ThreadSanitizer, which makes every byte about twenty times dearer,
// the 600 dpi colour sheet is an A4 sheet cut to a quarter of its height
// (74 mm): the same colour conversion, still a sheet of many chunks (about
// 13 reads of 3.98 MB instead of 52), the same comparison of all its bytes.
INSTANTIATE_TEST_SUITE_P(Usbfs, UsbfsSheets,
                         // Without scatter-gather libusb splits every read into URBs of 16 KiB that
                         // continue one another; a short one ends the transfer, the rest are cancelled.
                         ::testing::Values(SheetCase{"grey200", 200, 1, 0},
                                           SheetCase{"colour600", 600, 2, 0, kThreadSanitizer ? 74.0 : 297.0},
                                           SheetCase{"grey200InContinuedUrbs", 200, 1,
                                                     USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_ZERO_PACKET |
                                                         USBDEVFS_CAP_REAP_AFTER_DISCONNECT}),
                         [](const ::testing::TestParamInfo<SheetCase>& i) { return std::string(i.param.name); });

// A state reply that never comes: libusb's own time-out ends the read and
// discards its URB (the device never learns of it); one such time-out is no
// disconnection: the library asks again.
TEST_F(Usbfs, StateReplyTimeOut)
{
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitFor([] { return scansim::stateQueries() >= 3; }, 20000)) << seen();
    const int discardedBefore = bed::urbCounts().discarded;
    scansim::injectFault(scansim::Fault::StateReplyTimeout);
    ASSERT_TRUE(rec->waitForLog("state exchange failed: LIBUSB_ERROR_TIMEOUT", 10000)) << seen();
    // The host discarded the URB of the reply that never came; the library
    // asks again and stays connected.
    EXPECT_EQ(bed::urbCounts().discarded, discardedBefore + 1);
    const int queries = scansim::stateQueries();
    ASSERT_TRUE(rec->waitFor([&] { return scansim::stateQueries() >= queries + 2; }, 10000)) << seen();
    EXPECT_EQ(std::count(rec->infos().begin(), rec->infos().end(), eError_Disconnected), 0);
    dev.CloseDevice();
    EXPECT_EQ(bed::urbCounts().inFlight, 0);
}

// Stalls, a reply longer than asked for and a time-out after part of a read,
// on the real libusb: a stall comes back as LIBUSB_ERROR_PIPE, the library
// clears the halt (USBDEVFS_CLEAR_HALT reaches the device) and tries again; no
// sheet is lost and the connection stays.
TEST_F(Usbfs, StallsAndWireHiccups)
{
    const struct {
        const char* name;
        scansim::Fault fault;
        int count;
        uint8_t halted;      // 0: no stall
        bool partThenTimeOut; // a read times out after part of its bytes came
    } cases[] = {
        {"query stall", scansim::Fault::QueryWriteStall, 1, 0x01, false},
        {"reply stall", scansim::Fault::StateReplyStall, 1, 0x83, false},
        {"image stall", scansim::Fault::ImageReadStall, 1, 0x84, false},
        {"long replies", scansim::Fault::StateReplyLong, 5, 0, false},
        {"image time-out after part", scansim::Fault::ImageReadTimeoutAfterPart, 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset(); // a power cycle: the scanner comes back under a new address
        ASSERT_TRUE(waitForLibusb());
        rec->clear();
        scansim::loadTray({scansim::a4(), scansim::card()});
        ASSERT_TRUE(dev.OpenDevice());
        ASSERT_TRUE(rec->waitForInfo(ePaperOn, 20000)) << seen();
        bed::clearIoctls();
        scansim::injectFault(c.fault, 0, c.count);
        ASSERT_TRUE(dev.StartScan(0));
        // A scan that does not end shows what the library saw and said.
        ASSERT_TRUE(rec->waitForScanEnds(1, 30000)) << seen();
        EXPECT_EQ(rec->sheets().size(), 2u) << seen();
        EXPECT_EQ(scansim::sheetsDelivered(), 2);
        auto infos = rec->infos();
        EXPECT_EQ(std::find(infos.begin(), infos.end(), eError_Disconnected), infos.end());
        EXPECT_EQ(bed::ioctlCount(USBDEVFS_CLEAR_HALT), c.halted ? 1 : 0);
        if (c.halted) {
            const QString line = QString("endpoint 0x%1 stalled, clear halt: %2")
                                     .arg(QString::number(c.halted, 16), libusb_error_name(0));
            EXPECT_TRUE(rec->log().contains(line)) << line.toStdString();
        }
        if (c.partThenTimeOut) {
            // libusb's time-out came with the bytes that got through before
            // it: the next thing the reading thread says of that read is its length.
            const QStringList log = rec->log();
            const int at = log.indexOf("libusb_bulk_transfer error: LIBUSB_ERROR_TIMEOUT");
            ASSERT_GE(at, 0) << seen();
            QString next;
            for (int i = at + 1; i < log.size() && next.isEmpty(); ++i) {
                if (log[i].startsWith("read image data len = ") || log[i].startsWith("state=") ||
                    log[i].startsWith("incomplete sheet"))
                    next = log[i];
            }
            EXPECT_TRUE(next.startsWith("read image data len = ") && next.mid(22).toInt() > 0)
                << next.toStdString() << "\n"
                << seen();
        }
        EXPECT_FALSE(scansim::endpointHalted(0x01) || scansim::endpointHalted(0x83) || scansim::endpointHalted(0x84));
        dev.CloseDevice();
    }
}

// A sheet whose first read times out before any of its bytes came (data that
// starts late): the scanner keeps offering the sheet with the same reply, and
// the library reads it again once data comes, instead of waiting for a reply
// that differs (the scan would never end).
TEST_F(Usbfs, SheetReadAgainAfterAReadThatTimedOutEmpty)
{
    scansim::loadTray({scansim::card()});
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn)) << seen();
    scansim::setRate(1e-9); // not one byte within a read's time-out
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForLog("libusb_bulk_transfer error: LIBUSB_ERROR_TIMEOUT")) << seen();
    scansim::setRate(0);
    EXPECT_TRUE(rec->waitForScanEnds(1, 30000)) << seen();
    EXPECT_EQ(rec->sheets().size(), 1u);
    EXPECT_EQ(scansim::sheetsDelivered(), 1);
    dev.CloseDevice();
}

// Unplugged while a sheet is read: libusb reports LIBUSB_ERROR_NO_DEVICE,
// the device leaves the bus; replugged it comes back under a new address
// and scans again.
TEST_F(Usbfs, UnplugDuringASheetThenReplugAndScan)
{
    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(600);
    scansim::loadTray({scansim::a4(), scansim::a4()});
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn, 20000)) << seen();
    const int address = bed::deviceNumber();
    scansim::unplugAfterImageBytes(kChunk + 100);
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForInfo(eError_Disconnected, 15000)) << seen();
    EXPECT_TRUE(rec->log().contains("libusb_bulk_transfer error: LIBUSB_ERROR_NO_DEVICE")) << seen();
    // The scan cut off by the loss ends at once; its cut sheet is no page.
    ASSERT_TRUE(rec->waitForScanEnds(1, 60000)) << seen();
    EXPECT_TRUE(rec->sheets().empty());
    dev.CloseDevice();
    ASSERT_TRUE(waitForLibusb());
    EXPECT_TRUE(bed::devnode().empty());
    EXPECT_FALSE(dev.OpenDevice()) << "no scanner on the bus";

    scansim::plug();
    ASSERT_TRUE(waitForLibusb());
    EXPECT_NE(bed::deviceNumber(), address);
    rec->clear();
    scanOneSheet();
    dev.CloseDevice();
    const std::vector<e2e::Sheet> sheets = rec->sheets();
    ASSERT_GE(sheets.size(), 1u);
    EXPECT_NEAR(e2e::bmpInfo(sheets.back().front).height, 297 * 600 / 25.4, 10);
}

} // namespace
