/*
 * Gives the SANE tests a fixture that starts the backend on a freshly reset simulated scanner,
 * with helpers that set options, pull pages out and recognise them. A test loads sheets into the
 * simulator, calls openBackend(), then reads with readPage() or readBatch(). A page comes back as
 * a Frame, which toImage() turns into pixels and sheetNumber() into the sheet and side its chart
 * shows. The option and page helpers share the handle h, so the open has to come before them.
 */
#pragma once

// Drives the backend through its SANE entry points, in process, with the
// simulated scanner linked ahead of the library.

#include <gtest/gtest.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scannersim.h"

extern "C" {
// Declared by hand with C linkage, so the linker does not compare the parameter types: a signature
// changed in the backend must be changed here too.
SANE_Status sane_savrin_init(SANE_Int* version_code, SANE_Auth_Callback authorize);
void sane_savrin_exit(void);
SANE_Status sane_savrin_get_devices(const SANE_Device*** device_list, SANE_Bool local_only);
SANE_Status sane_savrin_open(SANE_String_Const name, SANE_Handle* h);
void sane_savrin_close(SANE_Handle h);
const SANE_Option_Descriptor* sane_savrin_get_option_descriptor(SANE_Handle h, SANE_Int n);
SANE_Status sane_savrin_control_option(SANE_Handle h, SANE_Int n, SANE_Action a, void* v, SANE_Int* i);
SANE_Status sane_savrin_get_parameters(SANE_Handle h, SANE_Parameters* p);
SANE_Status sane_savrin_start(SANE_Handle h);
SANE_Status sane_savrin_read(SANE_Handle h, SANE_Byte* buf, SANE_Int maxlen, SANE_Int* len);
void sane_savrin_cancel(SANE_Handle h);
SANE_Status sane_savrin_set_io_mode(SANE_Handle h, SANE_Bool m);
SANE_Status sane_savrin_get_select_fd(SANE_Handle h, SANE_Int* fd);
}

