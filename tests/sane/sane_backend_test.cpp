// The backend through its SANE entry points: options, pages against the
// library's own BMP pages, a device list that opens nothing, empty tray,
// scanner errors, lost sheets, lost connection, cancel at every moment and
// the sheets it keeps, the select descriptor and the bound on held pages.

#include <QImage>
#include <QObject>

#include <libusb-1.0/libusb.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sanetest.h"
#include "savrinscan.h"
#include "testtime.h"

using namespace sanetest;
using Clock = std::chrono::steady_clock;

namespace {

// The library's BMP pages for these sheets and settings, straight from the
// facade, decoded by Qt: what the backend's frames must show.
// Waits until the host has read this many sheets from the scanner.
bool sheetsRead(int count)
{
    const auto until = Clock::now() + testtime::ceiling(20000);
    while (scansim::sheetsDelivered() < count && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return scansim::sheetsDelivered() >= count;
}

std::vector<scansim::Image> libraryPages(const std::vector<scansim::Sheet>& sheets, int dpi, int type, int side)
{
    scansim::reset();
    scansim::loadTray(sheets);
    std::mutex m;
    std::condition_variable cv;
    std::vector<scansim::Image> pages;
    bool paper = false, ended = false;
    savrin::SavrinScan dev;
    QObject::connect(&dev, &savrin::SavrinScan::InfoChanged, [&](savrin::eDeviceInfo info) {
        std::lock_guard<std::mutex> lock(m);
        paper = paper || info == savrin::ePaperOn;
        cv.notify_all();
    });
    QObject::connect(&dev, &savrin::SavrinScan::ImageGenerated, [&](uchar* f, int fl, uchar* b, int bl) {
        std::lock_guard<std::mutex> lock(m);
        for (auto bmp : {std::make_pair(f, fl), std::make_pair(b, bl)}) {
            if (!bmp.first)
                continue;
            QImage img;
            EXPECT_TRUE(img.loadFromData(bmp.first, bmp.second, "BMP"));
            scansim::Image page;
            page.width = img.width();
            page.height = img.height();
            page.channels = type == 2 ? 3 : 1;
            const QImage conv = img.convertToFormat(type == 2 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
            for (int y = 0; y < page.height; ++y)
                page.pixels.insert(page.pixels.end(), conv.constScanLine(y),
                                   conv.constScanLine(y) + size_t(page.width) * page.channels);
            pages.push_back(std::move(page));
            delete[] bmp.first;
        }
    });
    QObject::connect(&dev, &savrin::SavrinScan::ScanEnd, [&]() {
        std::lock_guard<std::mutex> lock(m);
        ended = true;
        cv.notify_all();
    });
    EXPECT_TRUE(dev.Initialize());
    savrin::SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(ushort(dpi));
    cfg->setImageType(uchar(type));
    cfg->setScanSide(uchar(side));
    EXPECT_TRUE(dev.OpenDevice());
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, testtime::ceiling(20000), [&] { return paper; }));
    }
    EXPECT_TRUE(dev.StartScan(0));
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, testtime::ceiling(120000), [&] { return ended; }));
    }
    dev.Release();
    std::lock_guard<std::mutex> lock(m);
    return pages;
}

} // namespace

class Options : public SaneFixture
{
protected:
    void SetUp() override
    {
        SaneFixture::SetUp();
        scansim::addSheets(1);
        openBackend();
    }
};

