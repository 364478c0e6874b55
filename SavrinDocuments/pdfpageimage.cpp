// The form each PDF page takes: Group 4 for black-and-white; for grey and
// colour one JPEG, Deflate, or mixed raster content, chosen page by page.
#include <algorithm>

#include "jbig2generic.h"
#include "mrclayers.h"
#include "pagecodecs.h"
#include "pdfwriter.h"

namespace savrin {

namespace {

// The background holds no edges and no text: a lower quality than the
// page's JPEG loses nothing a reader sees, and the ink mask keeps the text.
constexpr int backgroundQuality = 50;
// Pictures keep more of their detail and colour.
constexpr int pictureQuality = 85;
// The ink's tones tried first.
constexpr int mostInkTones = 5;

void describe(const DocumentPage& page, PdfImage& image)
{
    image = PdfImage();
    image.width = page.width();
    image.height = page.height();
    image.dpi = page.dpi();
    image.channels = page.channels();
}

bool singleImage(const DocumentPage& page, PdfImage::Filter filter, int jpegQuality, PdfImage& image, QString* error)
{
    describe(page, image);
    image.filter = filter;
    switch (filter) {
    case PdfImage::Filter::Ccitt:
        image.bitsPerComponent = 1;
        return encodeGroup4(page, image.data, error);
    case PdfImage::Filter::Jbig2:
        image.bitsPerComponent = 1;
        return encodeJbig2Generic(page, image.data, error);
    case PdfImage::Filter::Flate:
        return deflateRowsUp(page, image.data, error);
    case PdfImage::Filter::Dct:
        break;
    }
    return encodeJpeg(page, jpegQuality, image.data, error);
}

size_t bytesOf(const PdfImage& image)
{
    size_t n = image.data.size();
    for (const PdfImage::Stencil& s : image.stencils)
        n += s.code.size();
    for (const PdfImage::Picture& p : image.pictures)
        n += p.data.size();
    return n;
}

size_t stencilBytesOf(const PdfImage& image)
{
    size_t n = 0;
    for (const PdfImage::Stencil& s : image.stencils)
        n += s.code.size();
    return n;
}

// A grey page as the smaller of its JPEG and Deflate (a clean text page is
// often smaller without loss); a colour page as its JPEG.
bool smallestSingleImage(const DocumentPage& page, PdfImage jpeg, PdfImage& image, QString* error)
{
    image = std::move(jpeg);
    if (page.kind() != PageKind::Grey)
        return true;
    PdfImage lossless;
    if (!singleImage(page, PdfImage::Filter::Flate, 0, lossless, error))
        return false;
    if (bytesOf(lossless) <= bytesOf(image))
        image = std::move(lossless);
    return true;
}

// The layered form: the ink with as many tones of its edges as stay
// within a ninth of the page's JPEG (room for the rest of the PDF page
// within an eighth), else in one tone. The stencils of nested tones cost
// about the same each, so after the first try the number of tones that
// fits is foreseen and tried next. False with an empty `image` and no
// error when the page does not suit it.
bool layeredWithinBudget(const DocumentPage& page, size_t jpegBytes, PdfImage& image, QString* error)
{
    describe(page, image);
    MrcLayers layers;
    if (!separateMrcLayers(page, layers, mostInkTones) || !makeLayeredPdfImage(page, layers, image, error))
        return false;
    const size_t budget = jpegBytes / 9;
    if (bytesOf(image) <= budget || image.stencils.empty())
        return true;
    const size_t stencilBytes = stencilBytesOf(image);
    const size_t perTone = std::max<size_t>(1, stencilBytes / image.stencils.size());
    const size_t rest = bytesOf(image) - stencilBytes;
    int tones = budget > rest ? static_cast<int>((budget - rest) / perTone) : 1;
    tones = std::max(1, std::min(tones, static_cast<int>(image.stencils.size()) - 1));
    for (;; --tones) {
        if (!setInkTones(page, layers, tones) || !makeLayeredPdfImage(page, layers, image, error))
            return false;
        if (tones == 1 || bytesOf(image) <= budget)
            return true;
    }
}

} // namespace

bool makeLayeredPdfImage(const DocumentPage& page, const MrcLayers& layers, PdfImage& image, QString* error)
{
    describe(page, image);
    image.filter = PdfImage::Filter::Dct;
    image.backgroundWidth = layers.background.width();
    image.backgroundHeight = layers.background.height();
    image.backgroundCell = mrcBackgroundFactor;
    if (!encodeJpeg(layers.background, backgroundQuality, image.data, error))
        return false;
    for (const MrcPicture& picture : layers.pictures) {
        PdfImage::Picture p;
        p.x = picture.x;
        p.y = picture.y;
        p.width = picture.image.width();
        p.height = picture.image.height();
        p.cell = mrcPictureFactor;
        if (!encodeJpeg(picture.image, pictureQuality, p.data, error))
            return false;
        image.pictures.push_back(std::move(p));
    }
    for (const MrcStencil& layer : layers.stencils) {
        PdfImage::Stencil s;
        std::copy(layer.ink, layer.ink + 3, s.ink);
        s.filter = PdfImage::Filter::Jbig2;
        if (!encodeJbig2Generic(stencilMask(layers, layer), s.code, error))
            return false;
        image.stencils.push_back(std::move(s));
    }
    return true;
}

bool makePdfImage(const DocumentPage& page, const WriteOptions& options, PdfImage& image, QString* error)
{
    if (page.isNull()) {
        describe(page, image);
        if (error)
            *error = "empty page";
        return false;
    }
    if (page.kind() == PageKind::BlackWhite)
        return singleImage(page, PdfImage::Filter::Ccitt, options.jpegQuality, image, error);
    if (options.lossless)
        return singleImage(page, PdfImage::Filter::Flate, options.jpegQuality, image, error);
    if (options.compression == PageCompression::Jpeg)
        return singleImage(page, PdfImage::Filter::Dct, options.jpegQuality, image, error);

    // The page's JPEG sets what the layered form may cost.
    PdfImage single;
    if (!singleImage(page, PdfImage::Filter::Dct, options.jpegQuality, single, error))
        return false;
    QString layerError;
    const bool layered = layeredWithinBudget(page, bytesOf(single), image, &layerError);
    if (!layered && !layerError.isEmpty()) {
        if (error)
            *error = layerError;
        return false;
    }
    if (layered && options.compression == PageCompression::Mrc)
        return true;
    if (!smallestSingleImage(page, std::move(single), single, error))
        return false;
    if (!layered || bytesOf(single) < bytesOf(image))
        image = std::move(single);
    return true;
}

} // namespace savrin
