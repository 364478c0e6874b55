// Every single-page format at 200, 300 and 600 dpi for black-and-white,
// grey and colour pages, read back with Qt's image reader, libtiff and the
// command-line tools of poppler and libtiff.
#include "docfixtures.h"

#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <tiffio.h>
#include <unistd.h>

#include "atomicfile.h"
#include "documentwriter.h"
#include "pagecodecs.h"

using namespace doctest;
using savrin::DocumentFormat;
using savrin::WriteOptions;

namespace {

// JPEG at the default quality 85 on the simulator's chart (sharp edges,
// fine lines, text-like blocks): what we accept as the same page.
constexpr double jpegMeanError = 1.5; // measured 0.1 to 0.6
// A lower bound, unlike the mean error above it. With the usual peak of 255, 38 dB is a
// root-mean-square error of about 3.2 levels (255 / 10^(38/20)). The mean alone could hide a few
// badly wrong pixels in a large page; the squared error brings them out.
constexpr double jpegMinPsnr = 38.0; // measured 42 to 52 dB

// One directory of a TIFF file. The tag values are kept beside the decoded image because the image
// is RGBA whatever the file stores. A null image means the pixels could not be decoded.
struct TiffPage {
    QImage image;
    // The bare numbers from the resolution tags. Their unit is not read here; the tiffinfo text in
    // FormatMatrix covers it.
    double xres = 0, yres = 0;
    int compression = 0, bits = 0, samples = 0;
};

// Walks the file's directories in order and returns one entry for each, so the size of the result
// is the page count. A file that cannot be opened gives an empty vector, and a page that cannot be
// decoded still counts.
std::vector<TiffPage> readTiff(const QString& path)
{
    std::vector<TiffPage> pages;
    // The handler is global to the process, so libtiff warnings stay off for the tests that follow
    // too. Errors are still printed.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return pages;
    // TIFFOpen has already loaded the first directory, so the body runs before the first
    // TIFFReadDirectory, which returns 0 after the last one. A plain while loop would skip page
    // one.
    do {
        TiffPage p;
        uint32_t w = 0, h = 0;
        // TIFFGetField stores through untyped variadic pointers, so these widths must match the
        // tags: 16 bits for compression, bits and samples, 32 for the sizes, float for the
        // resolutions. The compiler does not catch a mismatch.
        uint16_t comp = 0, bits = 0, spp = 0;
        float xr = 0, yr = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp);
        // Bits and samples may be left out of a TIFF, and the standard then means 1. The defaulted
        // call returns that 1, where TIFFGetField would leave the 0.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr);
        p.xres = xr;
        p.yres = yr;
        p.compression = comp;
        p.bits = bits;
        p.samples = spp;
        // Four bytes per pixel leave no padding at the row ends, so libtiff can fill the image as
        // one array of w * h values. On a little-endian machine its packed pixels lie in memory as
        // R, G, B, A, as this format expects.
        p.image = QImage(int(w), int(h), QImage::Format_RGBA8888);
        // Without the orientation argument libtiff puts the bottom row first, and the page would
        // compare upside down.
        if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(p.image.bits()), ORIENTATION_TOPLEFT, 0))
            p.image = QImage();
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// No temporary file of ours left in the folder.
bool noTemporaryFiles(const QString& dir)
{
    // Hidden is needed because a name that begins with a dot is otherwise left out of the listing.
    // Subfolders are not searched.
    return QDir(dir).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty();
}

} // namespace

// The tuple is resolution first, then page kind, in the order of the Combine call below.
class FormatMatrix : public ::testing::TestWithParam<std::tuple<int, PageKind>>
{
};

