// The libusb side of the simulator: bus, handles, interface claims, error
// names, the transcript, blocking reads and the wire faults.

#include "simfixture.h"

#include <cstring>
#include <future>

using namespace scansim;
using namespace simtest;

namespace {

// Drives the simulated scanner through plain libusb calls and checks results, byte counts and the
// simulator's own record of what happened. Tests on Bus start with libusb up and no handle, to
// cover listing, opening and claiming; tests on Transport start with the interface claimed and
// exchange commands, state replies and image data. Faults and leftover data are set up first, then
// the transfer that should meet them is made. The simulator's state is shared by the whole
// process, so reset() comes before each test's libusb_init.
struct Listed {
    uint16_t vid, pid;
    // Kept rather than checked while listing, so that a test can expect a device whose descriptor
    // cannot be read.
    int descriptorResult;
};

// Takes a snapshot of the bus and gives the list back before returning, so it leaves no list
// outstanding. A failed listing yields an empty vector, which looks the same as an empty bus.
std::vector<Listed> listBus()
{
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    std::vector<Listed> out;
    if (n < 0)
        return out;
    // libusb ends the list with a null entry that is not part of the count.
    EXPECT_EQ(list[n], nullptr);
    for (ssize_t i = 0; i < n; ++i) {
        // Zeroed so that a failed descriptor call does not leave random ids in the entry.
        libusb_device_descriptor d{};
        const int r = libusb_get_device_descriptor(list[i], &d);
        out.push_back({d.idVendor, d.idProduct, r});
    }
    // The 1 also drops the list's reference on each device.
    libusb_free_device_list(list, 1);
    return out;
}

// The cast cuts off fractions, so 149.9 ms counts as 149 and a lower bound is not met by rounding
// up.
long long elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

// Brings up libusb only. Tests that open handles must close them themselves before TearDown calls
// libusb_exit.
class Bus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset();
        ASSERT_EQ(libusb_init(nullptr), 0);
    }
    void TearDown() override { libusb_exit(nullptr); }
};

TEST_F(Bus, ListsOtherDevicesAroundTheScannerAndCountsOutstandingLists)
{
    // The first group is listed before the scanner and the second after it, which puts the scanner
    // at index 2. The true flag makes that device's descriptor read fail.
    setOtherDevices({{0x1d6b, 0x0002, false}, {0x1234, 0x0001, true}}, {{0x8087, 0x0024, false}});
    const std::vector<Listed> bus = listBus();
    ASSERT_EQ(bus.size(), 4u);
    EXPECT_EQ(bus[0].vid, 0x1d6b);
    EXPECT_EQ(bus[1].descriptorResult, LIBUSB_ERROR_IO);
    EXPECT_EQ(bus[2].vid, scannerVid());
    EXPECT_EQ(bus[2].pid, scannerPid());
    EXPECT_EQ(bus[2].descriptorResult, 0);
    EXPECT_EQ(bus[3].pid, 0x0024);
    EXPECT_EQ(deviceListsOutstanding(), 0);

    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(nullptr, &list), 4);
    EXPECT_EQ(deviceListsOutstanding(), 1);
    // A device kept beyond its list stays usable through its own reference.
    libusb_device* scanner = libusb_ref_device(list[2]);
    libusb_free_device_list(list, 1);
    EXPECT_EQ(deviceListsOutstanding(), 0);
    libusb_device_handle* h = nullptr;
    ASSERT_EQ(libusb_open(scanner, &h), 0);
    // An open handle holds its own reference to the device, so this one can go before the handle
    // is closed.
    libusb_unref_device(scanner);
    EXPECT_TRUE(deviceOpen());
    EXPECT_EQ(openHandles(), 1);
    libusb_close(h);
    EXPECT_FALSE(deviceOpen());
    EXPECT_EQ(openHandles(), 0);
}

