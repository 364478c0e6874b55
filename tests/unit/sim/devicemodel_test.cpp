// The scanner as a host sees it: replies driven by state queries, sheets
// read in chunks, page limit, abort, errors, leftover data and replug.

#include "rawreference.h"
#include "simfixture.h"

#include <atomic>
#include <cmath>
#include <thread>
#include "testtime.h"

using namespace scansim;
using namespace simtest;

namespace {

// Drives the simulated scanner through its USB interface as a host would: load the tray, send a
// start command, query the state, read the image data, and compare every reply. The model moves on
// when it is queried, so the number and order of queries is part of what each test checks; one too
// many would shift all replies after it. A normal sheet gives a feeding reply, then a ready reply,
// and must then be read before the next query. Once no further sheet is fed, an eject reply and
// then standby follow. Most tests use raw pattern sheets, and the last one uses real rendered
// pages.
const Reply kStandbyEmpty = {0x00, 0x00, 0x00, 0x00};
const Reply kStandbyPaper = {0x00, 0x00, 0x00, 0x02};
// The "More" and "Last" replies differ only in the 0x02 of the fourth byte, which is set while
// sheets remain in the tray. The sheet being fed has already left it, so a single loaded sheet
// reports "Last" from the start.
const Reply kFeedingMore = {0x24, 0x00, 0x00, 0x0A};
const Reply kFeedingLast = {0x24, 0x00, 0x00, 0x08};
// The 0x02 in the third byte marks image data waiting to be read; the replies for leftover data
// and for errors with an image carry it too.
const Reply kReadyMore = {0x20, 0x00, 0x02, 0x02};
const Reply kReadyLast = {0x20, 0x00, 0x02, 0x00};
const Reply kEjectEmpty = {0x04, 0x00, 0x00, 0x00};
const Reply kEjectPaper = {0x04, 0x00, 0x00, 0x02};

// The bytes expected from a raw sheet of this length. Resolution, colour and number are arbitrary
// here, because raw sheets ignore them.
std::vector<uint8_t> pattern(long long length)
{
    Sheet s;
    s.rawLength = length;
    return encodeSheet(s, 200, false, 1);
}

} // namespace

using Scanner = SimDevice;

TEST_F(Scanner, StartNeedsPaperAndEachSheetTakesTwoQueries)
{
    EXPECT_EQ(query(), kStandbyEmpty);
    write(startCommand());
    EXPECT_EQ(query(), kStandbyEmpty); // refused: nothing to feed

    // Three different lengths, so that a sheet delivered twice or in the wrong order would show in
    // the data.
    loadTray({rawSheet(500000), rawSheet(600000), rawSheet(700000)});
    EXPECT_EQ(query(), kStandbyPaper);
    write(startCommand());
    const int before = stateQueries();
    const std::vector<Reply> expected[] = {
        {kFeedingMore, kReadyMore}, {kFeedingMore, kReadyMore}, {kFeedingLast, kReadyLast}};
    for (int sheet = 0; sheet < 3; ++sheet) {
        EXPECT_EQ(query(), expected[sheet][0]) << sheet;
        EXPECT_EQ(query(), expected[sheet][1]) << sheet;
        const SheetRead s = readSheet();
        EXPECT_EQ(s.lastResult, 0);
        EXPECT_EQ(s.data, pattern(500000 + 100000 * sheet));
        EXPECT_EQ(sheetsDelivered(), sheet + 1);
    }
    EXPECT_EQ(query(), kEjectEmpty); // the scan ends with the last sheet leaving
    EXPECT_EQ(query(), kStandbyEmpty);
    // Two queries for each of the three sheets, one for the eject and one for standby: 3 * 2 + 2 =
    // 8. Reading image data must not count as a query.
    EXPECT_EQ(stateQueries() - before, 8);
    write(startCommand());
    EXPECT_EQ(query(), kStandbyEmpty);
}

// With four sheets and a limit of two, both sheets report more paper, as three and then two
// remain. The scan then ends through the eject reply just as with an empty tray, only with the
// paper flag still set.
TEST_F(Scanner, PageLimitStopsFeeding)
{
    addSheets(4, rawSheet(200000));
    write(startCommand(2));
    for (int sheet = 0; sheet < 2; ++sheet) {
        EXPECT_EQ(query(), kFeedingMore);
        EXPECT_EQ(query(), kReadyMore);
        readSheet();
    }
    EXPECT_EQ(query(), kEjectPaper);
    EXPECT_EQ(query(), kStandbyPaper);
    EXPECT_EQ(traySheets(), 2);
    EXPECT_EQ(sheetsDelivered(), 2);
}

