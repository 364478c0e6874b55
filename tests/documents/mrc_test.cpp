// Pages as mixed raster content (a 1-bit ink mask over a background at a
// third of the resolution), the form each PDF page takes, and the page kind
// a colour scan's content needs. The pages are drawn here: grainy paper,
// text, a colour logo, colour and grey photos.
#include "docfixtures.h"
#include "scannedpages.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include "atomicfile.h"
#include "contentkind.h"
#include "documentwriter.h"
#include "jbig2generic.h"
#include "mrclayers.h"
#include "pagecodecs.h"
#include "pdfwriter.h"
#include "scanoptions.h"

using namespace doctest;
using savrin::DocumentFormat;
using savrin::PageCompression;
using savrin::PdfImage;
using savrin::WriteOptions;

namespace {

constexpr int dpi = 300;
constexpr int pageW = 1200, pageH = 900; // about 10 × 7.6 cm

// Paper of grey 238 with a grain of about `noise` levels, in colour.
QImage paper(double noise, unsigned seed = 5)
{
    QImage img(pageW, pageH, QImage::Format_RGB888);
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < pageH; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < pageW; ++x) {
            s = s * 1103515245u + 12345u;
            const double t = (((s >> 8) & 0xff) + ((s >> 16) & 0xff)) / 255.0 - 1.0; // triangular
            const uchar v = uchar(std::lround(238 + noise * 2.45 * t));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return img;
}

void text(QImage& img, int top = 120, int lines = 6)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(20, 20, 20));
    p.setFont(cjkFont(42));
    for (int i = 0; i < lines; ++i)
        p.drawText(QPoint(60, top + i * 84), "Invoice 2041: tiles delivered, paid in full. 发票已付清");
}

void logo(QImage& img)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 70, 170));
    p.drawEllipse(QRectF(900, 20, 120, 120));
    p.setBrush(QColor(200, 40, 40));
    p.drawRect(QRectF(1040, 60, 120, 30));
}

// A photo: a sky gradient, a sun and textured hills; grey when asked.
void photo(QImage& img, const QRect& area, bool grey)
{
    QPainter p(&img);
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0, grey ? QColor(120, 120, 120) : QColor(90, 150, 230));
    sky.setColorAt(1, grey ? QColor(200, 200, 200) : QColor(200, 220, 240));
    p.fillRect(area, sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(grey ? QColor(225, 225, 225) : QColor(250, 210, 60));
    p.drawEllipse(QPointF(area.right() - area.width() / 5, area.top() + area.height() / 4), area.height() / 8,
                  area.height() / 8);
    p.setBrush(grey ? QColor(95, 95, 95) : QColor(60, 130, 50));
    p.drawRect(QRect(area.left(), area.top() + area.height() * 2 / 3, area.width(), area.height() / 3));
    p.end();
    // The fine texture of a photographed scene.
    uint32_t s = 3;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            s = s * 1103515245u + 12345u;
            const int d = int((s >> 16) % 13) - 6;
            uchar* px = img.scanLine(y) + 3 * x;
            for (int c = 0; c < 3; ++c)
                px[c] = uchar(std::max(0, std::min(255, px[c] + d)));
        }
}

DocumentPage pageOf(const QImage& img, PageKind kind)
{
    DocumentPage page;
    QString error;
    EXPECT_TRUE(DocumentPage::fromPixels(pixelsOf(img, kind), img.width(), img.height(), dpi, kind, page, &error))
        << error.toStdString();
    return page;
}

// The PDF's first page drawn pixel for pixel at the page's resolution
// (pdftocairo draws images as stored; pdftoppm smooths them).
std::vector<uint8_t> rendered(const QString& pdf, const DocumentPage& page, const QTemporaryDir& dir)
{
    const QString prefix = dir.filePath("render");
    QStringList args = {"-r", QString::number(page.dpi()), "-singlefile", "-png"};
    if (page.channels() == 1)
        args << "-gray";
    const ToolResult r = runTool("pdftocairo", args << pdf << prefix);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage img(prefix + ".png");
    EXPECT_EQ(img.width(), page.width());
    EXPECT_EQ(img.height(), page.height());
    return pixelsOf(img, page.kind());
}

