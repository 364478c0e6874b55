// Barcode reading through ZXing on the page's grey or colour pixels.
#include "barcodereader.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <exception>

#include "documentpage.h"

namespace savrin {

namespace {

// The codes of one family on the page, only those read whole. Matrix codes
// (QR and the like) may be several to a page; of the linear ones the first
// is taken, as the reader's comparison of several linear results may fail.
ZXing::Results readCodes(const ZXing::ImageView& image, ZXing::BarcodeFormats formats, bool several)
{
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    // A separator sheet may be fed any way round.
    hints.setTryRotate(true);
    hints.setTryHarder(true);
    ZXing::Results found;
    try {
        if (several)
            found = ZXing::ReadBarcodes(image, hints);
        else
            found.push_back(ZXing::ReadBarcode(image, hints));
    } catch (const std::exception&) {
        return {}; // the reader gave up on this page: no code to go by
    }
    found.erase(std::remove_if(found.begin(), found.end(), [](const ZXing::Result& r) { return !r.isValid(); }),
                found.end());
    return found;
}

} // namespace

bool readPageBarcode(const DocumentPage& page, QString& text)
{
    text.clear();
    if (page.isNull())
        return false;
    const ZXing::ImageFormat format = page.channels() == 3 ? ZXing::ImageFormat::RGB : ZXing::ImageFormat::Lum;
    const ZXing::ImageView image(page.pixels().data(), page.width(), page.height(), format,
                                 page.width() * page.channels());
    ZXing::Results found = readCodes(image, ZXing::BarcodeFormat::MatrixCodes, true);
    for (ZXing::Result& r : readCodes(image, ZXing::BarcodeFormat::LinearCodes, false))
        found.push_back(std::move(r));
    if (found.empty())
        return false;
    const auto top = std::min_element(found.begin(), found.end(), [](const ZXing::Result& a, const ZXing::Result& b) {
        return a.position().topLeft().y < b.position().topLeft().y;
    });
    text = QString::fromStdString(top->text());
    return true;
}

} // namespace savrin
