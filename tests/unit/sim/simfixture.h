#pragma once

// A host's view of the simulated scanner: libusb up, the scanner opened and
// its interface claimed, plus the exchanges the tests repeat.

#include "scannersim.h"

#include <libusb-1.0/libusb.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>
#include "testtime.h"

namespace simtest {

constexpr int kChunk = 3981312;
const std::vector<uint8_t> kQuery = {0x1A, 0x1B, 0x43};
const std::vector<uint8_t> kAbort = {0x1A, 0x1B, 0x41, 0x01};
inline std::vector<uint8_t> startCommand(int limit = 0)
{
    return {0x1A, 0x40, static_cast<uint8_t>(limit & 0xff), static_cast<uint8_t>(limit >> 8), 0x00};
}
using Reply = std::array<uint8_t, 4>;

inline libusb_device_handle* openScanner()
{
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == scansim::scannerVid() &&
            d.idProduct == scansim::scannerPid()) {
            if (libusb_open(list[i], &handle) != 0)
                handle = nullptr;
            break;
        }
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return handle;
}

class SimDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scansim::reset();
        ASSERT_EQ(libusb_init(nullptr), 0);
        handle = openScanner();
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    }
    void TearDown() override
    {
        closeHost();
        libusb_exit(nullptr);
    }
    void closeHost()
    {
        if (handle) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
            handle = nullptr;
        }
    }

    int write(const std::vector<uint8_t>& cmd, int* moved = nullptr, unsigned timeout = 2000)
    {
        int n = -1;
        const int r = libusb_bulk_transfer(handle, 0x01, const_cast<uint8_t*>(cmd.data()), static_cast<int>(cmd.size()),
                                           &n, timeout);
        if (moved)
            *moved = n;
        return r;
    }

    // One state exchange as the host does it; fails the test when it does not work.
    Reply query()
    {
        int moved = 0;
        EXPECT_EQ(write(kQuery, &moved), 0);
        EXPECT_EQ(moved, 3);
        uint8_t buf[12] = {0xEE};
        int got = 0;
        EXPECT_EQ(libusb_bulk_transfer(handle, 0x83, buf, 12, &got, 2000), 0);
        EXPECT_EQ(got, 12);
        return {buf[0], buf[1], buf[2], buf[3]};
    }

    // Queries until a reply differs from `from` (data preparation may take
    // a moment); bounded by the scaled ceiling of baseMs.
    Reply queryUntilChanged(const Reply& from, int baseMs = 20000)
    {
        const auto until = std::chrono::steady_clock::now() + testtime::ceiling(baseMs);
        Reply r = query();
        while (r == from && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            r = query();
        }
        return r;
    }

    struct SheetRead {
        std::vector<uint8_t> data;
        std::vector<int> reads; // bytes of every read
        int lastResult = 0;
    };
    // Reads image data the way the host does: full-size reads until a shorter one (or a failure).
    SheetRead readSheet(int chunk = kChunk, unsigned timeout = 2000)
    {
        SheetRead s;
        std::vector<uint8_t> buf(static_cast<size_t>(chunk));
        for (int i = 0; i < 1000; ++i) {
            int got = -1;
            s.lastResult = libusb_bulk_transfer(handle, 0x84, buf.data(), chunk, &got, timeout);
            s.reads.push_back(got);
            if (got > 0)
                s.data.insert(s.data.end(), buf.begin(), buf.begin() + got);
            if (s.lastResult != 0 || got < chunk)
                break;
        }
        return s;
    }

    libusb_device_handle* handle = nullptr;
};

inline scansim::Sheet rawSheet(long long length, bool zeroLengthEnd = true)
{
    scansim::Sheet s;
    s.rawLength = length;
    s.zeroLengthEnd = zeroLengthEnd;
    return s;
}

} // namespace simtest