TEST_F(Options, DescriptorsUseTheWellKnownNamesTypesAndConstraints)
{
    SANE_Word count = 0;
    ASSERT_EQ(sane_savrin_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(count, 23);
    EXPECT_EQ(sane_savrin_get_option_descriptor(h, count), nullptr);

    struct Expect {
        const char* name;
        SANE_Value_Type type;
        SANE_Constraint_Type constraint;
        const char* value; // as text for strings, as number for words
    };
    const Expect table[] = {
        {SANE_NAME_SCAN_SOURCE, SANE_TYPE_STRING, SANE_CONSTRAINT_STRING_LIST, "ADF Duplex"},
        {SANE_NAME_SCAN_MODE, SANE_TYPE_STRING, SANE_CONSTRAINT_STRING_LIST, "Gray"},
        {SANE_NAME_SCAN_RESOLUTION, SANE_TYPE_INT, SANE_CONSTRAINT_WORD_LIST, "200"},
        {SANE_NAME_PREVIEW, SANE_TYPE_BOOL, SANE_CONSTRAINT_NONE, "0"},
        {"paper-size", SANE_TYPE_STRING, SANE_CONSTRAINT_STRING_LIST, "Auto"},
        // Millimetres as SANE_Fixed: the widest and longest sheet.
        {SANE_NAME_PAGE_WIDTH, SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE, "14382268"},
        {SANE_NAME_PAGE_HEIGHT, SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE, "28298444"},
        {SANE_NAME_SCAN_TL_X, SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE, "0"},
        {SANE_NAME_SCAN_TL_Y, SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE, "0"},
        {SANE_NAME_SCAN_BR_X, SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE, "14382268"},
        {SANE_NAME_SCAN_BR_Y, SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE, "28298444"},
        {SANE_NAME_THRESHOLD, SANE_TYPE_INT, SANE_CONSTRAINT_RANGE, "128"},
        {"threshold-auto", SANE_TYPE_BOOL, SANE_CONSTRAINT_NONE, "0"},
        {"dropout", SANE_TYPE_STRING, SANE_CONSTRAINT_STRING_LIST, "None"},
        {"double-feed", SANE_TYPE_BOOL, SANE_CONSTRAINT_NONE, "1"},
        {SANE_NAME_PAGE_LOADED, SANE_TYPE_BOOL, SANE_CONSTRAINT_NONE, "1"},
        {SANE_NAME_COVER_OPEN, SANE_TYPE_BOOL, SANE_CONSTRAINT_NONE, "0"},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        const SANE_Option_Descriptor* d = descriptor(e.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type, e.type);
        EXPECT_EQ(d->constraint_type, e.constraint);
        if (e.type == SANE_TYPE_STRING)
            EXPECT_EQ(getString(e.name), e.value);
        else
            EXPECT_EQ(getWord(e.name), std::atoi(e.value));
    }
    const SANE_Word* dpis = descriptor(SANE_NAME_SCAN_RESOLUTION)->constraint.word_list;
    EXPECT_EQ(std::vector<SANE_Word>(dpis, dpis + 4), (std::vector<SANE_Word>{3, 200, 300, 600}));
    EXPECT_EQ(descriptor(SANE_NAME_SCAN_RESOLUTION)->unit, SANE_UNIT_DPI);
    EXPECT_EQ(descriptor(SANE_NAME_THRESHOLD)->constraint.range->min, 1);
    EXPECT_EQ(descriptor(SANE_NAME_THRESHOLD)->constraint.range->max, 254);
    const SANE_String_Const* modes = descriptor(SANE_NAME_SCAN_MODE)->constraint.string_list;
    EXPECT_STREQ(modes[0], SANE_VALUE_SCAN_MODE_LINEART);
    EXPECT_STREQ(modes[1], SANE_VALUE_SCAN_MODE_GRAY);
    EXPECT_STREQ(modes[2], SANE_VALUE_SCAN_MODE_COLOR);
    EXPECT_EQ(modes[3], nullptr);

    for (const char* name : {SANE_NAME_PAGE_WIDTH, SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_BR_Y})
        EXPECT_EQ(descriptor(name)->unit, SANE_UNIT_MM) << name;

    // The sensors: read-only, set by the hardware.
    for (const char* name : {SANE_NAME_PAGE_LOADED, SANE_NAME_COVER_OPEN}) {
        SCOPED_TRACE(name);
        const SANE_Option_Descriptor* sensor = descriptor(name);
        EXPECT_TRUE(sensor->cap & SANE_CAP_HARD_SELECT);
        EXPECT_FALSE(sensor->cap & SANE_CAP_SOFT_SELECT);
        EXPECT_EQ(setWord(name, SANE_FALSE), SANE_STATUS_INVAL);
    }

    // Groups come before their options.
    EXPECT_EQ(sane_savrin_get_option_descriptor(h, 1)->type, SANE_TYPE_GROUP);
}

TEST_F(Options, ValuesOutsideTheConstraintAreRefusedNotClamped)
{
    ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART), SANE_STATUS_GOOD);
    struct Bad {
        const char* name;
        const char* text; // null: a word
        SANE_Word word;
    };
    const Bad table[] = {
        {SANE_NAME_SCAN_RESOLUTION, nullptr, 250}, {SANE_NAME_SCAN_RESOLUTION, nullptr, 1200},
        {SANE_NAME_SCAN_RESOLUTION, nullptr, 0},   {SANE_NAME_THRESHOLD, nullptr, 0},
        {SANE_NAME_THRESHOLD, nullptr, 255},       {SANE_NAME_THRESHOLD, nullptr, -1},
        {"threshold-auto", nullptr, 2},            {"double-feed", nullptr, -1},
        {SANE_NAME_SCAN_MODE, "Halftone", 0},      {SANE_NAME_SCAN_SOURCE, "Flatbed", 0},
        {SANE_NAME_SCAN_SOURCE, "", 0},            {"dropout", "Yellow", 0},
        {"paper-size", "B5", 0},                   {SANE_NAME_PREVIEW, nullptr, 3},
        {SANE_NAME_SCAN_TL_X, nullptr, SANE_FIX(-1)}, {SANE_NAME_SCAN_BR_X, nullptr, SANE_FIX(220)},
        {SANE_NAME_SCAN_BR_Y, nullptr, SANE_FIX(432)}, {SANE_NAME_PAGE_WIDTH, nullptr, SANE_FIX(10)},
    };
    for (const Bad& b : table) {
        SCOPED_TRACE(std::string(b.name) + " " + (b.text ? b.text : std::to_string(b.word)));
        SANE_Int info = -1;
        EXPECT_EQ(b.text ? setString(b.name, b.text, &info) : setWord(b.name, b.word, &info), SANE_STATUS_INVAL);
    }
    EXPECT_EQ(getWord(SANE_NAME_SCAN_RESOLUTION), 200);
    EXPECT_EQ(getWord(SANE_NAME_THRESHOLD), 128);
    EXPECT_EQ(getString(SANE_NAME_SCAN_MODE), SANE_VALUE_SCAN_MODE_LINEART);
    EXPECT_EQ(getString(SANE_NAME_SCAN_SOURCE), "ADF Duplex");
    EXPECT_EQ(getString("dropout"), "None");
    // Boundaries are inside.
    EXPECT_EQ(setWord(SANE_NAME_THRESHOLD, 1), SANE_STATUS_GOOD);
    EXPECT_EQ(setWord(SANE_NAME_THRESHOLD, 254), SANE_STATUS_GOOD);
    EXPECT_EQ(getWord(SANE_NAME_THRESHOLD), 254);
}