// A failure set with failCall stays until it is set back to 0, so each one is lifted before the
// next step that needs the call to work.
TEST_F(Bus, FailingCallsReturnTheirError)
{
    failCall(Call::GetDeviceList, LIBUSB_ERROR_NO_MEM);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(nullptr, &list), LIBUSB_ERROR_NO_MEM);
    failCall(Call::GetDeviceList, 0);
    failCall(Call::Open, LIBUSB_ERROR_ACCESS);
    // openScanner finds the scanner on the bus but returns null because libusb_open fails.
    EXPECT_EQ(openScanner(), nullptr);
    failCall(Call::Open, 0);
    libusb_device_handle* h = openScanner();
    ASSERT_NE(h, nullptr);
    failCall(Call::ClaimInterface, LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
    EXPECT_FALSE(interfaceClaimed());
    failCall(Call::ClaimInterface, 0);
    EXPECT_EQ(libusb_claim_interface(h, 0), 0);
    EXPECT_TRUE(interfaceClaimed());
    // Closed without a release on purpose: closing alone must drop the claim.
    libusb_close(h);
    EXPECT_FALSE(interfaceClaimed());
    failCall(Call::Init, LIBUSB_ERROR_OTHER);
    EXPECT_EQ(libusb_init(nullptr), LIBUSB_ERROR_OTHER);
    // A failed init does not count, so the single libusb_exit in TearDown still balances.
    EXPECT_EQ(libusbInits(), 1); // only the fixture's
}