QString writePdf(const QTemporaryDir& dir, const QString& name, const DocumentPage& page, PageCompression c)
{
    WriteOptions o;
    o.compression = c;
    const QString path = dir.filePath(name + ".pdf");
    QString error;
    EXPECT_TRUE(savrin::writePageFile(path, DocumentFormat::Pdf, page, o, &error)) << error.toStdString();
    return path;
}

// A PDF of one page from its image as it is.
QString writeImagePdf(const QTemporaryDir& dir, const QString& name, const PdfImage& image)
{
    const QString path = dir.filePath(name + ".pdf");
    QString error;
    savrin::AtomicFile file;
    EXPECT_TRUE(file.open(path, true, &error)) << error.toStdString();
    savrin::PdfWriter writer;
    EXPECT_TRUE(writer.begin(&file) && writer.addPage(image, {}) && writer.end());
    EXPECT_TRUE(file.commit(&error)) << error.toStdString();
    return path;
}

// The mean absolute error over a rectangle of packed colour pixels.
double areaError(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const QRect& r)
{
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left() * 3; x < (r.right() + 1) * 3; ++x) {
            const size_t i = static_cast<size_t>(y) * pageW * 3 + x;
            sum += std::abs(int(got[i]) - int(want[i]));
        }
    return sum / (3.0 * r.width() * r.height());
}

// Mean of each channel over a rectangle of packed pixels.
std::vector<double> meanColour(const std::vector<uint8_t>& px, int width, int channels, const QRect& r)
{
    std::vector<double> sum(static_cast<size_t>(channels), 0);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            for (int c = 0; c < channels; ++c)
                sum[static_cast<size_t>(c)] += px[(static_cast<size_t>(y) * width + x) * channels + c];
    for (double& s : sum)
        s /= double(r.width()) * r.height();
    return sum;
}

} // namespace

// A grey text page: the ink is JBIG2 stencils at the page's resolution,
// the rest a JPEG at a third of it, the whole a fraction of the page's JPEG;
// rendered back, every ink pixel of the scan is ink again and the paper is
// the paper.
TEST(MixedRaster, TextPageIsASharpMaskOverASmallBackground)
{
    QTemporaryDir dir;
    QImage img = paper(3.0);
    text(img);
    const DocumentPage page = pageOf(img, PageKind::Grey);
    const QString mrc = writePdf(dir, "mrc", page, PageCompression::Mrc);
    const QString jpeg = writePdf(dir, "jpeg", page, PageCompression::Jpeg);
    // Dense text on a small page; a whole page of text is smaller still.
    EXPECT_LT(QFileInfo(mrc).size() * 4, QFileInfo(jpeg).size());

    // The background, then the ink (in one tone, or with the tones of its
    // edges as many as fit in a ninth of the page's JPEG).
    const ToolResult list = runTool("pdfimages", {"-list", mrc});
    const QStringList rows = QString::fromLatin1(list.out).split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_GE(rows.size(), 2) << list.out.toStdString();
    ASSERT_LE(rows.size(), 1 + savrin::maxInkTones) << list.out.toStdString();
    const QStringList bg = rows[0].simplified().split(' ');
    EXPECT_EQ(bg[2], "image");
    EXPECT_EQ(bg[3].toInt(), pageW / 3);
    EXPECT_EQ(bg[8], "jpeg");
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList mask = rows[i].simplified().split(' ');
        EXPECT_EQ(mask[2], "stencil");
        EXPECT_EQ(mask[3].toInt(), pageW);
        EXPECT_EQ(mask[8], "jbig2");
    }
    const ToolResult check = runTool("qpdf", {"--check", mrc});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();

    const std::vector<uint8_t> back = rendered(mrc, page, dir);
    ASSERT_EQ(back.size(), page.pixels().size());
    long long ink = 0, inkKept = 0;
    double paperError = 0;
    long long paperPixels = 0;
    for (size_t i = 0; i < back.size(); ++i) {
        const int v = page.pixels()[i];
        if (v < 80) {
            ++ink;
            inkKept += back[i] < 80;
        } else if (v > 225) {
            ++paperPixels;
            paperError += std::abs(int(back[i]) - v);
        }
    }
    EXPECT_GT(ink, 10000);
    EXPECT_GE(double(inkKept) / ink, 0.995) << "the text is not as sharp as the scan";
    // The grain (about 3 levels) is all the paper loses.
    EXPECT_LT(paperError / paperPixels, 4.0);
}