// One sheet of the given length, the sizes the host's successive reads should return, and the
// result of the last read. zeroLengthEnd says whether the device closes the data with an empty
// transfer.
struct StreamCase {
    long long length;
    bool zeroLengthEnd;
    std::vector<int> reads;
    int lastResult;
};

TEST_F(Scanner, SheetEndsWithTheFirstShortRead)
{
    const int c = kChunk;
    // The end is ambiguous only when the length is a multiple of the chunk. Two full chunks need
    // the empty transfer to finish; without it the host waits for more and times out. A length of
    // c - 1 needs no empty transfer, since the short read already marks the end.
    const StreamCase cases[] = {
        {2LL * c + 5, true, {c, c, 5}, 0},
        {2LL * c, true, {c, c, 0}, 0},
        {c, false, {c, 0}, LIBUSB_ERROR_TIMEOUT},
        {0, true, {0}, 0},
        {c - 1, false, {c - 1}, 0},
    };
    for (const auto& sc : cases) {
        loadTray({rawSheet(sc.length, sc.zeroLengthEnd)});
        write(startCommand());
        EXPECT_EQ(query(), kFeedingLast);
        EXPECT_EQ(query(), kReadyLast);
        const auto t0 = std::chrono::steady_clock::now();
        const SheetRead s = readSheet(kChunk, 200);
        EXPECT_EQ(s.reads, sc.reads) << sc.length;
        EXPECT_EQ(s.lastResult, sc.lastResult) << sc.length;
        EXPECT_EQ(static_cast<long long>(s.data.size()), sc.length);
        if (sc.lastResult == LIBUSB_ERROR_TIMEOUT) {
            // The timeout must really be waited out; an immediate error would look the same in the
            // read sizes.
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
        }
        EXPECT_EQ(query(), kEjectEmpty) << sc.length;
    }
    // All five count as delivered, including the one whose last read timed out, because all of its
    // bytes had been fetched.
    EXPECT_EQ(sheetsDelivered(), 5);
}

TEST_F(Scanner, AbortFinishesTheSheetInTheTunnel)
{
    addSheets(3, rawSheet(300000));
    write(startCommand());
    EXPECT_EQ(query(), kFeedingMore);
    // Sent after the first sheet has left the tray. That sheet still becomes ready and can be read
    // in full, but the second is not fed, so two stay in the tray.
    write(kAbort);
    EXPECT_EQ(query(), kReadyMore);
    EXPECT_EQ(readSheet().data.size(), 300000u);
    EXPECT_EQ(query(), kEjectPaper);
    EXPECT_EQ(query(), kStandbyPaper);
    EXPECT_EQ(traySheets(), 2);
    // Abort before the first sheet is fed: nothing moves.
    write(startCommand());
    write(kAbort);
    // No eject reply here: as no sheet was under way, the device is back in standby at once.
    EXPECT_EQ(query(), kStandbyPaper);
    EXPECT_EQ(traySheets(), 2);
    EXPECT_EQ(sheetsDelivered(), 1);
}

// One fault on the second sheet. The bits come back in the second byte of the error replies, and
// the timing decides whether the error replaces the feeding reply or the ready reply.
struct ErrorCase {
    const char* name;
    uint8_t bits;
    ErrorTiming timing;
    bool doubleCheck;
    std::vector<Reply> replies; // for the faulty second sheet of three, after the first one is read
    int delivered;
};

