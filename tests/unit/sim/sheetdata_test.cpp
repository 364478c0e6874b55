// Sheets held packed in the simulator: the bytes read back, at any offset
// and length, are those of the plain encoding; colour charts encoded from
// palette indices give the bytes of their R, G, B pages.

#include "sheetdata.h"
#include "sheetencoder.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

using namespace scansim;

namespace {

struct PackedCase {
    const char* name;
    Sheet sheet;
    int dpi;
    bool colour;
    uint8_t light;
};

Sheet tilted(Sheet s, double deg, double offsetMm = 0)
{
    s.tiltDeg = deg;
    s.offsetMm = offsetMm;
    return s;
}

std::vector<uint8_t> readBack(const SheetData& data, long long step)
{
    std::vector<uint8_t> out(static_cast<size_t>(data.size()));
    for (long long pos = 0; pos < data.size(); pos += step)
        data.copyOut(pos, out.data() + pos, std::min(step, data.size() - pos));
    return out;
}

} // namespace

TEST(PackedSheet, ReadsBackThePlainEncodingInAnyPieces)
{
    const PackedCase cases[] = {
        {"200 grey tilted", tilted(a4(), 2.0), 200, false, 7},
        {"300 colour tilted and shifted", tilted(a4(), -1.5, 12), 300, true, 7},
        {"200 grey card, red lamp", card(), 200, false, 1},
    };
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> plain = encodeSheet(c.sheet, c.dpi, c.colour, 3, c.light);
        const std::shared_ptr<const SheetData> packed = encodeSheetData(c.sheet, c.dpi, c.colour, 3, c.light, nullptr);
        ASSERT_TRUE(packed);
        ASSERT_EQ(packed->size(), static_cast<long long>(plain.size()));
        // The host's chunk, a packet, and a ragged size that starts and ends inside blocks.
        for (long long step : {3981312LL, 512LL, 1000003LL})
            EXPECT_EQ(readBack(*packed, step), plain) << step;
        // A page pair is mostly paper and backing: it packs to a fraction.
        EXPECT_LT(packed->heldBytes() * 4, packed->size());
    }
}

TEST(PackedSheet, ConcurrentReadersGetTheirOwnBytes)
{
    const Sheet sheet = tilted(a4(), 1.0);
    const std::vector<uint8_t> plain = encodeSheet(sheet, 200, false, 1, 7);
    const std::shared_ptr<const SheetData> packed = encodeSheetData(sheet, 200, false, 1, 7, nullptr);
    ASSERT_TRUE(packed);
    std::vector<uint8_t> got[3];
    std::vector<std::thread> readers;
    const long long steps[] = {777, 4096, 65537};
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] { got[t] = readBack(*packed, steps[t]); });
    for (auto& r : readers)
        r.join();
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(got[t], plain) << steps[t];
}

TEST(PackedSheet, CancelledOrUnencodableSheets)
{
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(encodeSheetData(a4(), 200, false, 1, 7, &cancel));
    // A resolution the layout does not know: no data, as encodeSheet gives none.
    const std::shared_ptr<const SheetData> none = encodeSheetData(a4(), 250, false, 1, 7, nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 0);
    EXPECT_TRUE(encodeSheet(a4(), 250, false, 1).empty());
    // Pattern sheets stay patterns.
    Sheet raw;
    raw.rawLength = 1234567;
    const std::shared_ptr<const SheetData> pattern = encodeSheetData(raw, 600, true, 1, 7, nullptr);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(readBack(*pattern, 100000), encodeSheet(raw, 600, true, 1));
    EXPECT_EQ(pattern->heldBytes(), 0);
}

// Colour charts are encoded from palette indices: the bytes are those of the
// same pages given as R, G, B image files.
TEST(PackedSheet, ColourChartsEncodeAsTheirRgbPages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        Sheet sheet;
        int dpi;
    };
    const Case cases[] = {{tilted(a4(), 2.0, 3), 200}, {tilted(card(), -1.0), 300}, {card(), 600}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        Sheet files = c.sheet;
        for (Side side : {Side::Front, Side::Back}) {
            const Image page = renderSheetSide(c.sheet, side, c.dpi, true, 5);
            const QImage image(page.pixels.data(), page.width, page.height, page.width * 3, QImage::Format_RGB888);
            const QString path = dir.filePath(QString("page%1.png").arg(k++));
            ASSERT_TRUE(image.save(path));
            (side == Side::Front ? files.frontImage : files.backImage) = path.toStdString();
        }
        const std::vector<uint8_t> fromPalette = encodeSheet(c.sheet, c.dpi, true, 5);
        ASSERT_FALSE(fromPalette.empty());
        EXPECT_TRUE(fromPalette == encodeSheet(files, c.dpi, true, 5));
    }
}

// Page image files are kept as rendered from sheet to sheet; one rewritten
// on disk is read again.
TEST(PackedSheet, PageImageFileReadAgainOnceRewritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("page.png");
    auto write = [&](Qt::GlobalColor colour, const QDateTime& when) {
        QImage image(200, 280, QImage::Format_RGB888);
        image.fill(colour);
        ASSERT_TRUE(image.save(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    Sheet sheet = a4();
    sheet.frontImage = path.toStdString();
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-60);
    write(Qt::white, earlier);
    const Image white = renderSheetSide(sheet, Side::Front, 100, false, 1);
    ASSERT_FALSE(white.pixels.empty());
    EXPECT_TRUE(white.pixels == renderSheetSide(sheet, Side::Front, 100, false, 1).pixels);
    write(Qt::black, earlier.addSecs(30));
    const Image black = renderSheetSide(sheet, Side::Front, 100, false, 1);
    ASSERT_EQ(black.pixels.size(), white.pixels.size());
    EXPECT_GT(white.pixels[white.pixels.size() / 2], 200);
    EXPECT_LT(black.pixels[black.pixels.size() / 2], 50);
}