TEST_F(Options, SettingAnOptionReloadsWhatDependsOnIt)
{
    auto active = [&](const char* name) { return SANE_OPTION_IS_ACTIVE(descriptor(name)->cap); };
    // Grey: no threshold, dropout available.
    EXPECT_FALSE(active(SANE_NAME_THRESHOLD));
    EXPECT_FALSE(active("threshold-auto"));
    EXPECT_TRUE(active("dropout"));
    EXPECT_EQ(setWord(SANE_NAME_THRESHOLD, 100), SANE_STATUS_INVAL);

    SANE_Int info = 0;
    ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info & (SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS),
              SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    EXPECT_TRUE(active(SANE_NAME_THRESHOLD));
    EXPECT_TRUE(active("threshold-auto"));

    ASSERT_EQ(setWord("threshold-auto", SANE_TRUE, &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_FALSE(active(SANE_NAME_THRESHOLD));
    EXPECT_EQ(setWord(SANE_NAME_THRESHOLD, 100), SANE_STATUS_INVAL);

    ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_COLOR, &info), SANE_STATUS_GOOD);
    EXPECT_FALSE(active("dropout"));
    EXPECT_FALSE(active("threshold-auto"));
    EXPECT_EQ(setString("dropout", "Red"), SANE_STATUS_INVAL);

    ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, 600, &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_PARAMS);
    SANE_Parameters p{};
    ASSERT_EQ(sane_savrin_get_parameters(h, &p), SANE_STATUS_GOOD);
    // Before a scan of sheets of their own size: the widest line, the
    // length not known yet.
    EXPECT_EQ(p.format, SANE_FRAME_RGB);
    EXPECT_EQ(p.pixels_per_line, 5184);
    EXPECT_EQ(p.lines, -1);
    EXPECT_EQ(p.bytes_per_line, 3 * 5184);
    // An A4 page at the chosen resolution.
    ASSERT_EQ(setString("paper-size", "A4", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info & (SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS),
              SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    ASSERT_EQ(sane_savrin_get_parameters(h, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.pixels_per_line, 4961);
    EXPECT_EQ(p.lines, 7016);
    setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART);
    setWord(SANE_NAME_SCAN_RESOLUTION, 200);
    ASSERT_EQ(sane_savrin_get_parameters(h, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.depth, 1);
    EXPECT_EQ(p.pixels_per_line, 1654);
    EXPECT_EQ(p.bytes_per_line, 207);
}

TEST_F(Options, PageLoadedFollowsTheTray)
{
    EXPECT_EQ(getWord(SANE_NAME_PAGE_LOADED), SANE_TRUE);
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(getWord(SANE_NAME_PAGE_LOADED), SANE_FALSE);
}

class Scans : public SaneFixture
{
};

struct PixelCase {
    const char* mode;
    const char* source;
    int dpi;
    int type;
    int side;
    size_t pagesPerSheet;
};

class Pixels : public SaneFixture, public ::testing::WithParamInterface<PixelCase>
{
};

TEST_P(Pixels, FramesEqualTheLibrarysPages)
{
    PixelCase c = GetParam();
#ifdef SAVRIN_THREAD_SANITIZER
    // Under ThreadSanitizer the frames of the larger resolutions are the same
    // code as at 200 dpi, and their pixel comparison takes minutes: the mode
    // and source of such a case run at 200 dpi (its threads, its batch), and
    // 600 dpi colour, whose mode and duplex source the other cases have, is
    // compared in the other builds (and by scanimage_test.sh).
    if (c.dpi == 600)
        GTEST_SKIP() << "600 dpi colour is checked outside ThreadSanitizer";
    c.dpi = 200;
#endif
    std::vector<scansim::Sheet> sheets(2, scansim::a4());
    sheets[1].tiltDeg = 1.5;
    const std::vector<scansim::Image> expected = libraryPages(sheets, c.dpi, c.type, c.side);
    ASSERT_EQ(expected.size(), 2 * c.pagesPerSheet);

    scansim::reset();
    scansim::loadTray(sheets);
    // No settings file or anything else lands in the host's folder.
    const std::filesystem::path before = std::filesystem::current_path();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("sane-cwd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    openBackend();
    ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, c.mode), SANE_STATUS_GOOD);
    ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, c.source), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, c.dpi), SANE_STATUS_GOOD);
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    sane_savrin_close(h);
    h = nullptr;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);

    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const SANE_Parameters& p = frames[i].params;
        EXPECT_EQ(p.last_frame, SANE_TRUE);
        EXPECT_EQ(p.format, c.type == 2 ? SANE_FRAME_RGB : SANE_FRAME_GRAY);
        EXPECT_EQ(p.depth, c.type == 0 ? 1 : 8);
        const int perPixel = c.type == 2 ? 3 : 1;
        EXPECT_EQ(p.bytes_per_line, c.type == 0 ? (p.pixels_per_line + 7) / 8 : p.pixels_per_line * perPixel);
        const scansim::Image got = toImage(frames[i]);
        ASSERT_EQ(got.width, expected[i].width);
        ASSERT_EQ(got.height, expected[i].height);
        EXPECT_TRUE(got.pixels == expected[i].pixels);
        if (c.type == 0) {
            // Padding bits at the end of a line are zero (white).
            const int pad = p.bytes_per_line * 8 - p.pixels_per_line;
            if (pad > 0) {
                EXPECT_EQ(frames[i].data[size_t(p.bytes_per_line) - 1] & ((1 << pad) - 1), 0);
            }
        }
    }
    // Duplex: front, back, front, back, in sheet order.
    if (c.side == 0) {
        scansim::Side side;
        EXPECT_EQ(sheetNumber(frames[1], &side), 1);
        EXPECT_EQ(side, scansim::Side::Back);
        EXPECT_EQ(sheetNumber(frames[2], &side), 2);
        EXPECT_EQ(side, scansim::Side::Front);
    }
}