TEST_F(Scanner, ErrorsAtAChosenSheetStopTheScanAndRecover)
{
    // An error adds 0x80 to the first byte: 0x24 becomes 0xA4 while feeding, 0x20 becomes 0xA0
    // with the image ready. Each error reply is listed twice to match the error duration of 2 set
    // below, followed by standby. With the double feed check off, the same bits have no effect and
    // the sheet runs through normally.
    const ErrorCase cases[] = {
        {"jam while feeding",
         0x04,
         ErrorTiming::WhileFeeding,
         true,
         {{0xA4, 0x04, 0x00, 0x0A}, {0xA4, 0x04, 0x00, 0x0A}, kStandbyPaper},
         1},
        {"double feed",
         0x40,
         ErrorTiming::WhileFeeding,
         true,
         {{0xA4, 0x40, 0x00, 0x0A}, {0xA4, 0x40, 0x00, 0x0A}, kStandbyPaper},
         1},
        {"double feed unchecked", 0x40, ErrorTiming::WhileFeeding, false, {kFeedingMore, kReadyMore}, 1},
        {"feed error with image",
         0x08,
         ErrorTiming::WithImageReady,
         true,
         {kFeedingMore, {0xA0, 0x08, 0x02, 0x02}, {0xA0, 0x08, 0x02, 0x02}, kStandbyPaper},
         1},
    };
    for (const auto& ec : cases) {
        // Every case starts from a reset device with a newly opened and claimed handle, so neither
        // an unfinished scan nor the delivery count carries over from the case before.
        closeHost();
        reset();
        handle = openScanner();
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
        setErrorDuration(2);
        Sheet bad = rawSheet(250000);
        bad.errorBits = ec.bits;
        bad.errorTiming = ec.timing;
        loadTray({rawSheet(250000), bad, rawSheet(250000)});
        write({0x1A, 0x5D, static_cast<uint8_t>(ec.doubleCheck ? 1 : 0), 0x01, 0, 0, 0, 0, 0, 0});
        write(startCommand());
        EXPECT_EQ(query(), kFeedingMore);
        EXPECT_EQ(query(), kReadyMore);
        readSheet();
        for (const Reply& want : ec.replies)
            EXPECT_EQ(query(), want) << ec.name;
        // The faulty sheet has left the tray and does not return to it, so only the third one
        // remains.
        EXPECT_EQ(traySheets(), 1) << ec.name;
        EXPECT_EQ(sheetsDelivered(), ec.delivered) << ec.name;
    }
}

