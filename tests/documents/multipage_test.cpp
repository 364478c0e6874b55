// Multi-page PDF and TIFF documents built while pages arrive.
#include "docfixtures.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <tiffio.h>

#include "documentwriter.h"
#include "testtime.h"

using namespace doctest;
using savrin::DocumentFormat;
using savrin::MultiPageDocument;
using savrin::WriteOptions;

namespace {

// Hidden entries count too, so a leftover under a dot name makes this false; only the "." and ".."
// entries are left out.
bool folderIsEmpty(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
}

// Page sizes in points, in order, from pdfinfo.
std::vector<std::pair<double, double>> pdfPageSizes(const QString& pdf, int pages)
{
    // The page range makes pdfinfo print one "Page N size:" line per page instead of a single
    // "Page size:" line, and the expression below matches only the numbered form.
    const ToolResult r = runTool("pdfinfo", {"-f", "1", "-l", QString::number(pages), pdf});
    std::vector<std::pair<double, double>> sizes;
    QRegularExpression re("Page\\s+(\\d+) size:\\s*([0-9.]+) x ([0-9.]+) pts");
    auto it = re.globalMatch(QString::fromLatin1(r.out));
    while (it.hasNext()) {
        const auto m = it.next();
        sizes.emplace_back(m.captured(2).toDouble(), m.captured(3).toDouble());
    }
    // The position in the list stands for the page, as the captured number is not used. When the
    // tool prints nothing usable the list is empty, and the caller's size check fails.
    return sizes;
}

// One line per image of pdfimages -list: page, width, height, colour, bpc, encoding.
QList<QStringList> pdfImages(const QString& pdf)
{
    const ToolResult r = runTool("pdfimages", {"-list", pdf});
    QList<QStringList> rows;
    const QStringList lines = QString::fromLatin1(r.out).split('\n', Qt::SkipEmptyParts);
    // The first two lines are the column titles and a rule of dashes.
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList c = lines[i].split(' ', Qt::SkipEmptyParts);
        // Picks columns by position, so a row needs at least 13 fields. The seventh value kept,
        // c[12], is the horizontal resolution in pixels per inch.
        rows << QStringList{c[0], c[3], c[4], c[5], c[7], c[8], c[12]};
    }
    return rows;
}

// A few pages of different kinds and heights, so that order shows.
std::vector<DocumentPage> mixedPages(int dpi)
{
    std::vector<DocumentPage> pages;
    const PageKind kinds[] = {PageKind::BlackWhite, PageKind::Grey, PageKind::Colour};
    // Kinds repeat after three pages, but heights run 40, 45, 50 up to 70 without repeating. Pages
    // 1 and 4 are both black and white, and if swapped, their heights 40 and 55 still tell them
    // apart.
    for (int i = 0; i < 7; ++i)
        pages.push_back(chartPage(kinds[i % 3], dpi, 60, 40 + 5 * i, i + 1));
    return pages;
}

// Gives the name expected in the encoding column of pdfimages. Black and white pages use ccitt in
// both modes; for the others the tool says "image" when the data has no image codec of its own, as
// with lossless pages.
QString encodingOf(const DocumentPage& p, bool lossless)
{
    return p.kind() == PageKind::BlackWhite ? "ccitt" : (lossless ? "image" : "jpeg");
}

} // namespace