INSTANTIATE_TEST_SUITE_P(ModesSourcesResolutions, Pixels,
                         ::testing::Values(PixelCase{"Lineart", "ADF Duplex", 200, 0, 0, 2},
                                           PixelCase{"Gray", "ADF Front", 200, 1, 1, 1},
                                           PixelCase{"Color", "ADF Back", 200, 2, 2, 1},
                                           PixelCase{"Gray", "ADF Duplex", 300, 1, 0, 2},
                                           PixelCase{"Color", "ADF Duplex", 600, 2, 0, 2}),
                         [](const ::testing::TestParamInfo<PixelCase>& i) {
                             std::string source = i.param.source + 4; // without "ADF "
                             return std::string(i.param.mode) + source + std::to_string(i.param.dpi);
                         });

TEST_F(Scans, EmptyTrayEndsTheBatchAndTheNextScanWorks)
{
    openBackend();
    const auto t = Clock::now();
    EXPECT_EQ(sane_savrin_start(h), SANE_STATUS_NO_DOCS);
    // At once, not after a wait for paper: a ceiling far from the seconds a
    // paper wait takes, scaled for slow machines.
    EXPECT_LT(msSince(t), testtime::ms(3000));
    SANE_Int len = 0;
    SANE_Byte b[16];
    EXPECT_NE(sane_savrin_read(h, b, sizeof b, &len), SANE_STATUS_GOOD);
    EXPECT_EQ(len, 0);
    scansim::addSheets(1);
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(Scans, DevicesAndOpen)
{
    const SANE_Device** list = nullptr;
    ASSERT_EQ(sane_savrin_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    ASSERT_NE(list[0], nullptr);
    EXPECT_STREQ(list[0]->name, "usb");
    EXPECT_STREQ(list[0]->vendor, "Savrin");
    EXPECT_STREQ(list[0]->type, "sheetfed scanner");
    EXPECT_EQ(list[1], nullptr);
    EXPECT_EQ(scansim::openHandles(), 0); // the probe closed again

    SANE_Handle other = nullptr;
    EXPECT_EQ(sane_savrin_open("nonsuch", &other), SANE_STATUS_INVAL);
    ASSERT_EQ(sane_savrin_open("", &h), SANE_STATUS_GOOD);
    EXPECT_EQ(sane_savrin_open("usb", &other), SANE_STATUS_DEVICE_BUSY);
    ASSERT_EQ(sane_savrin_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    EXPECT_NE(list[0], nullptr); // open, so attached
    sane_savrin_close(h);
    h = nullptr;

    scansim::unplug();
    ASSERT_EQ(sane_savrin_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_NE(sane_savrin_open("usb", &h), SANE_STATUS_GOOD);
    h = nullptr;
}

// Listing reads the device list only: no open (one would fail here), no
// command, not even a state query.
TEST_F(Scans, ListingDevicesOpensAndSendsNothing)
{
    scansim::failCall(scansim::Call::Open, LIBUSB_ERROR_ACCESS);
    const SANE_Device** list = nullptr;
    ASSERT_EQ(sane_savrin_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    EXPECT_NE(list[0], nullptr);
    EXPECT_TRUE(scansim::commands().empty());
    EXPECT_EQ(scansim::stateQueries(), 0);
    EXPECT_EQ(scansim::openHandles(), 0);
    scansim::failCall(scansim::Call::Open, 0);
}

TEST_F(Scans, OptionsChangedWhileOpenReachTheScannerAtTheNextScan)
{
    scansim::addSheets(8);
    openBackend();
    EXPECT_EQ(scansim::settings().dpi, 200);
    ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, 300), SANE_STATUS_GOOD);
    ASSERT_EQ(setString("dropout", "Red"), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord("double-feed", SANE_FALSE), SANE_STATUS_GOOD);
    ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
    Frame f;
    ASSERT_EQ(readPage(f), SANE_STATUS_GOOD);
    EXPECT_EQ(scansim::settings().dpi, 300);
    EXPECT_EQ(scansim::settings().light, 1);
    EXPECT_FALSE(scansim::settings().doubleCheck);
    EXPECT_NEAR(f.params.pixels_per_line, 2480, 8); // A4 width at 300 dpi
    // While the scan runs the options stay as they are.
    EXPECT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, 600), SANE_STATUS_DEVICE_BUSY);
    sane_savrin_cancel(h);
    ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, "Color"), SANE_STATUS_GOOD);
    Frame g;
    ASSERT_EQ(readPage(g), SANE_STATUS_GOOD);
    EXPECT_TRUE(scansim::settings().colour);
    EXPECT_EQ(scansim::settings().light, 7); // colour needs every lamp
    EXPECT_EQ(g.params.format, SANE_FRAME_RGB);
}

