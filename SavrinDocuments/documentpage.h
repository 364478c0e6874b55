#pragma once

// One scanned side as the document writers take it: the pixels of a page the
// scanner core handed out (or of a BMP file image), with the resolution it
// was scanned at and the kind of page it is.

#include <QString>

#include <cstdint>
#include <vector>

#include "blankpage.h"

namespace savrin {

namespace core {
class Page;
}

// What a page holds, which decides how it is encoded:
// - BlackWhite: a black-and-white scan (grey pixels that are 0 or 255), stored
//   with 1 bit per pixel (PNG 1-bit, CCITT Group 4 in TIFF and PDF);
// - Grey: 8-bit grey, stored as JPEG (or lossless);
// - Colour: 8-bit R, G, B, stored as JPEG (or lossless).
enum class PageKind { BlackWhite, Grey, Colour };

// The kind that belongs to a scan setting's image type code (0 black-and-white,
// 1 grey, 2 colour); any other code gives Grey.
PageKind pageKindFromImageType(int imageType);

class DocumentPage
{
public:
    DocumentPage() = default;

    // A page as the scanner core hands it out, its kind from its format:
    // Bw1 gives BlackWhite (paper 255, ink 0), Grey8 Grey, Bgr24 Colour
    // (R, G, B, the colours a viewer shows). The same pixels as fromBmp gives
    // for the BMP file image of the page. The core's page is only read; it
    // may be dropped afterwards. A page without pixels, of an unknown format,
    // with rows longer than its stride or without a resolution gives false
    // with a message in `error` and leaves `out` empty.
    static bool fromPage(const core::Page& page, DocumentPage& out, QString* error = nullptr);

    // Reads a BMP file image as the scanner library builds it (8 bits per
    // pixel with a grey palette, or 24 bits per pixel; rows bottom-up or
    // top-down; no compression). `dpi` is the scan resolution (the BMP does
    // not record it; when `dpi` <= 0 the file's own pixels-per-metre are used
    // if they are set). `kind` says what the page is:
    // - BlackWhite: an 8-bit page; pixels are made exactly 0 or 255 (below 128
    //   black);
    // - Grey: an 8-bit page; a 24-bit page is converted to grey;
    // - Colour: a 24-bit page (converted from the BMP's blue-green-red slots
    //   to R, G, B, that is, the colours a viewer shows); an 8-bit page is
    //   kept as Grey.
    // The bytes are only read; they stay the caller's. Any malformed or
    // truncated file gives false with a message in `error` and leaves `page`
    // empty.
    static bool fromBmp(const uint8_t* bmp, long long len, int dpi, PageKind kind, DocumentPage& page,
                        QString* error = nullptr);
    // As above, deciding the kind from the file: 24 bits per pixel is Colour,
    // 8 bits with only the values 0 and 255 is BlackWhite, else Grey.
    static bool fromBmpDetectKind(const uint8_t* bmp, long long len, int dpi, DocumentPage& page,
                                  QString* error = nullptr);

    // A page from packed pixels, top row first, 1 byte per pixel (BlackWhite
    // and Grey) or 3 bytes R, G, B (Colour). BlackWhite pixels are made 0 or
    // 255. False (and an empty page) when the sizes do not match.
    static bool fromPixels(std::vector<uint8_t> pixels, int width, int height, int dpi, PageKind kind,
                           DocumentPage& page, QString* error = nullptr);

    bool isNull() const { return _width <= 0 || _height <= 0; }
    int width() const { return _width; }
    int height() const { return _height; }
    int dpi() const { return _dpi; }
    PageKind kind() const { return _kind; }
    int channels() const { return _kind == PageKind::Colour ? 3 : 1; }
    // Packed rows, top row first, width × channels bytes each.
    const std::vector<uint8_t>& pixels() const { return _pixels; }
    const uint8_t* row(int y) const { return _pixels.data() + static_cast<size_t>(y) * _width * channels(); }

    // The paper's size in PDF points (1/72 inch): pixels ÷ dpi × 72.
    double widthPoints() const { return _width * 72.0 / _dpi; }
    double heightPoints() const { return _height * 72.0 / _dpi; }

private:
    std::vector<uint8_t> _pixels;
    int _width = 0;
    int _height = 0;
    int _dpi = 0;
    PageKind _kind = PageKind::Grey;
};

} // namespace savrin