TEST(MultiPagePdf, PagesArriveInOrderWithTheirSizeKindAndResolution)
{
    QTemporaryDir dir;
    for (bool lossless : {false, true}) {
        const std::vector<DocumentPage> pages = mixedPages(300);
        // Each round needs its own name, because open() refuses a file that already exists.
        const QString pdf = dir.filePath(lossless ? "lossless.pdf" : "mixed.pdf");
        MultiPageDocument doc;
        WriteOptions opts;
        opts.lossless = lossless;
        opts.threads = 3; // pages finish out of order, the file keeps theirs
        QString error;
        ASSERT_TRUE(doc.open(pdf, DocumentFormat::Pdf, opts, &error)) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(pdf)) << "the final name appears only when the document is complete";
        for (const DocumentPage& p : pages)
            ASSERT_TRUE(doc.addPage(p));
        EXPECT_EQ(doc.pagesAdded(), int(pages.size()));
        ASSERT_TRUE(doc.finish(&error)) << error.toStdString();
        EXPECT_EQ(doc.pagesWritten(), int(pages.size()));
        // Compared after finish(), so the count has to cover whatever finish() itself adds to the
        // file, not just the page data.
        EXPECT_EQ(doc.bytesWritten(), QFileInfo(pdf).size());

        const auto sizes = pdfPageSizes(pdf, int(pages.size()));
        // Both list lengths are asserted before the loop indexes them; a missing page would
        // otherwise read past the end.
        ASSERT_EQ(sizes.size(), pages.size());
        const QList<QStringList> images = pdfImages(pdf);
        ASSERT_EQ(images.size(), int(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            // The tolerance allows for the rounded decimals pdfinfo prints.
            EXPECT_NEAR(sizes[i].first, pages[i].widthPoints(), 0.01) << i;
            EXPECT_NEAR(sizes[i].second, pages[i].heightPoints(), 0.01) << i;
            // With as many images as pages, and row i naming page i + 1, this shows exactly one
            // image on each page.
            EXPECT_EQ(images[int(i)][0].toInt(), int(i) + 1);
            EXPECT_EQ(images[int(i)][2].toInt(), pages[i].height()) << i;
            EXPECT_EQ(images[int(i)][5], encodingOf(pages[i], lossless)) << i;
            EXPECT_EQ(images[int(i)][6].toInt(), 300);
        }
        // Poppler's tools report damaged structure on stderr and may still print their result, so
        // silence is checked separately.
        EXPECT_TRUE(runTool("pdfinfo", {pdf}).err.isEmpty());
    }
}

TEST(MultiPageTiff, PagesInOrderReadBackByLibtiffAndTiffinfo)
{
    QTemporaryDir dir;
    const std::vector<DocumentPage> pages = mixedPages(200);
    const QString tif = dir.filePath("mixed.tif");
    MultiPageDocument doc;
    WriteOptions opts;
    // The pixels are compared for equality further down, which a lossy encoding would not survive.
    opts.lossless = true;
    QString error;
    ASSERT_TRUE(doc.open(tif, DocumentFormat::Tiff, opts, &error)) << error.toStdString();
    for (const DocumentPage& p : pages)
        ASSERT_TRUE(doc.addPage(p));
    ASSERT_TRUE(doc.finish(&error)) << error.toStdString();

    TIFF* t = TIFFOpen(QFile::encodeName(tif).constData(), "r");
    ASSERT_TRUE(t);
    size_t n = 0;
    // TIFFOpen has already loaded the first directory, so the body runs before TIFFReadDirectory
    // moves on; that call returns 0 after the last page.
    do {
        // Stops before pages[n] runs past the end when the file holds too many pages. Too few are
        // caught by the count after the loop.
        ASSERT_LT(n, pages.size());
        const DocumentPage& p = pages[n];
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        EXPECT_EQ(int(w), p.width());
        EXPECT_EQ(int(h), p.height());
        // Four bytes per pixel leave no padding between rows, so libtiff can fill the image as one
        // block of w * h values. The top-left orientation is requested because its default raster
        // starts at the bottom.
        QImage img(int(w), int(h), QImage::Format_RGBA8888);
        ASSERT_TRUE(
            TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<uint32_t*>(img.bits()), ORIENTATION_TOPLEFT, 0));
        EXPECT_EQ(pixelsOf(img, p.kind()), p.pixels()) << "page " << n + 1;
        ++n;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    EXPECT_EQ(n, pages.size());

    const ToolResult info = runTool("tiffinfo", {tif});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
    // tiffinfo describes each directory in turn, so seven hits for seven pages mean that each
    // carries the tag.
    EXPECT_EQ(QString::fromLatin1(info.out).count("Resolution: 200, 200 pixels/inch"), int(pages.size()));
    EXPECT_EQ(QString::fromLatin1(info.out).count("Subfile Type: multi-page document"), int(pages.size()));
}