struct ErrorCase {
    const char* name;
    uint8_t errorBits;
    scansim::ErrorTiming timing;
    SANE_Status status;
    size_t pages; // before the status: sheets 1 and 2, and sheet 3 when its image was complete
};

class Errors : public SaneFixture, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(Errors, AtSheetThreeTheCompletedPagesComeFirstThenTheStatus)
{
    const ErrorCase c = GetParam();
    std::vector<scansim::Sheet> sheets(5);
    sheets[2].errorBits = c.errorBits;
    sheets[2].errorTiming = c.timing;
    scansim::loadTray(sheets);
    openBackend();
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), c.status);
    ASSERT_EQ(frames.size(), c.pages);
    EXPECT_EQ(sheetNumber(frames.back()), int(c.pages / 2));
    // The next scan goes on with the sheets behind the faulty one.
    frames.clear();
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(sheetNumber(frames[0]), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Errors,
    ::testing::Values(ErrorCase{"Jam", 0x04, scansim::ErrorTiming::WhileFeeding, SANE_STATUS_JAMMED, 4},
                      ErrorCase{"DoubleFeed", 0x40, scansim::ErrorTiming::WhileFeeding, SANE_STATUS_JAMMED, 4},
                      ErrorCase{"CoverOpen", 0x02, scansim::ErrorTiming::WhileFeeding, SANE_STATUS_COVER_OPEN, 4},
                      ErrorCase{"FeedError", 0x08, scansim::ErrorTiming::WhileFeeding, SANE_STATUS_JAMMED, 4},
                      ErrorCase{"TrayClosed", 0x01, scansim::ErrorTiming::WhileFeeding, SANE_STATUS_NO_DOCS, 4},
                      ErrorCase{"JamWithImage", 0x04, scansim::ErrorTiming::WithImageReady, SANE_STATUS_JAMMED, 6}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST_F(Scans, JamOnTheFirstSheet)
{
    std::vector<scansim::Sheet> sheets(2);
    sheets[0].errorBits = 0x04;
    scansim::loadTray(sheets);
    openBackend();
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_JAMMED);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    EXPECT_EQ(frames.size(), 2u);
}

// A sheet the scanner fed and the core could not make pages of is not
// skipped: the frontend gets a status in its place, and the sheets behind
// it come with the next scan.
TEST_F(Scans, ALostSheetGivesTheFrontendAStatusInItsPlace)
{
    std::vector<scansim::Sheet> sheets(4);
    sheets[1].rawLength = 100000; // too little data for a page
    scansim::loadTray(sheets);
    openBackend();
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_IO_ERROR);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(sheetNumber(frames[1]), 1);
    frames.clear();
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(sheetNumber(frames[0]), 3);
    EXPECT_EQ(sheetNumber(frames[3]), 4);
}