// One chart page is the reference for all the formats. Lossless files must give back its exact
// pixels, JPEG ones must stay within the two limits above, and the metadata is read by other
// programs or libraries than the writer under test.
TEST_P(FormatMatrix, EveryFormatReadsBackWithSizeResolutionAndPixels)
{
    const int dpi = std::get<0>(GetParam());
    const PageKind kind = std::get<1>(GetParam());
    const DocumentPage page = chartPage(kind, dpi);
    const int w = page.width(), h = page.height();
    ASSERT_GT(w, 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.filePath(QString("page-%1-%2").arg(kindName(kind)).arg(dpi));
    WriteOptions opts;
    QString error;
    // BMP and PNG store whole pixels per metre: 300 dpi is 11811.02, stored as 11811. The checks
    // allow 1 either way for the rounding.
    const int dpm = int(std::lround(dpi / 0.0254));

    // BMP of the page's pixels, PNG: lossless, with their resolution.
    for (DocumentFormat f : {DocumentFormat::Bmp, DocumentFormat::Png}) {
        const QString path = base + savrin::documentFormatSuffix(f);
        ASSERT_TRUE(savrin::writePageFile(path, f, page, opts, &error)) << error.toStdString();
        QImageReader reader(path);
        const QImage img = reader.read();
        ASSERT_FALSE(img.isNull()) << path.toStdString() << reader.errorString().toStdString();
        EXPECT_EQ(img.width(), w);
        EXPECT_EQ(img.height(), h);
        EXPECT_NEAR(img.dotsPerMeterX(), dpm, 1);
        EXPECT_NEAR(img.dotsPerMeterY(), dpm, 1);
        EXPECT_EQ(pixelsOf(img, kind), page.pixels()) << path.toStdString();
        // The pixel comparison would also pass for an 8-bit file, so the depth is checked by
        // itself.
        if (f == DocumentFormat::Png && kind == PageKind::BlackWhite) {
            EXPECT_EQ(img.depth(), 1) << "black-and-white PNG has 1 bit per pixel";
        }
    }

    // JPEG: within the stated error, JFIF density = dpi.
    {
        const QString path = base + ".jpg";
        ASSERT_TRUE(savrin::writePageFile(path, DocumentFormat::Jpeg, page, opts, &error)) << error.toStdString();
        const QImage img(path, "JPEG");
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.width(), w);
        EXPECT_EQ(img.height(), h);
        EXPECT_NEAR(img.dotsPerMeterX(), dpm, 1);
        // For a colour page this needs real colour in the chart, as Qt looks at the pixel values
        // of a 32-bit image and not at how the file was stored.
        EXPECT_EQ(img.isGrayscale(), kind != PageKind::Colour);
        const PageKind decodedAs = kind == PageKind::Colour ? PageKind::Colour : PageKind::Grey;
        const Difference d = difference(pixelsOf(img, decodedAs), page.pixels());
        if (kind != PageKind::BlackWhite) { // a two-tone page is no JPEG's business, only its size is
            EXPECT_LT(d.mean, jpegMeanError);
            EXPECT_GT(d.psnr, jpegMinPsnr);
        }
    }

    // TIFF, JPEG and lossless: libtiff reads them, tiffinfo describes them.
    for (bool lossless : {false, true}) {
        if (lossless && kind == PageKind::BlackWhite)
            continue; // always Group 4
        WriteOptions o = opts;
        o.lossless = lossless;
        // The lossless file needs its own name: default options refuse to replace an existing
        // file, so the second write would fail.
        const QString path = base + (lossless ? "-lossless" : "") + ".tif";
        ASSERT_TRUE(savrin::writePageFile(path, DocumentFormat::Tiff, page, o, &error)) << error.toStdString();
        const std::vector<TiffPage> pages = readTiff(path);
        ASSERT_EQ(pages.size(), 1u);
        const TiffPage& p = pages[0];
        ASSERT_FALSE(p.image.isNull());
        EXPECT_EQ(p.image.width(), w);
        EXPECT_EQ(p.image.height(), h);
        EXPECT_EQ(p.xres, dpi);
        EXPECT_EQ(p.yres, dpi);
        // The page kind decides before the lossless option does. Adobe deflate has its own code in
        // libtiff, different from the older COMPRESSION_DEFLATE.
        const int expectedCompression = kind == PageKind::BlackWhite
                                            ? COMPRESSION_CCITTFAX4
                                            : (lossless ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_JPEG);
        EXPECT_EQ(p.compression, expectedCompression);
        EXPECT_EQ(p.bits, kind == PageKind::BlackWhite ? 1 : 8);
        EXPECT_EQ(p.samples, page.channels());
        const std::vector<uint8_t> px = pixelsOf(p.image, kind);
        if (kind == PageKind::BlackWhite || lossless) {
            EXPECT_EQ(px, page.pixels()) << path.toStdString();
        } else {
            const Difference d = difference(px, page.pixels());
            EXPECT_LT(d.mean, jpegMeanError);
            EXPECT_GT(d.psnr, jpegMinPsnr);
        }
        const ToolResult info = runTool("tiffinfo", {path});
        EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
        const QString text = QString::fromLatin1(info.out);
        EXPECT_TRUE(text.contains(QString("Image Width: %1 Image Length: %2").arg(w).arg(h))) << text.toStdString();
        // One arg call fills both %1 markers, so the two directions must agree. The words
        // pixels/inch also prove the unit tag, which readTiff does not look at.
        EXPECT_TRUE(text.contains(QString("Resolution: %1, %1 pixels/inch").arg(dpi))) << text.toStdString();
        EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
    }

    // PDF, JPEG and lossless: one page of the paper's size holding the image
    // as stored, rendered by poppler.
    for (bool lossless : {false, true}) {
        if (lossless && kind == PageKind::BlackWhite)
            continue;
        WriteOptions o = opts;
        o.lossless = lossless;
        const QString path = base + (lossless ? "-lossless" : "") + ".pdf";
        ASSERT_TRUE(savrin::writePageFile(path, DocumentFormat::Pdf, page, o, &error)) << error.toStdString();
        const ToolResult info = runTool("pdfinfo", {path});
        ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
        EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
        const QString text = QString::fromLatin1(info.out);
        EXPECT_EQ(numberAfter(text, "Pages:"), 1);
        // The pattern ends at pts because pdfinfo may add a paper name such as (A4) after it.
        const QRegularExpressionMatch size = QRegularExpression("Page size:\\s*([0-9.]+) x ([0-9.]+) pts").match(text);
        ASSERT_TRUE(size.hasMatch()) << text.toStdString();
        // A point is 1/72 inch: 2480 pixels at 300 dpi, for example, make 595.2 points.
        EXPECT_NEAR(size.captured(1).toDouble(), w * 72.0 / dpi, 0.01);
        EXPECT_NEAR(size.captured(2).toDouble(), h * 72.0 / dpi, 0.01);

        const ToolResult list = runTool("pdfimages", {"-list", path});
        ASSERT_EQ(list.exitCode, 0);
        const QStringList lines = QString::fromLatin1(list.out).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << list.out.toStdString(); // two heading lines, one image
        // The columns are padded with runs of spaces, so empty parts are dropped. The object ID
        // takes two columns, number and generation, which puts x-ppi at index 12 and y-ppi at 13.
        const QStringList cols = lines[2].split(' ', Qt::SkipEmptyParts);
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        ASSERT_GE(cols.size(), 14);
        EXPECT_EQ(cols[3].toInt(), w);
        EXPECT_EQ(cols[4].toInt(), h);
        EXPECT_EQ(cols[5], kind == PageKind::Colour ? "rgb" : "gray");
        EXPECT_EQ(cols[7].toInt(), kind == PageKind::BlackWhite ? 1 : 8);
        // pdfimages prints "image" for a stream that is in none of the special image codings, as
        // with deflate.
        EXPECT_EQ(cols[8], kind == PageKind::BlackWhite ? "ccitt" : (lossless ? "image" : "jpeg"));
        // pdfimages works this out from the pixels and the drawn size, so it also shows that the
        // image fills the page: 2480 pixels over 595.2 points are 300 per inch.
        EXPECT_EQ(cols[12].toInt(), dpi);
        EXPECT_EQ(cols[13].toInt(), dpi);

        // The embedded image decodes to the page's pixels; a JPEG stream is
        // exactly the one the JPEG writer makes (stored, not re-encoded).
        const QString prefix = dir.filePath("extracted");
        // With -j pdfimages copies a JPEG stream out unchanged, which the byte comparison needs;
        // -png decodes the image first.
        const bool jpegStored = kind != PageKind::BlackWhite && !lossless;
        const ToolResult extract = runTool("pdfimages", {jpegStored ? "-j" : "-png", path, prefix});
        ASSERT_EQ(extract.exitCode, 0);
        if (jpegStored) {
            QFile jpg(prefix + "-000.jpg");
            ASSERT_TRUE(jpg.open(QIODevice::ReadOnly));
            std::vector<uint8_t> expected;
            // 85 must equal the default quality in WriteOptions, since the PDF was written with
            // that default.
            ASSERT_TRUE(savrin::encodeJpeg(page, 85, expected, &error));
            const QByteArray got = jpg.readAll();
            // The sizes are compared first because std::equal reads expected.size() bytes from got
            // and would run past the end of a shorter one.
            EXPECT_TRUE(got.size() == qsizetype(expected.size()) &&
                        std::equal(expected.begin(), expected.end(), reinterpret_cast<const uint8_t*>(got.constData())))
                << "the PDF holds the JPEG stream as it is: " << got.size() << " bytes, written " << expected.size();
        } else {
            const QImage img(prefix + "-000.png");
            ASSERT_FALSE(img.isNull());
            EXPECT_EQ(pixelsOf(img, kind), page.pixels()) << path.toStdString();
        }
        for (const QString& f : QDir(dir.path()).entryList({"extracted-*"}))
            QFile::remove(dir.filePath(f));

        // Rendered at the scan resolution, the page has the image's pixel size.
        const ToolResult render = runTool("pdftoppm", {"-r", QString::number(dpi), "-gray", path, dir.filePath("r")});
        ASSERT_EQ(render.exitCode, 0) << render.err.toStdString();
        EXPECT_TRUE(render.err.isEmpty()) << render.err.toStdString();
        // pdftoppm pads the page number in the name according to the page count, so the file is
        // found by pattern.
        const QStringList rendered = QDir(dir.path()).entryList({"r-*.pgm"});
        ASSERT_EQ(rendered.size(), 1);
        const QImage r(dir.filePath(rendered[0]));
        // The renderer starts from the page size in points, and rounding there can shift the
        // result by a pixel.
        EXPECT_NEAR(r.width(), w, 1);
        EXPECT_NEAR(r.height(), h, 1);
        // Removed so that the next turn cannot count or measure this turn's rendering.
        QFile::remove(dir.filePath(rendered[0]));
    }
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Pages, FormatMatrix,
                         ::testing::Combine(::testing::Values(200, 300, 600),
                                            ::testing::Values(PageKind::BlackWhite, PageKind::Grey, PageKind::Colour)),
                         [](const ::testing::TestParamInfo<FormatMatrix::ParamType>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique: BlackWhite, Grey and Colour are
                             // told apart by kindName, the rest by the resolution.
                             return std::string(kindName(std::get<1>(info.param))) + "_" +
                                    std::to_string(std::get<0>(info.param)) + "dpi";
                         });