TEST(MultiPageDocument, PagesAreWrittenWhileTheyArriveNotAtTheEnd)
{
    QTemporaryDir dir;
    MultiPageDocument doc;
    QString error;
    ASSERT_TRUE(doc.open(dir.filePath("stream.pdf"), DocumentFormat::Pdf, WriteOptions(), &error));
    const DocumentPage page = chartPage(PageKind::Grey, 200, 80, 60);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(doc.addPage(page));
    // Without finish, the pages reach the file and leave memory.
    const auto deadline = std::chrono::steady_clock::now() + testtime::ceiling(60000);
    // Polls with a deadline, so a writer that holds pages back until finish() fails the check
    // below instead of hanging the test.
    while (doc.pagesWritten() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(doc.pagesWritten(), 3);
    EXPECT_GT(doc.bytesWritten(), 0);
    ASSERT_TRUE(doc.finish(&error));
    EXPECT_EQ(numberAfter(QString::fromLatin1(runTool("pdfinfo", {dir.filePath("stream.pdf")}).out), "Pages:"), 3);
}

TEST(MultiPageDocument, CancelAndAbandonLeaveNothingBehind)
{
    QTemporaryDir dir;
    const DocumentPage page = chartPage(PageKind::Colour, 300, 100, 100);
    for (DocumentFormat f : {DocumentFormat::Pdf, DocumentFormat::Tiff}) {
        {
            MultiPageDocument doc;
            ASSERT_TRUE(doc.open(dir.filePath("cancelled"), f, WriteOptions()));
            for (int i = 0; i < 4; ++i)
                doc.addPage(page);
            doc.cancel();
            EXPECT_FALSE(doc.addPage(page)) << "no pages after cancel";
            QString error;
            EXPECT_FALSE(doc.finish(&error));
        }
        {
            // The inner scope ends the document's life before the folder is checked, so the
            // destructor has to do the cleaning up. The TIFF round then reuses both names.
            MultiPageDocument doc; // destroyed unfinished
            ASSERT_TRUE(doc.open(dir.filePath("abandoned"), f, WriteOptions()));
            doc.addPage(page);
        }
        EXPECT_TRUE(folderIsEmpty(dir.path()));
    }
}

TEST(MultiPageDocument, CancelWhileFinishWaitsOnAnotherThread)
{
    // The way a program with a progress dialog runs it: finish() on a thread
    // of its own, cancel() from the owner while a page is being recognised.
    QTemporaryDir dir;
    MultiPageDocument doc;
    WriteOptions opts;
    opts.ocrLanguages = "eng";
    // One thread takes the three full-size pages in turn, so cancel() comes well before the last
    // is recognised.
    opts.threads = 1;
    QString error;
    ASSERT_TRUE(doc.open(dir.filePath("cancelled.pdf"), DocumentFormat::Pdf, opts, &error)) << error.toStdString();
    const DocumentPage page = chartPage(PageKind::Grey, 300, 210, 297);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(doc.addPage(page));
    // Starts as true, so the check below passes only if finish() really returned false.
    bool finished = true;
    std::thread finisher([&] { finished = doc.finish(&error); });
    doc.cancel(); // returns at once; finish() stops and cleans up
    // The other thread writes both finished and error; they may be read only after the join.
    finisher.join();
    EXPECT_FALSE(finished);
    EXPECT_EQ(error, "cancelled");
    EXPECT_LT(doc.pagesWritten(), 3);
    EXPECT_TRUE(folderIsEmpty(dir.path()));
}

TEST(MultiPageDocument, RefusedOpens)
{
    QTemporaryDir dir;
    QString error;
    // One object serves all the attempts: a refused open() must leave it fit for the next.
    MultiPageDocument doc;
    EXPECT_FALSE(doc.open(dir.filePath("x.png"), DocumentFormat::Png, WriteOptions(), &error));
    WriteOptions ocrTiff;
    ocrTiff.ocrLanguages = "eng";
    EXPECT_FALSE(doc.open(dir.filePath("x.tif"), DocumentFormat::Tiff, ocrTiff, &error));
    EXPECT_FALSE(doc.open(dir.filePath("no/such/folder.pdf"), DocumentFormat::Pdf, WriteOptions(), &error));
    EXPECT_FALSE(error.isEmpty());
    QFile existing(dir.filePath("there.pdf"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    // Closed first, so that the three bytes of "old" are on disk before open() looks at the name.
    existing.close();
    EXPECT_FALSE(doc.open(dir.filePath("there.pdf"), DocumentFormat::Pdf, WriteOptions(), &error));
    EXPECT_TRUE(error.contains("exists")) << error.toStdString();
    EXPECT_FALSE(doc.addPage(chartPage(PageKind::Grey, 200, 20, 20)));
    EXPECT_EQ(QFileInfo(dir.filePath("there.pdf")).size(), 3);
    // The one entry is there.pdf, so the refused attempts left no temporary file either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    // An empty document is no document.
    ASSERT_TRUE(doc.open(dir.filePath("empty.pdf"), DocumentFormat::Pdf, WriteOptions(), &error));
    EXPECT_FALSE(doc.finish(&error));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("empty.pdf")));
}

TEST(MultiPageDocument, AFileSizeLimitIsAWriteErrorAndLeavesNothing)
{
    QTemporaryDir dir;
    // The limit (in KiB) cuts a document off after a page or two (a grey
    // A4 page at 300 dpi is some 300 KiB as JPEG), a single page in its
    // middle.
    const struct {
        const char* format;
        int limitKiB;
    } cases[] = {{"pdf", 500}, {"tiff", 500}, {"png", 8}, {"jpeg", 8}, {"bmp", 8}};
    for (const auto& c : cases) {
        const QString out = dir.filePath(QString("limited.") + c.format);
        // The words after the script become $0 and $1, which keeps paths out of the quoting. The
        // first case runs: ulimit -f 500; exec "$0" pdf "$1" 6 grey 300. With exec the tool
        // replaces the shell, so the exit code is its own.
        const ToolResult r = runTool(
            "bash", {"-c", QString("ulimit -f %1; exec \"$0\" %2 \"$1\" 6 grey 300").arg(c.limitKiB).arg(c.format),
                     DOCUMENT_TOOL, out});
        const char* format = c.format;
        // Passing the limit raises SIGXFSZ, which kills a process by default. An exit code of 1
        // with the system's message requires the tool to survive that and report the failed write.
        EXPECT_EQ(r.exitCode, 1) << format << " " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("File too large")) << format << ": " << r.err.toStdString();
        EXPECT_TRUE(folderIsEmpty(dir.path())) << format;
    }
    // The same without the limit succeeds.
    const ToolResult ok =
        runTool("bash", {"-c", "exec \"$0\" pdf \"$1\" 2 grey 300", DOCUMENT_TOOL, dir.filePath("ok.pdf")});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("ok.pdf")));
}