// A colour letter: the logo and the photo keep their colours in the
// background, the black text is in the mask.
TEST(MixedRaster, ColourLetterKeepsItsLogoAndPhotoInColour)
{
    QTemporaryDir dir;
    QImage img = paper(2.0);
    logo(img);
    const QRect photoArea(60, 560, 500, 300);
    photo(img, photoArea, false);
    text(img, 200, 4);
    const DocumentPage page = pageOf(img, PageKind::Colour);
    savrin::MrcLayers layers;
    ASSERT_TRUE(savrin::separateMrcLayers(page, layers));
    ASSERT_FALSE(layers.stencils.empty());
    const uint8_t* ink = layers.stencils.back().ink; // the darkest, the strokes' body
    EXPECT_LT(ink[0], 60);
    EXPECT_NEAR(ink[0], ink[2], 10) << "the ink is black, not a colour";

    const QString mrc = writePdf(dir, "letter", page, PageCompression::Mrc);
    const std::vector<uint8_t> back = rendered(mrc, page, dir);
    ASSERT_EQ(back.size(), page.pixels().size());
    const struct {
        const char* what;
        QRect area;
    } probes[] = {{"logo disc", QRect(930, 50, 60, 60)},
                  {"logo bar", QRect(1050, 66, 100, 18)},
                  {"sky", QRect(80, 580, 200, 60)},
                  {"hills", QRect(80, 780, 300, 60)}};
    // The photo, a picture at half the resolution, is drawn closer to the
    // scan than the background alone would draw it.
    layers.pictures.clear();
    PdfImage withoutPictures;
    QString error;
    ASSERT_TRUE(savrin::makeLayeredPdfImage(page, layers, withoutPictures, &error)) << error.toStdString();
    const std::vector<uint8_t> plain = rendered(writeImagePdf(dir, "plain", withoutPictures), page, dir);
    ASSERT_EQ(plain.size(), page.pixels().size());
    EXPECT_LT(areaError(back, page.pixels(), photoArea) * 1.1, areaError(plain, page.pixels(), photoArea));
    for (const auto& probe : probes) {
        const std::vector<double> want = meanColour(page.pixels(), pageW, 3, probe.area);
        const std::vector<double> got = meanColour(back, pageW, 3, probe.area);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[static_cast<size_t>(c)], want[static_cast<size_t>(c)], 6) << probe.what << " channel " << c;
    }
}

// The regions of pictures are cut out at half the resolution, each over
// the tiles it covers; text and a few specks of colour stay in the other
// layers.
TEST(MixedRaster, PicturesAreCutOutAtHalfTheResolution)
{
    QImage withPhoto = paper(2.0);
    const QRect photoArea(301, 421, 500, 300);
    photo(withPhoto, photoArea, false);
    text(withPhoto, 120, 3);
    // A page of odd size with the photo in its bottom right corner: the
    // picture's last row and column reach past the page.
    QImage corner = paper(2.0).copy(0, 0, pageW - 1, pageH - 1);
    const QRect cornerArea(pageW - 401, pageH - 301, 400, 300);
    photo(corner, cornerArea, false);
    text(corner, 120, 3);
    QImage specks = paper(2.0);
    text(specks, 120, 3);
    {
        QPainter p(&specks);
        p.fillRect(QRect(900, 700, 6, 6), QColor(200, 30, 30));
    }
    const struct {
        const char* name;
        QImage image;
        QRect area;
        size_t pictures;
    } cases[] = {{"photo and text", withPhoto, photoArea, 1},
                 {"photo in the corner of an odd-sized page", corner, cornerArea, 1},
                 {"text and a red speck", specks, QRect(), 0}};
    for (const auto& c : cases) {
        const DocumentPage page = pageOf(c.image, PageKind::Colour);
        savrin::MrcLayers layers;
        ASSERT_TRUE(savrin::separateMrcLayers(page, layers)) << c.name;
        ASSERT_EQ(layers.pictures.size(), c.pictures) << c.name;
        for (const savrin::MrcPicture& p : layers.pictures) {
            const int f = savrin::mrcPictureFactor;
            const QRect covered(p.x, p.y, p.image.width() * f, p.image.height() * f);
            EXPECT_TRUE(covered.contains(c.area)) << c.name;
            EXPECT_LT(covered.width(), c.area.width() + 120) << c.name;
            EXPECT_LE(covered.right(), page.width()) << c.name;
            EXPECT_EQ(p.x % f, 0);
            EXPECT_EQ(p.y % f, 0);
            EXPECT_EQ(p.image.dpi(), dpi / f);
            EXPECT_EQ(p.image.kind(), PageKind::Colour);
            // Each picture pixel is the mean of the page's pixels under it.
            const int px = 100, py = 80;
            double want = 0;
            for (int dy = 0; dy < f; ++dy)
                for (int dx = 0; dx < f; ++dx)
                    want += page.row(p.y + py * f + dy)[(p.x + px * f + dx) * 3];
            EXPECT_NEAR(p.image.row(py)[px * 3], want / (f * f), 0.5 + 1e-9);
        }
        if (c.pictures) {
            // The page with its pictures is written and drawn at its size.
            QTemporaryDir dir;
            const std::vector<uint8_t> back =
                rendered(writePdf(dir, "pictures", page, PageCompression::Mrc), page, dir);
            EXPECT_EQ(back.size(), page.pixels().size()) << c.name;
        }
    }
}

