#pragma once

// A small PDF writer: each page is one image XObject whose stream is the
// already compressed data (a JPEG stream under DCTDecode, a Group 4 code
// under CCITTFaxDecode, or Deflate) written as it is, scaled to the paper's
// size, or a background image with the page's pictures and the stencil
// masks of the ink (Group 4 or JBIG2) painted over it, with an optional
// invisible text layer (rendering mode 3) of the recognised words. The
// pages are written as they come; the page tree, the font and the
// cross-reference table follow at the end, with what the document says
// about itself (information, XMP metadata, file identifier) and, for
// PDF/A-2b, the sRGB output intent its colours refer to.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "documentwriter.h"
#include "pdfmetadata.h"
#include "recognizer.h"

namespace savrin {

class AtomicFile;
class DocumentPage;
struct MrcLayers;

// One page's image, ready to be embedded. `width` × `height` at `dpi` are
// the page's pixels as scanned.
struct PdfImage {
    enum class Filter { Dct, Flate, Ccitt, Jbig2 };
    int width = 0;
    int height = 0;
    int dpi = 0;
    int channels = 1; // 1 DeviceGray, 3 DeviceRGB
    int bitsPerComponent = 8;
    Filter filter = Filter::Dct;
    std::vector<uint8_t> data;
    // Mixed raster content, when `backgroundWidth` > 0: `data` is then the
    // page's background with backgroundWidth × backgroundHeight pixels,
    // stretched over the page, and each stencil (a Group 4 or JBIG2 code of
    // width × height) is painted over it in its ink, in order.
    struct Stencil {
        Filter filter = Filter::Ccitt; // Ccitt or Jbig2
        std::vector<uint8_t> code;
        uint8_t ink[3] = {0, 0, 0}; // R, G, B; grey pages use the first
    };
    int backgroundWidth = 0;
    int backgroundHeight = 0;
    // Page pixels per background pixel, when each background pixel stands
    // for a square of the page from its top left (the background's last
    // row and column may reach past the page); 0 stretches the background
    // over the page.
    int backgroundCell = 0;
    // JPEG images drawn over the background before the stencils: each from
    // page pixel (x, y), `cell` page pixels per image pixel.
    struct Picture {
        int x = 0, y = 0, width = 0, height = 0, cell = 1;
        std::vector<uint8_t> data;
    };
    std::vector<Picture> pictures;
    std::vector<Stencil> stencils;
    bool layered() const { return backgroundWidth > 0; }
};

// Compresses a page the way the PDF stores it: black-and-white as Group 4,
// grey and colour as the options choose (JPEG, mixed raster content, or the
// smallest; with `lossless` Deflate).
bool makePdfImage(const DocumentPage& page, const WriteOptions& options, PdfImage& image, QString* error);
// The layered form of a page from the layers it was split into.
bool makeLayeredPdfImage(const DocumentPage& page, const MrcLayers& layers, PdfImage& image, QString* error);

class PdfWriter
{
public:
    // `file` stays the caller's and must outlive the writer.
    bool begin(AtomicFile* file, bool pdfa = false);
    bool addPage(const PdfImage& image, const std::vector<RecognizedWord>& words);
    bool end();
    int pages() const { return static_cast<int>(_pageObjects.size()); }

private:
    int newObject();
    bool beginObject(int number);
    bool writeStreamObject(int number, const QByteArray& dict, const uint8_t* data, size_t len);
    QByteArray textLayer(const PdfImage& image, const std::vector<RecognizedWord>& words);
    bool writeImages(const PdfImage& image, QByteArray& resources, QByteArray& content);
    bool writeFont();
    bool writeDocumentObjects(QByteArray& catalogEntries, QByteArray& trailerEntries);

    AtomicFile* _file = nullptr;
    std::vector<long long> _offsets; // by object number; 0 = not yet written
    std::vector<int> _pageObjects;
    std::map<uint32_t, uint16_t> _cids; // Unicode code point -> character code in the text font
    int _fontObject = 0;                // the text layer's font, 0 while no page has text
    bool _pdfa = false;
    std::unique_ptr<PdfMetadata> _metadata;
};

} // namespace savrin