TEST_F(Scans, UnplugDuringAPageThenReplug)
{
    // More sheets than the backend lets the scanner feed ahead.
    scansim::addSheets(10);
    openBackend();
    Frame first;
    ASSERT_EQ(readPage(first), SANE_STATUS_GOOD);
    // The scanner vanishes in the middle of the next sheet's data.
    scansim::unplugAfterImageBytes(1000000);
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_IO_ERROR);
    EXPECT_GE(frames.size(), 1u); // the back of sheet 1 at least
    for (const Frame& f : frames)
        EXPECT_NE(sheetNumber(f), -1);
    EXPECT_EQ(sane_savrin_start(h), SANE_STATUS_IO_ERROR); // still unplugged
    scansim::plug();
    Frame again;
    ASSERT_EQ(readPage(again), SANE_STATUS_GOOD);
    EXPECT_GE(sheetNumber(again), 3);
}

TEST_F(Scans, CancelMidPage)
{
    scansim::addSheets(8);
    openBackend();
    ASSERT_EQ(sane_savrin_start(h), SANE_STATUS_GOOD);
    SANE_Byte buf[4096];
    SANE_Int len = 0;
    ASSERT_EQ(sane_savrin_read(h, buf, sizeof buf, &len), SANE_STATUS_GOOD);
    // From here a sheet takes the scanner half a minute: a cancel that waited
    // for the scanner (the sheet in flight, the feeder's stop) would return
    // only after the next sheet is delivered. It returns first.
    scansim::setRate(0.25);
    const int delivered = scansim::sheetsDelivered();
    sane_savrin_cancel(h);
    EXPECT_EQ(scansim::sheetsDelivered(), delivered) << "sane_cancel waited for the scanner";
    scansim::setRate(0);
    EXPECT_EQ(sane_savrin_read(h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
    EXPECT_EQ(len, 0);
    // The next scan starts afresh: a front page, of a later sheet.
    Frame f;
    ASSERT_EQ(readPage(f), SANE_STATUS_GOOD);
    scansim::Side side;
    EXPECT_GE(sheetNumber(f, &side), 2);
    EXPECT_EQ(side, scansim::Side::Front);
}

TEST_F(Scans, CancelBetweenPagesStopsTheBatch)
{
    scansim::addSheets(6);
    openBackend();
    Frame front;
    ASSERT_EQ(readPage(front), SANE_STATUS_GOOD);
    EXPECT_EQ(sheetNumber(front), 1);
    sane_savrin_cancel(h);
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    ASSERT_FALSE(frames.empty());
    scansim::Side side;
    EXPECT_GE(sheetNumber(frames[0], &side), 2); // not the back of sheet 1
    EXPECT_EQ(side, scansim::Side::Front);
    EXPECT_EQ(frames.size() % 2, 0u);
    EXPECT_LT(frames.size(), 12u);
}

struct KeepCase {
    const char* source;
    size_t pagesPerSheet;
};

class CancelAfterAPage : public SaneFixture, public ::testing::WithParamInterface<KeepCase>
{
};

// One page, then a cancel (a single-page scan, a preview, scanimage without
// --batch), then a batch: the sheets the scanner drew in meanwhile come
// first, then the rest of the tray; only the rest of the first sheet goes.
TEST_P(CancelAfterAPage, KeepsTheSheetsAlreadyFedForTheNextScan)
{
    const KeepCase c = GetParam();
    const int kSheets = 6;
    scansim::addSheets(kSheets);
    openBackend();
    ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, c.source), SANE_STATUS_GOOD);
    Frame first;
    ASSERT_EQ(readPage(first), SANE_STATUS_GOOD);
    EXPECT_EQ(sheetNumber(first), 1);
    ASSERT_TRUE(sheetsRead(2)) << "the scanner did not feed ahead";
    sane_savrin_cancel(h);
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    ASSERT_EQ(frames.size(), (kSheets - 1) * c.pagesPerSheet);
    for (size_t i = 0; i < frames.size(); ++i) {
        scansim::Side side;
        EXPECT_EQ(sheetNumber(frames[i], &side), 2 + int(i / c.pagesPerSheet)) << i;
        EXPECT_EQ(side, c.pagesPerSheet == 2 && i % 2 ? scansim::Side::Back : scansim::Side::Front) << i;
    }
    EXPECT_EQ(scansim::sheetsFed(), kSheets);
}

