// The paper size, the scan area, the preview and the sensors through the
// backend's entry points, on pages of the simulated scanner.

#include <thread>

#include "sanetest.h"
#include "testtime.h"

using namespace sanetest;
using Clock = std::chrono::steady_clock;

namespace {

class Area : public SaneFixture
{
protected:
    void SetUp() override
    {
        SaneFixture::SetUp();
        openBackend();
        ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
    }
    SANE_Parameters before()
    {
        SANE_Parameters p{};
        EXPECT_EQ(sane_savrin_get_parameters(h, &p), SANE_STATUS_GOOD);
        return p;
    }
    // The pages of these sheets, until the tray is empty.
    std::vector<Frame> scan(const std::vector<scansim::Sheet>& sheets)
    {
        scansim::loadTray(sheets);
        std::vector<Frame> frames;
        EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
        EXPECT_EQ(frames.size(), sheets.size());
        return frames;
    }
};

bool white(const scansim::Image& img, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0 * img.channels; x < x1 * img.channels; ++x)
            if (img.pixels[size_t(y) * size_t(img.width * img.channels) + size_t(x)] != 255)
                return false;
    return true;
}

scansim::Sheet sheet(double widthMm, double heightMm)
{
    scansim::Sheet s;
    s.widthMm = widthMm;
    s.heightMm = heightMm;
    return s;
}

} // namespace

// Auto: every page of its sheet's own size, the length told only once the
// sheet is read; a sheet longer than the longest paper size comes whole.
TEST_F(Area, PagesOfTheSheetsOwnSize)
{
    const SANE_Parameters p = before();
    EXPECT_EQ(p.pixels_per_line, 1728);
    EXPECT_EQ(p.lines, -1);
    const std::vector<Frame> frames = scan({scansim::card(), sheet(210, 500)});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(frames[0].params.pixels_per_line, 674, 4);
    EXPECT_NEAR(frames[0].params.lines, 425, 4);
    EXPECT_NEAR(frames[1].params.pixels_per_line, 1654, 4);
    EXPECT_NEAR(frames[1].params.lines, 3937, 4);
}

// A named paper size: pages of exactly that size, as announced before the
// scan, white where the sheet is smaller.
TEST_F(Area, AFixedPaperSizeGivesPagesOfExactlyThatSize)
{
    ASSERT_EQ(setString("paper-size", "A4"), SANE_STATUS_GOOD);
    EXPECT_EQ(getWord(SANE_NAME_PAGE_WIDTH), SANE_FIX(210));
    EXPECT_EQ(getWord(SANE_NAME_SCAN_BR_Y), SANE_FIX(297));
    const SANE_Parameters p = before();
    EXPECT_EQ(p.pixels_per_line, 1654);
    EXPECT_EQ(p.lines, 2339);
    const std::vector<Frame> frames = scan({scansim::card(), scansim::a4()});
    for (const Frame& f : frames) {
        EXPECT_EQ(f.params.pixels_per_line, p.pixels_per_line);
        EXPECT_EQ(f.params.lines, p.lines);
        EXPECT_EQ(f.params.bytes_per_line, p.bytes_per_line);
    }
    ASSERT_EQ(frames.size(), 2u);
    const scansim::Image card = toImage(frames[0]);
    EXPECT_TRUE(white(card, 0, 440, card.width, card.height)); // below the card
    EXPECT_TRUE(white(card, 690, 0, card.width, card.height)); // right of it
    EXPECT_FALSE(white(card, 0, 0, 670, 420));                 // the card's chart
    EXPECT_EQ(sheetNumber(frames[1]), 2);

    // Page width and length set one by one: a custom paper.
    ASSERT_EQ(setWord(SANE_NAME_PAGE_WIDTH, SANE_FIX(100)), SANE_STATUS_GOOD);
    EXPECT_EQ(getString("paper-size"), "Custom");
    EXPECT_EQ(getWord(SANE_NAME_SCAN_BR_X), SANE_FIX(100));
    ASSERT_EQ(setWord(SANE_NAME_PAGE_WIDTH, SANE_FIX(148)), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(SANE_NAME_PAGE_HEIGHT, SANE_FIX(210)), SANE_STATUS_GOOD);
    EXPECT_EQ(getString("paper-size"), "A5");
    ASSERT_EQ(setString("paper-size", "Auto"), SANE_STATUS_GOOD);
    EXPECT_EQ(before().lines, -1);
}