// Flat grey fields darker than halfway to the paper (a grey wedge's steps,
// a shaded box) keep their own greys: they are pictures, not ink that
// would take the nearest ink tone.
TEST(MixedRaster, DarkGreyFieldsKeepTheirGreys)
{
    QTemporaryDir dir;
    QImage img = paper(1.0);
    text(img, 120, 3);
    const int greys[] = {90, 105, 120};
    {
        QPainter p(&img);
        for (int i = 0; i < 3; ++i)
            p.fillRect(QRect(100 + i * 200, 500, 160, 160), QColor(greys[i], greys[i], greys[i]));
    }
    const DocumentPage page = pageOf(img, PageKind::Grey);
    const std::vector<uint8_t> back = rendered(writePdf(dir, "fields", page, PageCompression::Mrc), page, dir);
    ASSERT_EQ(back.size(), page.pixels().size());
    for (int i = 0; i < 3; ++i) {
        const QRect inside(120 + i * 200, 520, 120, 120);
        EXPECT_NEAR(meanColour(back, pageW, 1, inside)[0], greys[i], 3) << "field of grey " << greys[i];
    }
}

// The form of each page: which encoding the options and the content lead to.
TEST(PdfPageForm, EachPageTakesTheFormThatSuitsIt)
{
    QImage textImg = paper(3.0);
    text(textImg);
    // Flat grey fields as a drawing program makes them: mostly picture,
    // and without loss smaller than as JPEG.
    QImage flat(pageW, pageH, QImage::Format_RGB888);
    flat.fill(QColor(238, 238, 238));
    {
        QPainter p(&flat);
        for (int i = 0; i < 6; ++i)
            p.fillRect(QRect(i * 200, 0, 200, pageH), QColor(100 + i * 20, 100 + i * 20, 100 + i * 20));
    }
    QImage greyPhoto = paper(3.0);
    photo(greyPhoto, greyPhoto.rect(), true);
    QImage colourPhoto = paper(3.0);
    photo(colourPhoto, colourPhoto.rect(), false);
    const struct {
        const char* name;
        QImage image;
        PageKind kind;
        PageCompression compression;
        bool lossless;
        bool layered;
        PdfImage::Filter filter;
    } cases[] = {
        {"grey text, mrc", textImg, PageKind::Grey, PageCompression::Mrc, false, true, PdfImage::Filter::Dct},
        {"grey text, auto", textImg, PageKind::Grey, PageCompression::Auto, false, true, PdfImage::Filter::Dct},
        {"grey text, jpeg", textImg, PageKind::Grey, PageCompression::Jpeg, false, false, PdfImage::Filter::Dct},
        {"grey text, lossless wins", textImg, PageKind::Grey, PageCompression::Mrc, true, false,
         PdfImage::Filter::Flate},
        {"black-and-white text", textImg, PageKind::BlackWhite, PageCompression::Mrc, false, false,
         PdfImage::Filter::Ccitt},
        {"flat grey fields, mrc", flat, PageKind::Grey, PageCompression::Mrc, false, false, PdfImage::Filter::Flate},
        {"flat grey fields, auto", flat, PageKind::Grey, PageCompression::Auto, false, false, PdfImage::Filter::Flate},
        {"grey photo, auto", greyPhoto, PageKind::Grey, PageCompression::Auto, false, false, PdfImage::Filter::Dct},
        {"colour photo, mrc", colourPhoto, PageKind::Colour, PageCompression::Mrc, false, false, PdfImage::Filter::Dct},
    };
    for (const auto& c : cases) {
        const DocumentPage page = pageOf(c.image, c.kind);
        WriteOptions o;
        o.compression = c.compression;
        o.lossless = c.lossless;
        PdfImage image;
        QString error;
        ASSERT_TRUE(savrin::makePdfImage(page, o, image, &error)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(image.layered(), c.layered) << c.name;
        EXPECT_EQ(int(image.filter), int(c.filter)) << c.name;
        EXPECT_EQ(image.width, pageW) << c.name;
        EXPECT_EQ(image.dpi, dpi) << c.name;
        if (image.layered()) {
            EXPECT_EQ(image.backgroundWidth, pageW / 3) << c.name;
            EXPECT_FALSE(image.stencils.empty()) << c.name;
        }
    }
}

// The ink keeps as many tones of its edges as fit in a ninth of the page's
// JPEG: sparse text on grainy paper all five, dense text on smooth paper
// fewer. Each tone's stencil covers the darker ones, which are painted over
// it, and the tones go from light to dark.
TEST(PdfPageForm, EdgeTonesAreKeptWhileTheyFitANinthOfTheJpeg)
{
    QImage sparse = paper(3.0);
    text(sparse, 120, 2);
    QImage dense = paper(0.0);
    text(dense, 120, 9);
    const struct {
        const char* name;
        QImage image;
        size_t minTones, maxTones;
    } cases[] = {{"sparse text, grainy paper", sparse, 5, 5}, {"dense text, smooth paper", dense, 1, 4}};
    for (const auto& c : cases) {
        const DocumentPage page = pageOf(c.image, PageKind::Grey);
        WriteOptions o;
        o.compression = PageCompression::Mrc;
        PdfImage layered, jpeg;
        ASSERT_TRUE(savrin::makePdfImage(page, o, layered, nullptr)) << c.name;
        o.compression = PageCompression::Jpeg;
        ASSERT_TRUE(savrin::makePdfImage(page, o, jpeg, nullptr)) << c.name;
        ASSERT_TRUE(layered.layered()) << c.name;
        EXPECT_GE(layered.stencils.size(), c.minTones) << c.name;
        EXPECT_LE(layered.stencils.size(), c.maxTones) << c.name;
        size_t bytes = layered.data.size();
        for (const PdfImage::Stencil& s : layered.stencils)
            bytes += s.code.size();
        if (layered.stencils.size() > 1) {
            EXPECT_LE(bytes * 9, jpeg.data.size()) << c.name;
        }
    }

    const DocumentPage page = pageOf(sparse, PageKind::Grey);
    savrin::MrcLayers layers;
    ASSERT_TRUE(savrin::separateMrcLayers(page, layers, 5));
    ASSERT_EQ(layers.stencils.size(), 5u);
    for (size_t i = 0; i + 1 < layers.stencils.size(); ++i) {
        const DocumentPage outer = savrin::stencilMask(layers, layers.stencils[i]);
        const DocumentPage inner = savrin::stencilMask(layers, layers.stencils[i + 1]);
        long long escaped = 0;
        for (size_t k = 0; k < inner.pixels().size(); ++k)
            escaped += inner.pixels()[k] == 0 && outer.pixels()[k] != 0;
        EXPECT_EQ(escaped, 0) << "stencil " << i + 1 << " reaches outside stencil " << i;
        EXPECT_GT(layers.stencils[i].ink[0], layers.stencils[i + 1].ink[0]) << "tone " << i;
    }
}

// Drawn exactly as stored, the page comes closer to the scan with every
// tone its ink keeps, on the strokes and on the paper around them.
TEST(MixedRaster, MoreInkTonesComeCloserToTheScan)
{
    QTemporaryDir dir;
    QImage img = paper(0.0);
    text(img, 120, 3);
    const DocumentPage page = pageOf(img, PageKind::Grey);
    double last = 1e9;
    for (int tones : {1, 2, 5}) {
        savrin::MrcLayers layers;
        ASSERT_TRUE(savrin::separateMrcLayers(page, layers, tones)) << tones;
        if (tones == 1) {
            ASSERT_TRUE(savrin::keepOneInkTone(page, layers));
        }
        PdfImage image;
        QString error;
        ASSERT_TRUE(savrin::makeLayeredPdfImage(page, layers, image, &error)) << error.toStdString();
        const std::vector<uint8_t> back = rendered(writeImagePdf(dir, QString("tones%1").arg(tones), image), page, dir);
        ASSERT_EQ(back.size(), page.pixels().size());
        double sum = 0;
        for (size_t i = 0; i < back.size(); ++i)
            sum += std::abs(int(back[i]) - int(page.pixels()[i]));
        const double meanError = sum / back.size();
        EXPECT_LT(meanError, last) << tones << " tones";
        last = meanError;
    }
    EXPECT_LT(last, 0.5) << "five tones on smooth paper";
}

// JBIG2 generic coding is lossless: the stencil drawn from the PDF is the
// mask, bit for bit, for text, noise (every context), solid ink
// and ink on the page's edges, at widths that are not whole bytes.
TEST(Jbig2Generic, StencilsDecodeToTheirMaskBitForBit)
{
    QTemporaryDir dir;
    // Sizes of whole points at 300 dpi, so that the drawing has the same
    // pixels; none of the widths is whole bytes.
    for (const int width : {25, 75, 650}) {
        const int height = 300;
        QImage img(width, height, QImage::Format_Grayscale8);
        img.fill(255);
        {
            QPainter p(&img);
            p.setPen(Qt::black);
            p.setFont(cjkFont(30));
            p.drawText(QPoint(2, 40), "Ink 墨水 0123");
            p.fillRect(QRect(0, 60, width, 30), Qt::black);
            p.fillRect(QRect(width - 5, 0, 5, height), Qt::black);
        }
        uint32_t s = 9;
        for (int y = 120; y < 200; ++y)
            for (int x = 0; x < width; ++x) {
                s = s * 1103515245u + 12345u;
                img.scanLine(y)[x] = (s >> 16) % 3 == 0 ? 0 : 255;
            }
        for (int x = 0; x < width; ++x)
            img.scanLine(height - 1)[x] = x % 2 ? 0 : 255;
        const DocumentPage mask = pageOf(img.convertToFormat(QImage::Format_RGB888), PageKind::BlackWhite);

        PdfImage image;
        image.width = width;
        image.height = height;
        image.dpi = dpi;
        image.backgroundWidth = 1;
        image.backgroundHeight = 1;
        QImage whiteImg(1, 1, QImage::Format_RGB888);
        whiteImg.fill(Qt::white);
        const DocumentPage white = pageOf(whiteImg, PageKind::Grey);
        ASSERT_TRUE(savrin::encodeJpeg(white, 50, image.data, nullptr));
        PdfImage::Stencil stencil;
        stencil.filter = PdfImage::Filter::Jbig2;
        QString error;
        ASSERT_TRUE(savrin::encodeJbig2Generic(mask, stencil.code, &error)) << error.toStdString();
        image.stencils.push_back(stencil);
        const QString pdf = dir.filePath(QString("jbig2-%1.pdf").arg(width));
        savrin::AtomicFile file;
        savrin::PdfWriter writer;
        ASSERT_TRUE(file.open(pdf, true, &error));
        ASSERT_TRUE(writer.begin(&file) && writer.addPage(image, {}) && writer.end());
        ASSERT_TRUE(file.commit(&error)) << error.toStdString();

        // Drawn at the page's resolution: black ink on the white background.
        QImage sized(width, height, QImage::Format_RGB888);
        sized.fill(Qt::white);
        const DocumentPage grey = pageOf(sized, PageKind::Grey);
        const std::vector<uint8_t> back = rendered(pdf, grey, dir);
        ASSERT_EQ(back.size(), mask.pixels().size());
        long long wrong = 0;
        for (size_t i = 0; i < back.size(); ++i)
            wrong += (back[i] < 128) != (mask.pixels()[i] == 0);
        EXPECT_EQ(wrong, 0) << "width " << width;
    }
}

// A blank page is a background alone: no stencil, and it still renders.
TEST(MixedRaster, BlankPageHasNoMask)
{
    QTemporaryDir dir;
    const DocumentPage page = pageOf(paper(3.0), PageKind::Grey);
    PdfImage image;
    WriteOptions o;
    o.compression = PageCompression::Mrc;
    ASSERT_TRUE(savrin::makePdfImage(page, o, image, nullptr));
    EXPECT_TRUE(image.layered());
    EXPECT_TRUE(image.stencils.empty());
    const QString pdf = writePdf(dir, "blank", page, PageCompression::Mrc);
    const std::vector<uint8_t> back = rendered(pdf, page, dir);
    ASSERT_EQ(back.size(), page.pixels().size());
    EXPECT_LT(difference(back, page.pixels()).mean, 4.0);
}

// A multi-page PDF takes the form for each page on its worker threads: a
// text page is layered, a photo one image, in the order they were added.
TEST(MixedRasterDocument, PagesOfEveryFormArriveInOrder)
{
    QTemporaryDir dir;
    QImage textImg = paper(3.0);
    text(textImg);
    QImage photoImg = paper(3.0);
    photo(photoImg, photoImg.rect(), false);
    const QString pdf = dir.filePath("mixed.pdf");
    savrin::MultiPageDocument doc;
    WriteOptions o;
    o.compression = PageCompression::Mrc;
    o.threads = 2;
    QString error;
    ASSERT_TRUE(doc.open(pdf, DocumentFormat::Pdf, o, &error)) << error.toStdString();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(doc.addPage(pageOf(textImg, PageKind::Grey)));
        ASSERT_TRUE(doc.addPage(pageOf(photoImg, PageKind::Colour)));
    }
    ASSERT_TRUE(doc.finish(&error)) << error.toStdString();
    const ToolResult list = runTool("pdfimages", {"-list", pdf});
    QStringList firstImageOfPage;
    int lastPage = 0;
    for (const QString& row : QString::fromLatin1(list.out).split('\n', Qt::SkipEmptyParts).mid(2)) {
        const QStringList cols = row.simplified().split(' ');
        if (cols[0].toInt() != lastPage)
            firstImageOfPage << cols[3] + " " + cols[5] + " " + cols[8];
        lastPage = cols[0].toInt();
    }
    const QString layered = QString("%1 gray jpeg").arg(pageW / 3), single = QString("%1 rgb jpeg").arg(pageW);
    EXPECT_EQ(firstImageOfPage, QStringList({layered, single, layered, single})) << list.out.toStdString();
}