namespace sanetest {

struct Frame {
    SANE_Parameters params{};
    std::vector<uint8_t> data;
};

inline long long msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

class SaneFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scansim::reset();
        ASSERT_EQ(sane_savrin_init(nullptr, nullptr), SANE_STATUS_GOOD);
    }
    void TearDown() override
    {
        // The handle goes before sane_exit, and the leak checks come last: only after both calls
        // must the simulator count no open device and no libusb initialisation.
        if (h)
            sane_savrin_close(h);
        h = nullptr;
        sane_savrin_exit();
        // A test that captured standard error but never fetched it would leave the capture running
        // into the next test.
        if (capturing)
            debugLines();
        EXPECT_EQ(scansim::openHandles(), 0);
        EXPECT_EQ(scansim::libusbInits(), 0);
    }

    void openBackend()
    {
        ASSERT_EQ(sane_savrin_open("usb", &h), SANE_STATUS_GOOD);
    }

    // Starts the backend anew with its debug lines up to `level` going to
    // standard error, which is captured until debugLines().
    void captureDebugLines(int level = 1)
    {
        // The level is put in the environment between exit and init, so that the new init finds
        // it. Call this before openBackend(): a handle from before the exit is no longer valid.
        // Capture begins after init, so what init itself prints is not in debugLines().
        sane_savrin_exit();
        ::setenv("SANE_DEBUG_SAVRIN", std::to_string(level).c_str(), 1);
        ASSERT_EQ(sane_savrin_init(nullptr, nullptr), SANE_STATUS_GOOD);
        ::unsetenv("SANE_DEBUG_SAVRIN");
        ::testing::internal::CaptureStderr();
        capturing = true;
    }
    std::string debugLines()
    {
        capturing = false;
        return ::testing::internal::GetCapturedStderr();
    }

    int option(const char* name)
    {
        // Option 0 is SANE's count of options, so the search starts at 1; it ends at the first
        // index without a descriptor.
        for (int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_savrin_get_option_descriptor(h, i);
            if (!d)
                return -1;
            if (d->name && std::strcmp(d->name, name) == 0)
                return i;
        }
    }
    const SANE_Option_Descriptor* descriptor(const char* name)
    {
        return sane_savrin_get_option_descriptor(h, option(name));
    }
    SANE_Status setString(const char* name, const char* value, SANE_Int* info = nullptr)
    {
        // The option call takes a writable buffer, into which a backend may put the value it
        // really chose. At most 63 characters are copied into the zeroed 64, so the string stays
        // terminated.
        char buf[64] = {};
        std::strncpy(buf, value, sizeof buf - 1);
        return sane_savrin_control_option(h, option(name), SANE_ACTION_SET_VALUE, buf, info);
    }
    SANE_Status setWord(const char* name, SANE_Word value, SANE_Int* info = nullptr)
    {
        // A value the backend rounds is written to the local parameter and lost to the caller;
        // pass info, or read back with getWord().
        return sane_savrin_control_option(h, option(name), SANE_ACTION_SET_VALUE, &value, info);
    }
    std::string getString(const char* name)
    {
        char buf[64] = {};
        EXPECT_EQ(sane_savrin_control_option(h, option(name), SANE_ACTION_GET_VALUE, buf, nullptr),
                  SANE_STATUS_GOOD);
        return buf;
    }
    SANE_Word getWord(const char* name)
    {
        SANE_Word w = -12345;
        EXPECT_EQ(sane_savrin_control_option(h, option(name), SANE_ACTION_GET_VALUE, &w, nullptr),
                  SANE_STATUS_GOOD);
        return w;
    }

    // sane_start, then the whole page in reads of `chunk` bytes.
    SANE_Status readPage(Frame& f, int chunk = 65536)
    {
        // A start that fails returns its status with the frame untouched, which is how readBatch()
        // notices the end of the sheets. Once started, the result is GOOD even if reading ends
        // badly; the checks below record that as a test failure.
        SANE_Status st = sane_savrin_start(h);
        if (st != SANE_STATUS_GOOD)
            return st;
        // Asked for after the start, when SANE parameters are exact rather than an estimate.
        EXPECT_EQ(sane_savrin_get_parameters(h, &f.params), SANE_STATUS_GOOD);
        std::vector<uint8_t> buf(static_cast<size_t>(chunk));
        for (;;) {
            SANE_Int len = -1;
            st = sane_savrin_read(h, buf.data(), chunk, &len);
            if (st != SANE_STATUS_GOOD)
                break;
            f.data.insert(f.data.end(), buf.begin(), buf.begin() + len);
        }
        EXPECT_EQ(st, SANE_STATUS_EOF);
        EXPECT_EQ(f.data.size(), size_t(f.params.bytes_per_line) * size_t(f.params.lines));
        return SANE_STATUS_GOOD;
    }
    // Pages until sane_start fails; returns that status.
    SANE_Status readBatch(std::vector<Frame>& frames, int maxPages = 200)
    {
        // An emptied feeder ends this with NO_DOCS; GOOD means that maxPages was reached and
        // sheets may remain.
        for (int i = 0; i < maxPages; ++i) {
            Frame f;
            const SANE_Status st = readPage(f);
            if (st != SANE_STATUS_GOOD)
                return st;
            frames.push_back(std::move(f));
        }
        return SANE_STATUS_GOOD;
    }

    SANE_Handle h = nullptr;
    bool capturing = false;
};

// The page as an 8-bit grey or RGB image (lineart expanded: 1 = black = 0).
inline scansim::Image toImage(const Frame& f)
{
    scansim::Image img;
    img.width = f.params.pixels_per_line;
    img.height = f.params.lines;
    img.channels = f.params.format == SANE_FRAME_RGB ? 3 : 1;
    img.pixels.resize(size_t(img.width) * img.height * img.channels);
    for (int y = 0; y < img.height; ++y) {
        // Source rows are bytes_per_line apart, which may include padding; the image's rows are
        // packed.
        const uint8_t* row = f.data.data() + size_t(y) * f.params.bytes_per_line;
        uint8_t* out = img.pixels.data() + size_t(y) * img.width * img.channels;
        if (f.params.depth == 1) {
            // The leftmost pixel is the highest bit: x = 10 looks at byte 1 with mask 0x80 >> 2 =
            // 0x20.
            for (int x = 0; x < img.width; ++x)
                out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
        } else {
            std::memcpy(out, row, size_t(img.width) * img.channels);
        }
    }
    return img;
}

// The sheet number and side a chart page shows; -1 when it shows none.
inline int sheetNumber(const Frame& f, scansim::Side* side = nullptr)
{
    int number = -1;
    scansim::Side s = scansim::Side::Front;
    // On a page without a readable code, the caller's side keeps its old value.
    if (!scansim::readChartCode(toImage(f), number, s))
        return -1;
    if (side)
        *side = s;
    return number;
}

} // namespace sanetest