// The area is cut out of the straightened page: the same pixels as the
// whole page of the same sheet shows there, in every mode.
TEST_F(Area, TheAreaIsCutOutOfTheStraightenedPage)
{
    scansim::Sheet s = scansim::a4();
    s.number = 1;
    s.tiltDeg = 1.5;
    for (const char* mode : {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY, SANE_VALUE_SCAN_MODE_COLOR}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, mode), SANE_STATUS_GOOD);
        ASSERT_EQ(setString("paper-size", "Auto"), SANE_STATUS_GOOD);
        const std::vector<Frame> whole = scan({s});
        ASSERT_EQ(setWord(SANE_NAME_SCAN_TL_X, SANE_FIX(20.5)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(SANE_NAME_SCAN_TL_Y, SANE_FIX(30)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(SANE_NAME_SCAN_BR_X, SANE_FIX(120)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(SANE_NAME_SCAN_BR_Y, SANE_FIX(90)), SANE_STATUS_GOOD);
        const std::vector<Frame> part = scan({s});
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_EQ(part.size(), 1u);
        // 200 dpi: from pixel (161, 236), 784 x 473.
        const scansim::Image a = toImage(whole[0]);
        const scansim::Image b = toImage(part[0]);
        ASSERT_EQ(b.width, 784);
        ASSERT_EQ(b.height, 473);
        bool same = true;
        for (int y = 0; y < b.height && same; ++y)
            same = std::equal(b.pixels.begin() + y * b.width * b.channels,
                              b.pixels.begin() + (y + 1) * b.width * b.channels,
                              a.pixels.begin() + ((y + 236) * a.width + 161) * a.channels);
        EXPECT_TRUE(same);
    }
}

// A preview: at 200 dpi, the front only, the whole sheet whatever the area.
TEST_F(Area, APreviewIsQuickAndShowsTheWholeSheet)
{
    ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, 600), SANE_STATUS_GOOD);
    ASSERT_EQ(setString("paper-size", "A5"), SANE_STATUS_GOOD);
    SANE_Int info = 0;
    ASSERT_EQ(setWord(SANE_NAME_PREVIEW, SANE_TRUE, &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_PARAMS);
    const SANE_Parameters p = before();
    EXPECT_EQ(p.pixels_per_line, 1728);
    EXPECT_EQ(p.lines, -1);
    const std::vector<Frame> frames = scan({scansim::a4()});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0].params.pixels_per_line, 1654, 4);
    EXPECT_NEAR(frames[0].params.lines, 2338, 4);
    scansim::Side side = scansim::Side::Back;
    EXPECT_EQ(sheetNumber(frames[0], &side), 1);
    EXPECT_EQ(side, scansim::Side::Front);
    EXPECT_EQ(scansim::settings().dpi, 200);
}

// The sensors follow the scanner while it is open and idle: no scan starts.
TEST_F(Area, SensorsAreReadWithoutAScan)
{
    auto waitFor = [&](const char* name, SANE_Word value) {
        const auto until = Clock::now() + testtime::ceiling(10000);
        while (getWord(name) != value && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return getWord(name) == value;
    };
    scansim::addSheets(1);
    EXPECT_TRUE(waitFor(SANE_NAME_PAGE_LOADED, SANE_TRUE));
    EXPECT_EQ(getWord(SANE_NAME_COVER_OPEN), SANE_FALSE);
    // The cover is opened for a while (byte 1, bit 1 of the state reply).
    scansim::scriptStateReplies(std::vector<std::array<uint8_t, 4>>(40, {0x00, 0x02, 0x00, 0x00}));
    EXPECT_TRUE(waitFor(SANE_NAME_COVER_OPEN, SANE_TRUE));
    EXPECT_EQ(getWord(SANE_NAME_PAGE_LOADED), SANE_FALSE);
    EXPECT_TRUE(waitFor(SANE_NAME_COVER_OPEN, SANE_FALSE));
    EXPECT_TRUE(waitFor(SANE_NAME_PAGE_LOADED, SANE_TRUE));
    for (const std::vector<uint8_t>& c : scansim::commandsExceptQueries())
        EXPECT_FALSE(c.size() == 5 && c[0] == 0x1A && c[1] == 0x40) << "a start command went out";
    EXPECT_EQ(scansim::traySheets(), 1);
}