// The kind a colour scan is stored as, by what the page shows.
TEST(ContentKind, AColourScanIsStoredAsWhatItsContentNeeds)
{
    QImage plain = paper(3.0);
    text(plain);
    QImage withLogo = plain;
    logo(withLogo);
    QImage colourPhoto = paper(3.0);
    photo(colourPhoto, QRect(100, 100, 800, 600), false);
    QImage greyPhoto = paper(3.0);
    photo(greyPhoto, QRect(100, 100, 800, 600), true);
    text(greyPhoto, 760, 1);
    // Coloured dust on a text page does not make it a colour page.
    QImage dust = plain;
    {
        QPainter p(&dust);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 60, 40));
        for (int i = 0; i < 8; ++i)
            p.drawEllipse(QPointF(100 + i * 130, 850), 3, 3);
    }
    const struct {
        const char* name;
        QImage image;
        PageKind want;
    } cases[] = {{"plain text", plain, PageKind::BlackWhite}, {"text with a colour logo", withLogo, PageKind::Colour},
                 {"photo", colourPhoto, PageKind::Colour},    {"grey photo", greyPhoto, PageKind::Grey},
                 {"blank", paper(3.0), PageKind::BlackWhite}, {"text with coloured dust", dust, PageKind::BlackWhite}};
    for (const auto& c : cases) {
        const DocumentPage page = pageOf(c.image, PageKind::Colour);
        const PageKind kind = savrin::contentKindOf(page);
        EXPECT_EQ(kindName(kind), std::string(kindName(c.want))) << c.name;
        const DocumentPage kept = savrin::pageAsKind(page, kind);
        EXPECT_EQ(kindName(kept.kind()), std::string(kindName(c.want))) << c.name;
        EXPECT_EQ(kept.width(), pageW);
        EXPECT_EQ(kept.dpi(), dpi);
    }
}