struct SizeCase {
    PageKind kind;
    // An upper bound: with 1.0 / 8, 160 MB of BMP pages may become at most 20 MB of PDF.
    double maxShare; // of the BMP pages' size
};

class DocumentSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(DocumentSize, TenSheetsAt300DpiAgainstTheirBmpPages)
{
    // Both sides of ten sheets through the simulated scanner and the
    // library's image steps, slightly tilted as fed sheets are.
    {
        const SizeCase c = GetParam();
        QTemporaryDir dir;
        const QString pdf = dir.filePath("ten.pdf");
        MultiPageDocument doc;
        QString error;
        ASSERT_TRUE(doc.open(pdf, DocumentFormat::Pdf, WriteOptions(), &error));
        long long bmpBytes = 0;
        for (int i = 0; i < 10; ++i) {
            scansim::Sheet sheet = scansim::a4();
            sheet.number = i + 1;
            // Gives -0.8, -0.4, 0, 0.4 and 0.8 degrees for the first five sheets, then the same
            // again.
            sheet.tiltDeg = (i % 5 - 2) * 0.4;
            const ScannedSheet s = scanSheet(sheet, 300, c.kind);
            bmpBytes += static_cast<long long>(s.front.size() + s.back.size());
            ASSERT_TRUE(doc.addBmp(s.front.data(), s.front.size(), 300, c.kind));
            ASSERT_TRUE(doc.addBmp(s.back.data(), s.back.size(), 300, c.kind));
        }
        ASSERT_TRUE(doc.finish(&error)) << error.toStdString();
        const long long pdfBytes = QFileInfo(pdf).size();
        // Ten sheets with two sides each. Checked before the size, since a document lacking pages
        // would meet the limit too easily.
        EXPECT_EQ(numberAfter(QString::fromLatin1(runTool("pdfinfo", {pdf}).out), "Pages:"), 20);
        EXPECT_LE(pdfBytes, bmpBytes * c.maxShare)
            << kindName(c.kind) << ": PDF " << pdfBytes << " bytes, BMP pages " << bmpBytes;
        std::printf("%s: 20 BMP pages %lld bytes, PDF %lld bytes (1/%.0f)\n", kindName(c.kind), bmpBytes, pdfBytes,
                    double(bmpBytes) / pdfBytes);
    }
}

// Only black and white and grey have a limit here. The last argument names each case after its
// kind; googletest needs such names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Pdf, DocumentSize,
                         ::testing::Values(SizeCase{PageKind::BlackWhite, 1.0 / 40}, SizeCase{PageKind::Grey, 1.0 / 8}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return std::string(kindName(info.param.kind));
                         });
