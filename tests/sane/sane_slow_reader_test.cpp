// A frontend that reads 4 KB at a time and pauses, while the sheets pass:
// the backend holds at most its bound of finished pages, in bytes, and the
// scanner waits meanwhile, so the process's memory stays bounded. The bytes
// held are looked at throughout; the peak (VmHWM) is printed.

#include <algorithm>
#include <fstream>
#include <thread>

#include "sanetest.h"
#include "scannerlink.h"
#include "testtime.h"

using namespace sanetest;

namespace {

long long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

} // namespace

class SlowReader : public SaneFixture
{
protected:
    struct Run {
        int pages = 0;
        int mostAhead = 0;   // sheets read from the scanner and not yet by the frontend
        size_t bound = 0;    // the link's bound of held bytes
        size_t mostHeld = 0; // bytes of pages queued and being read, at most
        size_t mostOut = 0;  // the core's page memory out, at most
        long long peakKb = 0;
    };

    void sample(Run& run)
    {
        savrinsane::ScannerLink* link = savrinsane::activeLink();
        run.mostHeld = std::max(run.mostHeld, link->heldBytes());
        run.mostOut = std::max(run.mostOut, link->pageMemoryOut());
    }

    // Reads every page slowly; before the first is read, waits until the
    // backend holds as much as its bound lets it (the scanner then waits).
    void readSlowly(Run& run, size_t sheetBytes)
    {
        savrinsane::ScannerLink* link = savrinsane::activeLink();
        std::vector<SANE_Byte> buf(4096);
        for (;;) {
            const SANE_Status st = sane_savrin_start(h);
            if (st != SANE_STATUS_GOOD) {
                EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
                break;
            }
            if (run.pages == 0) {
                run.bound = link->heldBound();
                // The frontend is busy elsewhere until the core cannot make
                // another sheet's pages within the bound.
                const auto until = std::chrono::steady_clock::now() + testtime::ceiling(60000);
                while (link->pageMemoryOut() + sheetBytes <= run.bound && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_GT(link->pageMemoryOut() + sheetBytes, run.bound) << "the backend never filled its bound";
            }
            SANE_Int len = 0;
            long long bytes = 0;
            int reads = 0;
            SANE_Status rs;
            while ((rs = sane_savrin_read(h, buf.data(), SANE_Int(buf.size()), &len)) == SANE_STATUS_GOOD) {
                bytes += len;
                if (++reads % 32 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (reads % 256 == 0)
                    sample(run);
            }
            sample(run);
            EXPECT_EQ(rs, SANE_STATUS_EOF);
            EXPECT_GT(bytes, 0);
            ++run.pages;
            run.mostAhead = std::max(run.mostAhead, scansim::sheetsDelivered() - run.pages / 2);
        }
        run.peakKb = peakKilobytes();
    }
};

TEST_F(SlowReader, FiftySheetsInBoundedMemory)
{
    const int kSheets = 50;
    scansim::addSheets(kSheets);
    openBackend();
    const long long baseline = peakKilobytes();
    Run run;
    // A 200 dpi grey page takes 4 MB.
    readSlowly(run, 2 * (size_t(4) << 20));
    EXPECT_EQ(run.pages, 2 * kSheets);
    std::printf("slow reader, 200 dpi grey: %d pages; sheets ahead of the reader at most %d; held at most %.1f MB "
                "of %.1f MB; peak memory (VmHWM) %.1f MB (%.1f MB after open)\n",
                run.pages, run.mostAhead, run.mostHeld / 1048576.0, run.bound / 1048576.0, run.peakKb / 1024.0,
                baseline / 1024.0);
    EXPECT_LE(run.mostHeld, run.bound);
    EXPECT_LE(run.mostOut, run.bound);
    // Two sheets of pages, the sheet in the worker and the one in the scanner.
    EXPECT_LE(run.mostAhead, 5);
#ifndef SAVRIN_SANITIZED
    // Every sheet held at once would take about 390 MB at 200 dpi grey.
    EXPECT_LT(run.peakKb, 250 * 1024);
#endif
}

TEST_F(SlowReader, ColourAt600DpiInBoundedMemory)
{
    const int kSheets = 6;
    scansim::addSheets(kSheets);
    openBackend();
    ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_COLOR), SANE_STATUS_GOOD);
    ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, 600), SANE_STATUS_GOOD);
    // A 600 dpi colour page is about 5,100 x 7,000 pixels of 3 bytes.
    const size_t page = size_t(5100) * 7000 * 3;
    Run run;
    readSlowly(run, 2 * page);
    EXPECT_EQ(run.pages, 2 * kSheets);
    std::printf("slow reader, 600 dpi colour: %d pages; sheets ahead of the reader at most %d; held at most %.1f MB "
                "of %.1f MB, page memory out at most %.1f MB; peak memory (VmHWM) %.1f MB\n",
                run.pages, run.mostAhead, run.mostHeld / 1048576.0, run.bound / 1048576.0, run.mostOut / 1048576.0,
                run.peakKb / 1024.0);
    EXPECT_LE(run.mostOut, run.bound);
    EXPECT_LE(run.mostHeld, run.mostOut);
    // At most two sheets of pages, however the bound is rounded.
    EXPECT_LE(run.mostOut, 2 * 2 * page);
#ifndef SAVRIN_SANITIZED
    EXPECT_LT(run.peakKb, 500 * 1024);
#endif
}