// The same decisions on printed sheets scanned in colour through the
// simulated scanner and the library's image steps (its colour noise, the
// straightening of a tilted sheet).
TEST(ContentKind, ScannedColourSheetsAreStoredAsTheirContentNeeds)
{
    QTemporaryDir dir;
    QImage textPage = paper(3.0, 31);
    text(textPage);
    QImage logoPage = textPage;
    logo(logoPage);
    QImage greyPhoto = paper(3.0, 32);
    photo(greyPhoto, QRect(100, 100, 800, 600), true);
    const struct {
        QImage front, back;
        PageKind frontKind, backKind;
    } sheets[] = {{textPage, logoPage, PageKind::BlackWhite, PageKind::Colour},
                  {greyPhoto, paper(3.0, 33), PageKind::Grey, PageKind::BlackWhite}};
    int n = 0;
    for (const auto& sheet : sheets) {
        const QString front = dir.filePath(QString("f%1.png").arg(n)), back = dir.filePath(QString("b%1.png").arg(n));
        ++n;
        ASSERT_TRUE(sheet.front.save(front) && sheet.back.save(back));
        // A sheet the size of the drawn page at 300 dpi, slightly tilted.
        scansim::Sheet s = scansim::a4();
        s.widthMm = pageW * 25.4 / dpi;
        s.heightMm = pageH * 25.4 / dpi;
        s.frontImage = front.toStdString();
        s.backImage = back.toStdString();
        s.tiltDeg = 1.0;
        const ScannedSheet scanned = scanSheet(s, 200, PageKind::Colour);
        const DocumentPage f = pageFromBmp(scanned.front, 200, PageKind::Colour);
        const DocumentPage b = pageFromBmp(scanned.back, 200, PageKind::Colour);
        EXPECT_EQ(kindName(savrin::contentKindOf(f)), std::string(kindName(sheet.frontKind))) << "sheet " << n;
        EXPECT_EQ(kindName(savrin::contentKindOf(b)), std::string(kindName(sheet.backKind))) << "sheet " << n;
    }
}