INSTANTIATE_TEST_SUITE_P(Sources, CancelAfterAPage,
                         ::testing::Values(KeepCase{"ADF Duplex", 2}, KeepCase{"ADF Front", 1}),
                         [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.source + 4); });

class KeptSheets : public SaneFixture, public ::testing::WithParamInterface<bool>
{
};

// Sheets kept from a cancelled scan that the next one cannot take (its
// settings differ, or the handle is closed) are named, each of them; a scan
// with other settings starts at the next sheet of the tray.
TEST_P(KeptSheets, ThatCannotBeDeliveredAreNamed)
{
    const bool close = GetParam();
    captureDebugLines(1);
    scansim::addSheets(5);
    openBackend();
    Frame first;
    ASSERT_EQ(readPage(first), SANE_STATUS_GOOD);
    ASSERT_TRUE(sheetsRead(2)) << "the scanner did not feed ahead";
    sane_savrin_cancel(h);
    int named = 0; // sheets from 2 on that the log must name
    std::vector<Frame> frames;
    if (close) {
        sane_savrin_close(h);
        h = nullptr;
        named = scansim::sheetsFed();
    } else {
        ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, 300), SANE_STATUS_GOOD);
        EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
        ASSERT_FALSE(frames.empty());
        named = sheetNumber(frames[0]) - 1;
        EXPECT_EQ(frames.size(), size_t(2 * (5 - named)));
        EXPECT_EQ(sheetNumber(frames.back()), 5);
    }
    const std::string log = debugLines();
    EXPECT_GE(named, 2);
    for (int sheet = 2; sheet <= named; ++sheet)
        for (const char* side : {"front", "back"})
            EXPECT_NE(log.find("sheet " + std::to_string(sheet) + ", " + side + " page, not delivered"),
                      std::string::npos)
                << "sheet " << sheet << " " << side << " not named:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Causes, KeptSheets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "HandleClosed" : "SettingsChanged");
                         });