TEST(SingleFile, BmpBytesAreWrittenAsTheyAre)
{
    QTemporaryDir dir;
    // Too short even for the 14-byte BMP file header, so a writer that parsed or rebuilt the image
    // could not pass. The file name also takes a non-ASCII path through the writer.
    const std::vector<uint8_t> bmp = {'B', 'M', 1, 2, 3, 4, 5};
    const QString path = dir.filePath("图像1_F.bmp");
    QString error;
    ASSERT_TRUE(savrin::writeBmpFile(path, bmp.data(), bmp.size(), WriteOptions(), &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(reinterpret_cast<const char*>(bmp.data()), int(bmp.size())));
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
}

TEST(SingleFile, ExistingFileIsKeptUnlessOverwriteIsAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.png");
    {
        // The inner scope closes the file, so its bytes are on disk before the writer looks at the
        // path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const DocumentPage page = chartPage(PageKind::Grey, 200, 30, 20);
    QString error;
    EXPECT_FALSE(savrin::writePageFile(path, DocumentFormat::Png, page, WriteOptions(), &error));
    EXPECT_TRUE(error.contains("exists")) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    f.close();
    WriteOptions o;
    o.overwrite = true;
    EXPECT_TRUE(savrin::writePageFile(path, DocumentFormat::Png, page, o, &error)) << error.toStdString();
    // The old content was no image and would load with size 0 x 0, so a matching size proves the
    // replacement.
    EXPECT_EQ(QImage(path).size(), QSize(page.width(), page.height()));
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
}

TEST(SingleFile, UnwritableFolderIsReportedAndLeavesNothing)
{
    QTemporaryDir dir;
    QString sub = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(sub));
    // Reading and entering stay allowed so that the folder can still be listed below; creating a
    // file in it needs the missing write permission.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner);
    if (geteuid() == 0)
        sub = "/sys"; // permissions do not stop the superuser; sysfs takes no new files
    const DocumentPage page = chartPage(PageKind::BlackWhite, 200, 30, 20);
    for (DocumentFormat f :
         {DocumentFormat::Bmp, DocumentFormat::Png, DocumentFormat::Jpeg, DocumentFormat::Tiff, DocumentFormat::Pdf}) {
        const QString path = sub + "/page" + savrin::documentFormatSuffix(f);
        // Fresh for each format, so that a message left by the one before cannot satisfy the
        // check.
        QString error;
        EXPECT_FALSE(savrin::writePageFile(path, f, page, WriteOptions(), &error));
        EXPECT_TRUE(error.contains("cannot create")) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    QString error;
    // Here the parent folder does not exist at all. The wording of the message is left open; there
    // just has to be one.
    EXPECT_FALSE(
        savrin::writePageFile(dir.filePath("missing/page.pdf"), DocumentFormat::Pdf, page, WriteOptions(), &error));
    EXPECT_FALSE(error.isEmpty());
    // Write permission returns before QTemporaryDir cleans up, since anything left inside could
    // not be deleted without it.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(noTemporaryFiles(sub));
    EXPECT_TRUE(
        QDir(dir.filePath("locked")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// The two comparisons are strict, so the page needs detail that a low quality loses; on a flat
// page both qualities could decode alike.
TEST(SingleFile, JpegQualityTradesSizeForError)
{
    const DocumentPage page = chartPage(PageKind::Grey, 300);
    std::vector<uint8_t> low, high;
    QString error;
    ASSERT_TRUE(savrin::encodeJpeg(page, 40, low, &error));
    ASSERT_TRUE(savrin::encodeJpeg(page, 95, high, &error));
    EXPECT_LT(low.size(), high.size());
    const auto decode = [](const std::vector<uint8_t>& j) {
        return pixelsOf(QImage::fromData(j.data(), int(j.size()), "JPEG"), PageKind::Grey);
    };
    EXPECT_LT(difference(decode(high), page.pixels()).mean, difference(decode(low), page.pixels()).mean);
}

TEST(FormatNames, NamesAndEndings)
{
    // Several names may lead to one format, but a format has one ending: "jpeg" and "jpg" both
    // give .jpg. The capitals in "PNG" show that case does not matter there.
    const struct {
        const char* name;
        DocumentFormat format;
        const char* suffix;
    } cases[] = {{"bmp", DocumentFormat::Bmp, ".bmp"},   {"PNG", DocumentFormat::Png, ".png"},
                 {"jpeg", DocumentFormat::Jpeg, ".jpg"}, {"jpg", DocumentFormat::Jpeg, ".jpg"},
                 {"tiff", DocumentFormat::Tiff, ".tif"}, {"tif", DocumentFormat::Tiff, ".tif"},
                 {"pdf", DocumentFormat::Pdf, ".pdf"}};
    for (const auto& c : cases) {
        DocumentFormat f = DocumentFormat::Bmp;
        EXPECT_TRUE(savrin::documentFormatFromName(c.name, f)) << c.name;
        EXPECT_EQ(f, c.format) << c.name;
        EXPECT_EQ(savrin::documentFormatSuffix(f), c.suffix);
    }
    // For an unknown name just the return value counts; f is not read afterwards.
    DocumentFormat f;
    EXPECT_FALSE(savrin::documentFormatFromName("gif", f));
    EXPECT_TRUE(savrin::documentFormatIsMultiPage(DocumentFormat::Pdf));
    EXPECT_TRUE(savrin::documentFormatIsMultiPage(DocumentFormat::Tiff));
    EXPECT_FALSE(savrin::documentFormatIsMultiPage(DocumentFormat::Png));
}
