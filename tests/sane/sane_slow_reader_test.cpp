// A frontend that reads 4 KB at a time and pauses, while 50 sheets pass:
// the backend stops feeding while it holds its bound of finished pages, so
// the process's memory stays bounded. The peak (VmHWM) is printed.

#include <fstream>
#include <thread>

#include "sanetest.h"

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
};

TEST_F(SlowReader, FiftySheetsInBoundedMemory)
{
    const int kSheets = 50;
    scansim::addSheets(kSheets);
    openBackend();
    const long long baseline = peakKilobytes();
    int pages = 0;
    int mostAhead = 0;
    std::vector<SANE_Byte> buf(4096);
    for (;;) {
        const SANE_Status st = sane_savrin_start(h);
        if (st != SANE_STATUS_GOOD) {
            EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
            break;
        }
        if (pages == 0)
            std::this_thread::sleep_for(std::chrono::seconds(2)); // the frontend is busy elsewhere
        SANE_Int len = 0;
        long long bytes = 0;
        int reads = 0;
        SANE_Status rs;
        while ((rs = sane_savrin_read(h, buf.data(), SANE_Int(buf.size()), &len)) == SANE_STATUS_GOOD) {
            bytes += len;
            if (++reads % 32 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(rs, SANE_STATUS_EOF);
        EXPECT_GT(bytes, 0);
        ++pages;
        mostAhead = std::max(mostAhead, scansim::sheetsDelivered() - pages / 2);
    }
    EXPECT_EQ(pages, 2 * kSheets);
    // At most the backend's four held sheets, and the one in the scanner.
    EXPECT_LE(mostAhead, 5);
    const long long peak = peakKilobytes();
    std::printf("slow reader: %d pages; sheets ahead of the reader at most %d; peak memory (VmHWM) %.1f MB "
                "(%.1f MB after open)\n",
                pages, mostAhead, peak / 1024.0, baseline / 1024.0);
#ifndef SAVRIN_SANITIZED
    // Every sheet held at once would take about 390 MB at 200 dpi grey.
    EXPECT_LT(peak, 250 * 1024);
#endif
}