// Walks two handles through one interface. The claim is refused while the kernel driver holds it,
// then goes to the first handle, and the second gets it only after a release.
TEST_F(Bus, InterfaceClaimsAndKernelDriver)
{
    setKernelDriverActive(true);
    libusb_device_handle* a = openScanner();
    libusb_device_handle* b = openScanner();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(libusb_kernel_driver_active(a, 0), 1);
    EXPECT_EQ(libusb_claim_interface(a, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(a, 0), 0);
    EXPECT_TRUE(kernelDriverDetached());
    EXPECT_EQ(libusb_kernel_driver_active(a, 0), 0);
    // There is no driver left to detach, and in the next line no claim to release; both are
    // reported as not found, not as success.
    EXPECT_EQ(libusb_detach_kernel_driver(a, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_release_interface(a, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_claim_interface(a, 1), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_claim_interface(a, 0), 0);
    EXPECT_EQ(libusb_claim_interface(a, 0), 0); // again through the same handle
    EXPECT_EQ(libusb_claim_interface(b, 0), LIBUSB_ERROR_BUSY);
    uint8_t buf[12];
    int got = 0;
    // Without the claim a handle cannot transfer either, even though it is open.
    EXPECT_EQ(libusb_bulk_transfer(b, 0x01, const_cast<uint8_t*>(kQuery.data()), 3, &got, 100), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_release_interface(a, 0), 0);
    EXPECT_EQ(libusb_claim_interface(b, 0), 0);
    EXPECT_EQ(libusb_bulk_transfer(b, 0x01, const_cast<uint8_t*>(kQuery.data()), 3, &got, 100), 0);
    EXPECT_EQ(libusb_bulk_transfer(b, 0x83, buf, 12, &got, 100), 0);
    EXPECT_EQ(got, 12);
    EXPECT_EQ(openHandles(), 2);
    libusb_close(a);
    libusb_close(b);
    EXPECT_EQ(openHandles(), 0);
}

// Success shares its value with a completed transfer, so its name carries both. A code outside the
// list gets a fixed text, not a null pointer.
TEST(ErrorNames, AreThoseOfLibusb)
{
    const std::pair<int, const char*> names[] = {
        {LIBUSB_SUCCESS, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED"},
        {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO"},
        {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM"},
        {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS"},
        {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE"},
        {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND"},
        {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY"},
        {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT"},
        {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW"},
        {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE"},
        {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED"},
        {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM"},
        {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED"},
        {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER"},
        {-1000, "**UNKNOWN**"},
    };
    // Compares the characters, since the pointers need not be equal.
    for (const auto& n : names)
        EXPECT_STREQ(libusb_error_name(n.first), n.second);
}

TEST(LogLevel, IsKeptFromTheOptionCall)
{
    reset();
    ASSERT_EQ(libusb_init(nullptr), 0);
    EXPECT_EQ(libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING), 0);
    EXPECT_EQ(libusbLogLevel(), 2);
    // An out-of-range level is refused and the earlier one stays in force.
    EXPECT_EQ(libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, 9), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_EQ(libusbLogLevel(), 2);
    libusb_exit(nullptr);
}

using Transport = SimDevice;

// Every command written is kept in order, and the settings follow from them. The resolution is
// sent low byte first: 0x58, 0x02 is 0x0258, or 600.
TEST_F(Transport, KeepsTranscriptAndSettings)
{
    const std::vector<std::vector<uint8_t>> sent = {
        {0x1A, 0x52, 0x58, 0x02, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x1A, 0x53, 0x01, 0x01, 0x08, 0x04, 0x1A},
        {0x1A, 0x5D, 0x00, 0x01, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : sent) {
        int moved = 0;
        EXPECT_EQ(write(c, &moved), 0);
        EXPECT_EQ(moved, static_cast<int>(c.size()));
    }
    query();
    // The query is in the transcript as the fourth entry; commandsExceptQueries leaves it out and
    // stateQueries counts it.
    EXPECT_EQ(commands().size(), 4u);
    EXPECT_EQ(commands()[3], kQuery);
    EXPECT_EQ(commandsExceptQueries(), sent);
    EXPECT_EQ(stateQueries(), 1);
    const DeviceSettings s = settings();
    EXPECT_EQ(s.dpi, 600);
    EXPECT_TRUE(s.colour);
    EXPECT_EQ(s.light, 4);
    EXPECT_FALSE(s.doubleCheck);
    // An unsupported resolution is recorded but changes nothing.
    write({0x1A, 0x52, 0xFA, 0x00, 0xFA, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(settings().dpi, 600);
    // Clears the transcript only; the query count below is still 1.
    clearCommands();
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(stateQueries(), 1);
}

// With no query pending the read has nothing to return, so it must use up its full time-out and
// report 0 bytes.
TEST_F(Transport, StateReadWithoutQueryWaitsItsTimeOut)
{
    uint8_t buf[12];
    int got = -1;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 12, &got, 150), LIBUSB_ERROR_TIMEOUT);
    EXPECT_GE(elapsedMs(t0), 150);
    EXPECT_EQ(got, 0);
    // A reply is given once per query.
    query();
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 12, &got, 50), LIBUSB_ERROR_TIMEOUT);
    // A reply larger than the read overflows it.
    write(kQuery);
    // The 12-byte reply does not fit in 8 bytes: the buffer is filled and the call still fails, so
    // a caller must check the result as well as the count.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 8, &got, 50), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(got, 8);
}

TEST_F(Transport, UnplugWakesABlockedReadAndKillsTheHandle)
{
    // With no image data waiting, the read blocks in its own thread for up to 20 seconds while
    // this thread pulls the plug.
    auto blocked = std::async(std::launch::async, [this] {
        uint8_t buf[64];
        int got = -1;
        const auto t0 = std::chrono::steady_clock::now();
        const int r = libusb_bulk_transfer(handle, 0x84, buf, sizeof(buf), &got, 20000);
        return std::make_pair(r, elapsedMs(t0));
    });
    unplug();
    // Waits for the reader to finish, which must happen before the handle is closed and replaced
    // below.
    const auto result = blocked.get();
    // Woken by the unplug: a read that ran into its time-out would end
    // with LIBUSB_ERROR_TIMEOUT.
    EXPECT_EQ(result.first, LIBUSB_ERROR_NO_DEVICE) << "after " << result.second << " ms";
    EXPECT_FALSE(isPlugged());
    // The device no longer counts as open although the host has not closed its handle yet.
    EXPECT_FALSE(deviceOpen());
    int moved = 0;
    EXPECT_EQ(write(kQuery, &moved), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_kernel_driver_active(handle, 0), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(listBus().empty());

    plug();
    ASSERT_EQ(listBus().size(), 1u);
    EXPECT_EQ(write(kQuery, &moved), LIBUSB_ERROR_NO_DEVICE); // the old handle stays dead
    // The dead handle still has to be closed; only a newly opened one reaches the scanner after it
    // is plugged in again.
    closeHost();
    handle = openScanner();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    EXPECT_EQ(query(), (Reply{0, 0, 0, 0}));
}

struct FaultCase {
    const char* name;
    Fault fault;
    // 0x03 is only a marker for the query write, which goes out on 0x01 like any other command;
    // 0x01 here means the resolution command and 0x83 the reply.
    int endpoint; // the transfer that fails
    int expectedResult;
    // A cut transfer returns 0 and is one byte short, 13 of 14, 2 of 3 or 11 of 12, so only the
    // count reveals it.
    int expectedMoved;
};

// Each case makes the same transfer three times. The fault skips one and hits one, so rounds 0 and
// 2 must work normally and only round 1 fails.
TEST_F(Transport, WireFaultsHitTheirTransferAfterTheSkippedOnes)
{
    const FaultCase cases[] = {
        {"command error", Fault::CommandWriteError, 0x01, LIBUSB_ERROR_IO, 0},
        {"command timeout", Fault::CommandWriteTimeout, 0x01, LIBUSB_ERROR_TIMEOUT, 0},
        {"command short", Fault::CommandWriteShort, 0x01, 0, 13},
        {"query error", Fault::QueryWriteError, 0x03, LIBUSB_ERROR_IO, 0},
        {"query short", Fault::QueryWriteShort, 0x03, 0, 2},
        {"reply timeout", Fault::StateReplyTimeout, 0x83, LIBUSB_ERROR_TIMEOUT, 0},
        {"reply short", Fault::StateReplyShort, 0x83, 0, 11},
    };
    // 0x2C, 0x01 is 0x012C, or 300, low byte first.
    const std::vector<uint8_t> dpi300 = {0x1A, 0x52, 0x2C, 0x01, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& c : cases) {
        closeHost();
        reset();
        handle = openScanner();
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
        injectFault(c.fault, 1, 1);
        for (int round = 0; round < 3; ++round) {
            const bool hit = round == 1;
            int moved = -1;
            int r = 0;
            if (c.endpoint == 0x01) {
                r = write(dpi300, &moved, 100);
            } else {
                r = write(kQuery, &moved, 100);
                // The query itself must succeed here; the result checked below is that of the
                // reply read.
                if (c.endpoint == 0x83) {
                    EXPECT_EQ(r, 0);
                    uint8_t buf[12];
                    r = libusb_bulk_transfer(handle, 0x83, buf, 12, &moved, 100);
                }
            }
            if (hit) {
                EXPECT_EQ(r, c.expectedResult) << c.name;
                EXPECT_EQ(moved, c.expectedMoved) << c.name;
            } else {
                EXPECT_EQ(r, 0) << c.name << " round " << round;
                EXPECT_EQ(moved, c.endpoint == 0x01 ? 14 : c.endpoint == 0x83 ? 12 : 3) << c.name;
            }
        }
        // The two good rounds give two entries. The cut write adds its partial bytes as a third,
        // while an error or time-out that moved nothing adds none.
        if (c.endpoint == 0x01) {
            // A failed or cut command does not reach the device as a command.
            EXPECT_EQ(commandsExceptQueries().size(), c.fault == Fault::CommandWriteShort ? 3u : 2u) << c.name;
        }
    }
}

// The write reports success with 2 of 3 bytes moved. Those two bytes are recorded but are no
// query, so no reply falls due and the read times out.
TEST_F(Transport, FailedQueryIsNotAnswered)
{
    injectFault(Fault::QueryWriteShort);
    int moved = 0;
    EXPECT_EQ(write(kQuery, &moved), 0);
    EXPECT_EQ(moved, 2);
    uint8_t buf[12];
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 12, &moved, 50), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(stateQueries(), 0);
    EXPECT_EQ(commands(), (std::vector<std::vector<uint8_t>>{{0x1A, 0x1B}}));
}

// The wire rules a careful host relies on: packets of 512 bytes (a buffer
// that ends inside a packet overflows), time-outs after part of a transfer,
// stalls that stay until cleared, and the order check between a query and
// its reply.
TEST_F(Transport, PacketsOverflowAShortBuffer)
{
    libusb_device* dev = libusb_get_device(handle);
    EXPECT_EQ(libusb_get_max_packet_size(dev, 0x83), 512);
    EXPECT_EQ(libusb_get_max_packet_size(dev, 0x84), 512);
    EXPECT_EQ(libusb_get_max_packet_size(dev, 0x05), LIBUSB_ERROR_NOT_FOUND);

    // A long state reply: a 12-byte buffer overflows, a packet-sized one takes it.
    injectFault(Fault::StateReplyLong, 0, 2);
    uint8_t buf[512];
    int got = -1;
    ASSERT_EQ(write(kQuery), 0);
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 12, &got, 100), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(got, 12);
    // The overflowed reply is gone, so a new query is needed to get another.
    ASSERT_EQ(write(kQuery), 0);
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 512, &got, 100), 0);
    EXPECT_EQ(got, 64);

    // Image data read with a buffer that is no whole number of packets.
    setLeftoverData(5000);
    std::vector<uint8_t> data(1000);
    // 1000 bytes take one full packet and 488 bytes of the second. Both packets are used up, 1024
    // bytes in all, so 24 bytes are lost.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x84, data.data(), 1000, &got, 100), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(got, 1000);
    EXPECT_EQ(leftoverData(), 5000 - 1024); // the rest of the second packet is lost
    // A buffer of eight whole packets cannot be overrun. The 3976 bytes left end it early, which
    // counts as success.
    data.resize(4096);
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x84, data.data(), 4096, &got, 100), 0);
    EXPECT_EQ(got, 5000 - 1024);
}

// A time-out can still deliver data. The first read gives 4096 bytes with the error, and the next
// one continues from there with the remaining 5904, so a host that dropped the first part would
// have a gap.
TEST_F(Transport, TimeOutAfterPartOfATransferKeepsTheRest)
{
    setLeftoverData(10000);
    injectFault(Fault::ImageReadTimeoutAfterPart);
    std::vector<uint8_t> data(8192);
    int got = -1;
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x84, data.data(), 8192, &got, 50), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(got, 4096);
    EXPECT_EQ(leftoverData(), 10000 - 4096);
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x84, data.data(), 8192, &got, 50), 0);
    EXPECT_EQ(got, 10000 - 4096); // the short read ends the data
    EXPECT_EQ(leftoverData(), 0);
}

// The fault is injected once, yet both attempts must fail: after the first, it is the halted
// endpoint that refuses, until libusb_clear_halt.
TEST_F(Transport, StallsStayUntilCleared)
{
    const struct {
        Fault fault;
        uint8_t endpoint;
    } cases[] = {{Fault::QueryWriteStall, 0x01}, {Fault::StateReplyStall, 0x83}, {Fault::ImageReadStall, 0x84}};
    for (const auto& c : cases) {
        // The cast makes the endpoint print as a number, not as a character.
        SCOPED_TRACE(int(c.endpoint));
        reset();
        closeHost();
        handle = openScanner();
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
        // Only the image read uses these bytes; they show that a stall does not consume data.
        setLeftoverData(100);
        injectFault(c.fault);
        uint8_t buf[512];
        int got = -1;
        for (int attempt = 0; attempt < 2; ++attempt) {
            int r = 0;
            if (c.endpoint == 0x84) {
                r = libusb_bulk_transfer(handle, 0x84, buf, 512, &got, 50);
            } else {
                r = write(kQuery);
                if (c.endpoint == 0x83)
                    r = libusb_bulk_transfer(handle, 0x83, buf, 512, &got, 50);
            }
            EXPECT_EQ(r, LIBUSB_ERROR_PIPE) << attempt;
            EXPECT_TRUE(endpointHalted(c.endpoint));
        }
        EXPECT_EQ(libusb_clear_halt(handle, c.endpoint), 0);
        EXPECT_FALSE(endpointHalted(c.endpoint));
        if (c.endpoint == 0x84) {
            EXPECT_EQ(libusb_bulk_transfer(handle, 0x84, buf, 512, &got, 50), 0);
            EXPECT_EQ(got, 100); // nothing lost
        } else {
            // A complete exchange, checked inside query(), proves that the endpoint works again.
            query();
        }
    }
}

// The early command is accepted on the wire and the reply still arrives; the breach shows only in
// protocolFaults.
TEST_F(Transport, CommandBetweenAQueryAndItsReplyIsAProtocolFault)
{
    // Keeps the reply pending long enough for the abort to come before it.
    setReplyDelay(30);
    ASSERT_EQ(write(kQuery), 0);
    ASSERT_EQ(write(kAbort), 0); // the reply is still due
    uint8_t buf[12];
    int got = -1;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 12, &got, 1000), 0);
    // The clock starts after both writes, when part of the 30 ms may already have passed, so 25 is
    // the bound.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(25));
    ASSERT_EQ(write(kAbort), 0); // after the reply: in order
    query();
    // One entry only: the second abort was sent after the reply had been read and is not listed.
    EXPECT_EQ(protocolFaults(), std::vector<std::vector<uint8_t>>{kAbort});
}