TEST_F(Scanner, DataOfAnErrorSheetMayBeReadWithTheError)
{
    Sheet bad = rawSheet(400000);
    bad.errorBits = 0x80;
    bad.errorTiming = ErrorTiming::WithImageReady;
    loadTray({bad});
    write(startCommand());
    EXPECT_EQ(query(), kFeedingLast);
    // The inner parentheses are needed: without them the preprocessor would split the braced list
    // at its commas into extra macro arguments.
    EXPECT_EQ(query(), (Reply{0xA0, 0x80, 0x02, 0x00}));
    EXPECT_EQ(readSheet().data.size(), 400000u);
    // Reading the data clears the ready flag but not the error, which is reported three more times
    // before the device returns to standby.
    EXPECT_EQ(query(), (Reply{0xA0, 0x80, 0x00, 0x00}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(query(), (Reply{0xA0, 0x80, 0x00, 0x00}));
    EXPECT_EQ(query(), kStandbyEmpty);
}

TEST_F(Scanner, LeftoverDataIsOfferedWithoutAScan)
{
    addSheets(1, rawSheet(100));
    // One chunk and a short rest, so the leftover data takes two reads and ends like a normal
    // sheet.
    setLeftoverData(kChunk + 1000);
    EXPECT_EQ(leftoverData(), kChunk + 1000);
    EXPECT_EQ(query(), (Reply{0x00, 0x00, 0x02, 0x02}));
    write(startCommand());
    EXPECT_EQ(query(), (Reply{0x00, 0x00, 0x02, 0x02})); // busy with the old data: no scan
    const SheetRead s = readSheet();
    EXPECT_EQ(s.reads, (std::vector<int>{kChunk, 1000}));
    EXPECT_EQ(s.data, pattern(kChunk + 1000));
    EXPECT_EQ(leftoverData(), 0);
    // The start command sent while data was waiting is dropped, not postponed: after the data is
    // read the device is in standby with its sheet still in the tray. Leftover data does not count
    // as a delivered sheet either.
    EXPECT_EQ(query(), kStandbyPaper);
    EXPECT_EQ(sheetsDelivered(), 0);
}

TEST_F(Scanner, UnreadSheetSurvivesCloseButNotUnplug)
{
    addSheets(2, rawSheet(900000));
    write(startCommand());
    EXPECT_EQ(query(), kFeedingMore);
    EXPECT_EQ(query(), kReadyMore);
    closeHost();
    // Closing the host ends the scan, but the sheet that was ready turns into leftover data. The
    // next host finds it without having started anything and can read it completely.
    EXPECT_EQ(leftoverData(), 900000);
    handle = openScanner();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    EXPECT_EQ(query(), (Reply{0x00, 0x00, 0x02, 0x02}));
    EXPECT_EQ(readSheet().data, pattern(900000));
    EXPECT_EQ(query(), kStandbyPaper);
    EXPECT_EQ(traySheets(), 1);

    setLeftoverData(5000);
    unplug();
    plug();
    // Losing power empties the data buffer, whereas the paper physically stays in the tray.
    EXPECT_EQ(leftoverData(), 0);
    EXPECT_EQ(traySheets(), 1);
}

TEST_F(Scanner, ScriptedRepliesComeBeforeTheModel)
{
    addSheets(1, rawSheet(10));
    scriptStateReplies({{0x20, 0x00, 0x00, 0x00}, {0x00, 0x44, 0x00, 0x02}});
    EXPECT_EQ(query(), (Reply{0x20, 0x00, 0x00, 0x00}));
    EXPECT_EQ(query(), (Reply{0x00, 0x44, 0x00, 0x02}));
    // Scripted replies are handed out in order and leave the model alone, so its own state appears
    // unchanged once they are used up.
    EXPECT_EQ(query(), kStandbyPaper);
}

TEST_F(Scanner, UnplugAtAQueryOrWithinImageData)
{
    unplugAtQuery(2);
    query();
    int moved = -1;
    // The device vanishes at the second query, so already the write of the command fails, not just
    // the reading of its reply.
    EXPECT_EQ(write(kQuery, &moved), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(isPlugged());

    closeHost();
    plug();
    handle = openScanner();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    addSheets(1, rawSheet(3LL * kChunk));
    write(startCommand());
    query();
    query();
    unplugAfterImageBytes(kChunk + 10);
    const SheetRead s = readSheet();
    // The device goes 10 bytes into the second chunk. The bytes that had arrived still reach the
    // host, together with the error.
    EXPECT_EQ(s.reads, (std::vector<int>{kChunk, 10}));
    EXPECT_EQ(s.lastResult, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(isPlugged());
}

TEST_F(Scanner, ImageReadTimeoutDropsTheRestOfTheSheet)
{
    addSheets(2, rawSheet(2LL * kChunk + 7));
    // The first chunk arrives and the second read times out empty. Unlike a sheet that only lacks
    // its closing empty transfer, this one has lost data and is not counted as delivered.
    injectFault(Fault::ImageReadTimeout, 1, 1);
    write(startCommand());
    query();
    query();
    const SheetRead s = readSheet(kChunk, 100);
    EXPECT_EQ(s.reads, (std::vector<int>{kChunk, 0}));
    EXPECT_EQ(s.lastResult, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(query(), kFeedingLast); // on to the next sheet
    EXPECT_EQ(sheetsDelivered(), 0);
}

TEST_F(Scanner, HostGivingUpOnASheetMovesTheDeviceOn)
{
    addSheets(2, rawSheet(3LL * kChunk));
    write(startCommand());
    query();
    query();
    std::vector<uint8_t> buf(kChunk);
    int got = 0;
    // A single direct transfer, because readSheet() would go on to the end of the sheet. The query
    // that follows, with two chunks unread, makes the device discard them and feed the next sheet.
    ASSERT_EQ(libusb_bulk_transfer(handle, 0x84, buf.data(), kChunk, &got, 100), 0);
    EXPECT_EQ(query(), kFeedingLast);
    EXPECT_EQ(sheetsDelivered(), 0);
}

TEST_F(Scanner, ThrottledDataTakesItsTime)
{
    addSheets(1, rawSheet(2000000));
    setRate(40); // 40 MB/s: 50 ms for 2 MB
    write(startCommand());
    query();
    query();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readSheet().data.size(), 2000000u);
    // One millisecond below the computed 50 ms, as slack for the timing.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(49));
}

TEST_F(Scanner, EmptyTrayIsRefilled)
{
    loadTray({rawSheet(10), rawSheet(20)});
    write(startCommand());
    for (int i = 0; i < 2; ++i) {
        query();
        query();
        readSheet();
    }
    EXPECT_EQ(query(), kEjectEmpty);
    EXPECT_EQ(query(), kStandbyEmpty);
    setRefillSeconds(0.05); // counted from now, as the tray is empty
    // Polls up to a generous limit instead of sleeping for a fixed time, so a busy machine only
    // makes the test slower.
    const auto until = std::chrono::steady_clock::now() + testtime::ceiling(10000);
    while (traySheets() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(traySheets(), 2);
    EXPECT_EQ(query(), kStandbyPaper);
}

TEST_F(Scanner, TrayIsRefilledOnlyOnceTheScanHasEnded)
{
    setRefillSeconds(0.05);
    loadTray({rawSheet(10), rawSheet(20)});
    write(startCommand());
    for (int i = 0; i < 2; ++i) {
        query();
        query();
        // The tray has been empty since the last sheet was fed; the host
        // takes longer than the refill to read that sheet.
        if (i == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        readSheet();
    }
    EXPECT_EQ(query(), kEjectEmpty);
    EXPECT_EQ(query(), kStandbyEmpty);
    const auto until = std::chrono::steady_clock::now() + testtime::ceiling(10000);
    while (traySheets() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(traySheets(), 2);
    EXPECT_EQ(query(), kStandbyPaper);
}

// Real pages at the settings sent, with a second thread inspecting the world meanwhile.
TEST_F(Scanner, EncodedSheetsFollowTheSettingsAndTheirPositions)
{
    // 0x2C, 0x01 is 300 with the low byte first, given twice; the sheets are decoded at 300 dpi
    // below.
    write({0x1A, 0x52, 0x2C, 0x01, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
    write({0x1A, 0x53, 0x01, 0x01, 0x08, 0x07, 0x1A});
    Sheet numbered = card();
    numbered.number = 77;
    loadTray({card(), numbered, card()});
    std::atomic<bool> done{false};
    // Calls the inspection functions without pause while the main thread runs the scan, so that
    // both use the simulated world at the same time. The atomic flag ends the loop, and the join
    // comes before the final checks.
    std::thread inspector([&] {
        while (!done) {
            (void)traySheets();
            (void)commands();
            (void)sheetsDelivered();
            std::this_thread::yield();
        }
    });
    write(startCommand());
    Reply last = query();
    // A sheet without a number of its own shows its position, counted from 1. The numbered sheet
    // uses up position 2, so the third shows 3.
    const int expectedNumbers[] = {1, 77, 3};
    for (int sheet = 0; sheet < 3; ++sheet) {
        if (last[2] != 0x02)
            last = queryUntilChanged(last);
        ASSERT_EQ(last[2], 0x02) << sheet;
        const SheetRead s = readSheet();
        ASSERT_EQ(s.lastResult, 0);
        // A colour line takes two bytes per pixel on both sides: 2592 * 2 * 2 = 10368. A remainder
        // would mean an incomplete line.
        ASSERT_EQ(s.data.size() % 10368, 0u); // colour at 300 dpi
        Image front, back;
        decodeRaw(s.data, 300, true, front, back);
        const int w = static_cast<int>(std::lround(85.6 * 300 / 25.4));
        const int h = static_cast<int>(std::lround(54.0 * 300 / 25.4));
        EXPECT_EQ(front.height, h + 2 * 118);
        // Cut the sheet out of the backing and read its code.
        Image page;
        page.width = w;
        page.height = h;
        page.channels = 3;
        for (int y = 118; y < 118 + h; ++y) {
            // The card is 1011 pixels wide, so it starts at column (2592 - 1011) / 2 = 790, below
            // a margin of 118 lines. The rows are taken from the back, which is why the code must
            // name that side.
            const uint8_t* row = &back.pixels[(static_cast<size_t>(y) * 2592 + (2592 - w) / 2) * 3];
            page.pixels.insert(page.pixels.end(), row, row + w * 3);
        }
        int number = 0;
        Side side = Side::Front;
        ASSERT_TRUE(readChartCode(page, number, side)) << sheet;
        EXPECT_EQ(number, expectedNumbers[sheet]);
        EXPECT_EQ(side, Side::Back);
        last = query();
    }
    done = true;
    inspector.join();
    EXPECT_EQ(last, kEjectEmpty);
    EXPECT_EQ(sheetsDelivered(), 3);
}