TEST_F(Scans, CancelWhileASheetFeeds)
{
    scansim::addSheets(3);
    scansim::setRate(0.25); // a sheet takes half a minute
    openBackend();
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, returned = false;
    SANE_Status started = SANE_STATUS_GOOD;
    std::thread frontend([&] {
        {
            std::lock_guard<std::mutex> lock(m);
            entered = true;
        }
        cv.notify_all();
        const SANE_Status st = sane_savrin_start(h);
        std::lock_guard<std::mutex> lock(m);
        started = st;
        returned = true;
        cv.notify_all();
    });
    // The frontend is in sane_start and the scanner has taken the first sheet.
    bool feeding = false;
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, testtime::ceiling(10000), [&] { return entered; }));
    }
    const auto until = Clock::now() + testtime::ceiling(10000);
    while (!(feeding = scansim::traySheets() < 3) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(feeding) << "the scanner did not take a sheet; tray " << scansim::traySheets();
    sane_savrin_cancel(h);
    // sane_start returns cancelled before the sheet is delivered (not when it is).
    bool cancelledInTime = false;
    int deliveredAtReturn = -1;
    {
        std::unique_lock<std::mutex> lock(m);
        cancelledInTime = cv.wait_for(lock, testtime::ceiling(10000), [&] { return returned; });
        deliveredAtReturn = scansim::sheetsDelivered();
    }
    scansim::setRate(0); // a start that did not return ends with the sheet now
    frontend.join();
    EXPECT_TRUE(cancelledInTime) << "sane_start did not return after sane_cancel";
    EXPECT_EQ(deliveredAtReturn, 0) << "sane_start waited for the sheet";
    EXPECT_EQ(started, SANE_STATUS_CANCELLED);
    Frame f;
    ASSERT_EQ(readPage(f), SANE_STATUS_GOOD);
    EXPECT_EQ(f.params.lines * f.params.bytes_per_line, int(f.data.size()));
}

TEST_F(Scans, NonBlockingReadsAndTheSelectDescriptor)
{
    scansim::addSheets(1);
    openBackend();
    EXPECT_EQ(sane_savrin_set_io_mode(h, SANE_TRUE), SANE_STATUS_INVAL); // only after sane_start
    ASSERT_EQ(sane_savrin_start(h), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_savrin_set_io_mode(h, SANE_TRUE), SANE_STATUS_GOOD);
    SANE_Int fd = -1;
    ASSERT_EQ(sane_savrin_get_select_fd(h, &fd), SANE_STATUS_GOOD);
    auto readable = [&] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    };
    EXPECT_TRUE(readable());
    SANE_Parameters p{};
    sane_savrin_get_parameters(h, &p);
    std::vector<SANE_Byte> buf(100000);
    long long total = 0;
    SANE_Status st;
    SANE_Int len = 0;
    while ((st = sane_savrin_read(h, buf.data(), SANE_Int(buf.size()), &len)) == SANE_STATUS_GOOD)
        total += len;
    EXPECT_EQ(st, SANE_STATUS_EOF);
    EXPECT_EQ(total, (long long)p.bytes_per_line * p.lines);
    EXPECT_FALSE(readable());
    ASSERT_EQ(sane_savrin_start(h), SANE_STATUS_GOOD); // the back
    EXPECT_TRUE(readable());
    sane_savrin_cancel(h);
    EXPECT_FALSE(readable());
}

TEST_F(Scans, ASlowFrontendHoldsOnlyAFewSheets)
{
    scansim::addSheets(12);
    openBackend();
    Frame first;
    ASSERT_EQ(readPage(first), SANE_STATUS_GOOD);
    // The frontend pauses; the scanner must not feed the whole tray meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_LE(scansim::sheetsDelivered(), 5);
    EXPECT_GE(scansim::traySheets(), 7);
    std::vector<Frame> frames{first};
    for (;;) {
        Frame f;
        const SANE_Status st = readPage(f);
        if (st != SANE_STATUS_GOOD) {
            EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
            break;
        }
        frames.push_back(std::move(f));
        // Sheets scanned but not yet read by the frontend stay few.
        EXPECT_LE(scansim::sheetsDelivered() - int(frames.size()) / 2, 5);
    }
    EXPECT_EQ(frames.size(), 24u);
}