// Made 1-bit, a text page keeps its ink and loses its grain.
TEST(ContentKind, TextMadeBlackAndWhiteKeepsItsInk)
{
    QImage img = paper(3.0);
    text(img);
    const DocumentPage page = pageOf(img, PageKind::Colour);
    const DocumentPage bw = savrin::pageAsKind(page, PageKind::BlackWhite);
    ASSERT_EQ(bw.kind(), PageKind::BlackWhite);
    long long mismatched = 0, ink = 0;
    for (int y = 0; y < pageH; ++y)
        for (int x = 0; x < pageW; ++x) {
            const int grey = page.row(y)[3 * x + 1];
            const bool dark = grey<80, light = grey> 200;
            ink += dark;
            mismatched += (dark && bw.row(y)[x] != 0) || (light && bw.row(y)[x] != 255);
        }
    EXPECT_GT(ink, 10000);
    EXPECT_EQ(mismatched, 0);
}

// savrin-scan's options for the page forms and the automatic kind.
TEST(ScanOptions, CompressAndAutomaticTypeAreCheckedBeforeTheScan)
{
    const struct {
        std::vector<std::string> args;
        bool ok;
        int imageType;
        bool autoType;
        std::string compression;
    } cases[] = {
        {{"--type", "auto", "--format", "png"}, true, 2, true, "jpeg"},
        {{"--type", "auto", "--type", "grey"}, true, 1, false, "jpeg"},
        {{"--compress", "mrc", "--output-file", "a.pdf"}, true, 1, false, "mrc"},
        {{"--compress=AUTO", "--format", "pdf"}, true, 1, false, "auto"},
        {{"--compress", "mrc"}, false, 0, false, ""},                           // BMP files
        {{"--compress", "mrc", "--output-file", "a.tif"}, false, 0, false, ""}, // TIFF
        {{"--compress", "mrc", "--format", "pdf", "--lossless"}, false, 0, false, ""},
        {{"--compress", "zip", "--format", "pdf"}, false, 0, false, ""},
        {{"--type", "best"}, false, 0, false, ""},
    };
    for (const auto& c : cases) {
        ScanOptions opts;
        std::string error;
        const bool ok = parseScanOptions(c.args, opts, error);
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        ASSERT_EQ(ok, c.ok) << line << error;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << line;
            continue;
        }
        EXPECT_EQ(opts.imageType, c.imageType) << line;
        EXPECT_EQ(opts.autoType, c.autoType) << line;
        EXPECT_EQ(opts.compression, c.compression) << line;
    }
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
