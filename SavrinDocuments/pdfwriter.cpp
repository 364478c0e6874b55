/*
 * Writes a PDF front to back through an AtomicFile, noting each object's file position as it goes
 * so that the closing cross-reference table can point back to it. begin() resets the state and
 * writes the header, addPage() runs once per page, and end() adds what could not be known earlier:
 * the shared font, the document information, the page tree and the catalog. Objects may name each
 * other before they are written, because newObject() hands out a number first and beginObject()
 * fills in its position later. The text layers and the font share the _cids map, which grows page
 * by page and is turned into the font's tables at the end. A false from a step leaves the file
 * incomplete, so the document has to be given up.
 */
#include "pdfwriter.h"

#include <QByteArray>
#include <QVector>

#include <cmath>
#include <cstdio>

#include "atomicfile.h"
#include "documentpage.h"
#include "pagecodecs.h"
#include "srgbprofile.h"
#include "textfont.h"

namespace savrin {

namespace {

// These two numbers are fixed because pages name their parent before the page tree exists. The
// literals "2 0 R" in addPage() and end() and "1 0 R" in the trailer must agree with them, as must
// the three entries begin() puts into _offsets.
constexpr int catalogObject = 1;
constexpr int pagesObject = 2;

// A number as PDF writes it: at most 3 decimals, no exponent.
QByteArray num(double v)
{
    // Without this, a tiny negative value would come out as "-0.000" and be trimmed to "-0".
    if (std::fabs(v) < 0.0005)
        return "0";
    QByteArray s = QByteArray::number(v, 'f', 3);
    // The three decimals guarantee a point, which stops the loop before it reaches zeros of the
    // whole part: 100 becomes "100.000", then "100." and finally "100".
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    return s;
}

QByteArray hex4(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xffff);
    return QByteArray(b, 4);
}

// UTF-16BE hex of a code point, for the ToUnicode map.
QByteArray utf16Hex(uint32_t cp)
{
    if (cp < 0x10000)
        return hex4(cp);
    // Code points beyond the basic plane become a surrogate pair: U+20000 leaves 0x10000, whose
    // upper ten bits give D840 and lower ten DC00, so the result is "D840DC00".
    cp -= 0x10000;
    return hex4(0xD800 + (cp >> 10)) + hex4(0xDC00 + (cp & 0x3ff));
}

} // namespace

int PdfWriter::newObject()
{
    // The index in _offsets is the object number, so the first number handed out after begin() is
    // 3. The 0 stands until beginObject() replaces it; a number taken here must therefore be
    // written before end() builds the table.
    _offsets.push_back(0);
    return static_cast<int>(_offsets.size()) - 1;
}

bool PdfWriter::beginObject(int number)
{
    // The position is taken before the write, since the table must point at the first digit of "N
    // 0 obj". The caller writes the object's body and its "endobj".
    _offsets[static_cast<size_t>(number)] = _file->position();
    return _file->write(QByteArray::number(number) + " 0 obj\n", QByteArray::number(number).size() + 7);
}

bool PdfWriter::writeStreamObject(int number, const QByteArray& dict, const uint8_t* data, size_t len)
{
    // `dict` is the inside of the dictionary without its brackets. /Length counts the data alone;
    // the line break before "endstream" is not part of it.
    const QByteArray head =
        "<<" + dict + " /Length " + QByteArray::number(static_cast<qulonglong>(len)) + " >>\nstream\n";
    return beginObject(number) && _file->write(head.constData(), static_cast<size_t>(head.size())) &&
           _file->write(data, len) && _file->writeString("\nendstream\nendobj\n");
}

bool PdfWriter::begin(AtomicFile* file, bool pdfa)
{
    _file = file;
    _pdfa = pdfa;
    // The information dictionary, the XMP packet and the file identifier are all drawn from this
    // one object, so they rest on the same moment.
    _metadata.reset(new PdfMetadata(QDateTime::currentDateTime(), pdfa));
    _offsets.assign(3, 0); // 0 (free), the catalog and the page tree
    _pageObjects.clear();
    _cids.clear();
    _fontObject = 0;
    // The second line marks the file as binary for transfer programs.
    return _file->writeString("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
}

QByteArray PdfWriter::textLayer(const PdfImage& image, const std::vector<RecognizedWord>& words)
{
    // Scan pixels to PDF points: at 300 dpi a pixel is 0.24 pt. PDF measures y upwards from the
    // page's bottom, so baselines are subtracted from pageHeight below.
    const double scale = 72.0 / image.dpi;
    const double pageHeight = image.height * scale;
    QByteArray t = "BT\n3 Tr\n";
    double currentSize = -1;
    for (const RecognizedWord& w : words) {
        const QVector<uint> codePoints = w.text.toUcs4();
        QByteArray codes;
        for (uint cp : codePoints) {
            // Control characters, spaces and the byte order mark get no code; a word made up of
            // nothing else is dropped below.
            if (cp <= 0x20 || cp == 0xFEFF)
                continue;
            auto it = _cids.find(cp);
            if (it == _cids.end()) {
                // Codes run from 1 to 0xFFFE. Once they are gone, characters already in the map
                // can still be written and new ones are left out of the text.
                if (_cids.size() >= 0xFFFE)
                    continue; // the font's codes are used up
                // Codes follow the order of first appearance over the whole document, without
                // gaps. writeFont() relies on that when it sizes its glyph map by the number of
                // characters.
                it = _cids.emplace(cp, static_cast<uint16_t>(_cids.size() + 1)).first;
            }
            codes += hex4(it->second);
        }
        // Each character added four hex digits. Empty words and boxes without width are skipped,
        // as the stretch below divides by the natural width and needs a positive result.
        const int chars = codes.size() / 4;
        if (chars == 0 || w.x1 <= w.x0)
            continue;
        // A missing line height falls back to the word's box. Rounding to tenths lets words of
        // nearly equal height share one Tf: 50 pixels at 300 dpi give 12 pt, and 50.1 would too.
        double size = std::max(1, w.lineHeight > 0 ? w.lineHeight : w.y1 - w.y0) * scale;
        size = std::round(size * 10) / 10;
        if (size < 1)
            size = 1;
        const double natural = chars * size * textFontAdvance / textFontUnitsPerEm;
        // Tz takes a percentage. A word 150 pixels wide at 300 dpi covers 36 pt; if its glyphs
        // would naturally take 30 pt, they are stretched to 120, so that a selection in a viewer
        // matches the scanned word.
        const double stretch = 100.0 * (w.x1 - w.x0) * scale / natural;
        // The font size stays in force between words, so it is written on change; the starting
        // value of -1 forces it for the first word.
        if (size != currentSize) {
            t += "/F1 " + num(size) + " Tf\n";
            currentSize = size;
        }
        // Tm sets an absolute position, so a word does not depend on where the previous one ended.
        t += num(stretch) + " Tz 1 0 0 1 " + num(w.x0 * scale) + " " + num(pageHeight - w.baseline * scale) + " Tm <" +
             codes + "> Tj\n";
    }
    t += "ET\n";
    return t;
}

namespace {

QByteArray group4Filter(int width, int height)
{
    // /K -1 selects pure two-dimensional (Group 4) coding. The code carries no size of its own, so
    // /Columns and /Rows must be those it was encoded with.
    return " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + QByteArray::number(width) + " /Rows " +
           QByteArray::number(height) + " /BlackIs1 false >>";
}

// Both decode ink as 0 samples, which a stencil paints.
QByteArray stencilFilter(const PdfImage::Stencil& stencil, int width, int height)
{
    if (stencil.filter == PdfImage::Filter::Jbig2)
        return " /Filter /JBIG2Decode";
    return group4Filter(width, height);
}

QByteArray imageDict(int width, int height, const QByteArray& colourSpace, int bitsPerComponent)
{
    return " /Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
           QByteArray::number(height) + colourSpace + " /BitsPerComponent " + QByteArray::number(bitsPerComponent);
}

QByteArray filterOf(const PdfImage& image, int width, int height)
{
    switch (image.filter) {
    case PdfImage::Filter::Dct:
        return " /Filter /DCTDecode";
    case PdfImage::Filter::Flate:
        // Predictor 12 belongs to the PNG family, so the inflated data must have a filter byte in
        // front of each row, and /Columns and /Colors must match the rows for them to be undone.
        return " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors " + QByteArray::number(image.channels) +
               " /BitsPerComponent 8 /Columns " + QByteArray::number(width) + " >>";
    case PdfImage::Filter::Jbig2:
        return " /Filter /JBIG2Decode";
    case PdfImage::Filter::Ccitt:
        break;
    }
    return group4Filter(width, height);
}

// Where the background goes: over whole cells of the page's pixel grid, so
// that a renderer's smoothing puts each background pixel on the centre of
// the cell it was made from; what reaches past the page's bottom and right
// is cut off by the page.
QByteArray backgroundPlace(const PdfImage& image, const QByteArray& stretched)
{
    if (image.backgroundCell <= 0)
        return stretched;
    // For 3508 rows at 300 dpi in cells of 3, a background of 1170 rows is 842.4 pt high on a page
    // of 841.92 pt. The offset of -0.48 keeps its top on the page's top and lets the excess hang
    // below.
    const double cell = image.backgroundCell * 72.0 / image.dpi;
    const double w = image.backgroundWidth * cell, h = image.backgroundHeight * cell;
    return num(w) + " 0 0 " + num(h) + " 0 " + num(image.height * 72.0 / image.dpi - h) + " cm";
}

} // namespace

// The page's image XObjects and the content that draws them over the whole
// page: one image, or a background with the ink masks painted over it.
bool PdfWriter::writeImages(const PdfImage& image, QByteArray& resources, QByteArray& content)
{
    const QByteArray space = image.channels == 3 ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray";
    const QByteArray place =
        num(image.width * 72.0 / image.dpi) + " 0 0 " + num(image.height * 72.0 / image.dpi) + " 0 0 cm";
    const int imageObj = newObject();
    // `resources` collects the names for the page's /XObject dictionary. The image objects go to
    // the file at once, while the drawing commands gather in `content` for addPage() to write.
    resources = "/Im0 " + QByteArray::number(imageObj) + " 0 R";
    if (!image.layered()) {
        content = "q " + place + " /Im0 Do Q\n";
        return writeStreamObject(imageObj,
                                 imageDict(image.width, image.height, space, image.bitsPerComponent) +
                                     filterOf(image, image.width, image.height),
                                 image.data.data(), image.data.size());
    }
    // The background is smoothed when it is stretched, as the scan was.
    const QByteArray background = imageDict(image.backgroundWidth, image.backgroundHeight, space, 8) +
                                  filterOf(image, image.backgroundWidth, image.backgroundHeight) + " /Interpolate true";
    if (!writeStreamObject(imageObj, background, image.data.data(), image.data.size()))
        return false;
    // q and Q enclose each image, so its cm starts from plain page coordinates instead of adding
    // to the one before.
    content = "q " + backgroundPlace(image, place) + " /Im0 Do Q\n";
    // Pictures and stencils share this count, which keeps their names distinct; /Im0 is the
    // background.
    int next = 1;
    for (const PdfImage::Picture& picture : image.pictures) {
        const int pictureObj = newObject();
        const QByteArray name = "/Im" + QByteArray::number(next++);
        resources += " " + name + " " + QByteArray::number(pictureObj) + " 0 R";
        const double unit = 72.0 / image.dpi, w = picture.width * picture.cell * unit,
                     h = picture.height * picture.cell * unit;
        // cm places the lower left corner. On a page 3000 pixels high at 300 dpi, a picture at y
        // 600 with 100 rows of cell 4 is 96 pt high and starts at 576 - 96 = 480 pt.
        content += "q " + num(w) + " 0 0 " + num(h) + " " + num(picture.x * unit) + " " +
                   num((image.height - picture.y) * unit - h) + " cm " + name + " Do Q\n";
        const QByteArray dict =
            imageDict(picture.width, picture.height, space, 8) + " /Filter /DCTDecode /Interpolate true";
        if (!writeStreamObject(pictureObj, dict, picture.data.data(), picture.data.size()))
            return false;
    }
    // The stencils come last because later drawing covers earlier. Each one spans the full page,
    // whatever area its ink takes up.
    for (size_t i = 0; i < image.stencils.size(); ++i) {
        const PdfImage::Stencil& s = image.stencils[i];
        const int maskObj = newObject();
        const QByteArray name = "/Im" + QByteArray::number(next++);
        resources += " " + name + " " + QByteArray::number(maskObj) + " 0 R";
        // A stencil: its 0 samples (ink) are painted in the current fill colour.
        const QByteArray stencil = " /Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width) +
                                   " /Height " + QByteArray::number(image.height) +
                                   " /ImageMask true /BitsPerComponent 1" + stencilFilter(s, image.width, image.height);
        // PDF colours run from 0 to 1, so an ink value of 128 becomes 0.502.
        const QByteArray fill = image.channels == 3 ? num(s.ink[0] / 255.0) + " " + num(s.ink[1] / 255.0) + " " +
                                                          num(s.ink[2] / 255.0) + " rg"
                                                    : num(s.ink[0] / 255.0) + " g";
        content += "q " + fill + " " + place + " " + name + " Do Q\n";
        if (!writeStreamObject(maskObj, stencil, s.code.data(), s.code.size()))
            return false;
    }
    return true;
}

bool PdfWriter::addPage(const PdfImage& image, const std::vector<RecognizedWord>& words)
{
    // Checked before anything is written; dpi is a divisor in the page size and in the placing of
    // images and text.
    if (!_file || image.width <= 0 || image.height <= 0 || image.dpi <= 0) {
        if (_file)
            _file->setError("PDF page without an image");
        return false;
    }
    const double w = image.width * 72.0 / image.dpi;
    const double h = image.height * 72.0 / image.dpi;
    QByteArray images, content;
    if (!writeImages(image, images, content))
        return false;
    const int contentObj = newObject();
    const int pageObj = newObject();

    const bool hasText = !words.empty();
    // Appended after the images, in the same content stream. Words whose characters are all
    // skipped still make the page refer to the font, which writeFont() can write with an empty
    // map.
    if (hasText)
        content += textLayer(image, words);
    std::vector<uint8_t> packed;
    QString error;
    if (!deflateBytes(reinterpret_cast<const uint8_t*>(content.constData()), static_cast<size_t>(content.size()),
                      packed, &error)) {
        _file->setError(error);
        return false;
    }
    if (!writeStreamObject(contentObj, " /Filter /FlateDecode", packed.data(), packed.size()))
        return false;

    QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(w) + " " + num(h) +
                      "] /Resources << /XObject << " + images + " >>";
    if (hasText) {
        // The font objects are written at the end, once every character is known.
        if (_fontObject == 0)
            _fontObject = newObject();
        // The number is reserved by the first page with text and shared by later ones, so a single
        // font serves the whole document.
        page += " /Font << /F1 " + QByteArray::number(_fontObject) + " 0 R >>";
    }
    page += " >> /Contents " + QByteArray::number(contentObj) + " 0 R >>\nendobj\n";
    if (!beginObject(pageObj) || !_file->write(page.constData(), static_cast<size_t>(page.size())))
        return false;
    // Recorded once the page object is written, so pages() and the page tree do not count a page
    // that failed.
    _pageObjects.push_back(pageObj);
    return true;
}

bool PdfWriter::writeFont()
{
    // The five numbers are taken up front because the dictionaries refer to objects written after
    // them.
    const int cidFont = newObject();
    const int descriptor = newObject();
    const int fontFile = newObject();
    const int toUnicode = newObject();
    const int cidToGid = newObject();
    const QByteArray name = "/SavrinTextLayer";

    // Identity-H reads the text as two-byte codes and uses them directly as character identifiers,
    // which matches the four hex digits per character from textLayer().
    QByteArray type0 = "<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H" +
                       " /DescendantFonts [" + QByteArray::number(cidFont) + " 0 R] /ToUnicode " +
                       QByteArray::number(toUnicode) + " 0 R >>\nendobj\n";
    // /DW gives the characters one common width. It must stay the advance textLayer() uses for its
    // stretch, or the words would no longer fit their boxes.
    QByteArray cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
                     " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                     QByteArray::number(descriptor) + " 0 R /DW " + QByteArray::number(textFontAdvance) +
                     " /CIDToGIDMap " + QByteArray::number(cidToGid) + " 0 R >>\nendobj\n";
    // Flags 5 is 1 (fixed pitch) plus 4 (symbolic).
    QByteArray desc = "<< /Type /FontDescriptor /FontName " + name +
                      " /Flags 5 /FontBBox [0 -200 500 800] /ItalicAngle 0 /Ascent 800 /Descent -200"
                      " /CapHeight 700 /StemV 80 /FontFile2 " +
                      QByteArray::number(fontFile) + " 0 R >>\nendobj\n";
    bool ok = beginObject(_fontObject) && _file->write(type0.constData(), static_cast<size_t>(type0.size())) &&
              beginObject(cidFont) && _file->write(cid.constData(), static_cast<size_t>(cid.size())) &&
              beginObject(descriptor) && _file->write(desc.constData(), static_cast<size_t>(desc.size()));
    const std::vector<uint8_t> font = blankTrueTypeFont();
    // The font is stored without a filter, so /Length1, its size when decoded, equals /Length.
    ok = ok && writeStreamObject(fontFile, " /Length1 " + QByteArray::number(static_cast<int>(font.size())),
                                 font.data(), font.size());

    // Character code -> Unicode, at most 100 entries per block.
    QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<uint16_t, uint32_t>> byCode;
    // _cids is sorted by code point, but the map is written by character code, so the pairs are
    // turned round and sorted again.
    for (const auto& e : _cids)
        byCode.emplace_back(e.second, e.first);
    std::sort(byCode.begin(), byCode.end());
    for (size_t i = 0; i < byCode.size(); i += 100) {
        // 250 characters make blocks of 100, 100 and 50; the count has to stand in front of its
        // block.
        const size_t n = std::min<size_t>(100, byCode.size() - i);
        cmap += QByteArray::number(static_cast<int>(n)) + " beginbfchar\n";
        for (size_t k = i; k < i + n; ++k)
            cmap += "<" + hex4(byCode[k].first) + "> <" + utf16Hex(byCode[k].second) + ">\n";
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    std::vector<uint8_t> packed;
    QString error;
    ok = ok &&
         deflateBytes(reinterpret_cast<const uint8_t*>(cmap.constData()), static_cast<size_t>(cmap.size()), packed,
                      &error) &&
         writeStreamObject(toUnicode, " /Filter /FlateDecode", packed.data(), packed.size());

    // Every character code shows the blank glyph 1.
    std::vector<uint8_t> map(2 * (byCode.size() + 1), 0);
    // The map holds two bytes per code, high byte first, starting at code 0, which keeps glyph 0.
    // For three characters it reads 0000 0001 0001 0001.
    for (size_t code = 1; code <= byCode.size(); ++code)
        map[2 * code + 1] = 1;
    ok = ok && deflateBytes(map.data(), map.size(), packed, &error) &&
         writeStreamObject(cidToGid, " /Filter /FlateDecode", packed.data(), packed.size());
    // A failed compression is what fills `error`; after a failed write it is still empty and
    // nothing is set here.
    if (!error.isEmpty())
        _file->setError(error);
    return ok;
}

bool PdfWriter::writeDocumentObjects(QByteArray& catalogEntries, QByteArray& trailerEntries)
{
    const int info = newObject();
    const QByteArray infoDict = _metadata->infoDictionary() + "\nendobj\n";
    if (!beginObject(info) || !_file->write(infoDict.constData(), static_cast<size_t>(infoDict.size())))
        return false;
    // The two output strings are fragments that end() places inside the trailer and the catalog,
    // hence the leading spaces and the absent brackets.
    trailerEntries = " /Info " + QByteArray::number(info) + " 0 R /ID " + _metadata->fileIdentifier();

    // Uncompressed, so that programs that do not read PDF find it.
    const int metadata = newObject();
    const QByteArray xmp = _metadata->xmpPacket();
    if (!writeStreamObject(metadata, " /Type /Metadata /Subtype /XML",
                           reinterpret_cast<const uint8_t*>(xmp.constData()), static_cast<size_t>(xmp.size())))
        return false;
    catalogEntries = " /Metadata " + QByteArray::number(metadata) + " 0 R";
    if (!_pdfa)
        return true;

    // The page colours (DeviceGray, DeviceRGB) are meant as sRGB.
    const std::vector<uint8_t>& icc = srgbIccProfile();
    std::vector<uint8_t> packed;
    QString error;
    if (!deflateBytes(icc.data(), icc.size(), packed, &error)) {
        _file->setError(error);
        return false;
    }
    const int profile = newObject();
    // /N is the number of colour components in the profile, three for RGB.
    if (!writeStreamObject(profile, " /N 3 /Filter /FlateDecode", packed.data(), packed.size()))
        return false;
    catalogEntries += " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier "
                      "(sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1) /DestOutputProfile " +
                      QByteArray::number(profile) + " 0 R >>]";
    return true;
}

bool PdfWriter::end()
{
    if (!_file)
        return false;
    if (_pageObjects.empty()) {
        _file->setError("a PDF needs at least one page");
        return false;
    }
    // Must wait until the last page: only then does _cids hold the characters of the whole
    // document.
    if (_fontObject != 0 && !writeFont())
        return false;
    QByteArray kids;
    // The order of the /Kids entries is the order of the pages, here that of the addPage() calls.
    for (int p : _pageObjects)
        kids += QByteArray::number(p) + " 0 R ";
    const QByteArray pages = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                             QByteArray::number(static_cast<int>(_pageObjects.size())) + " >>\nendobj\n";
    QByteArray catalogEntries, trailerEntries;
    if (!writeDocumentObjects(catalogEntries, trailerEntries))
        return false;
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R" + catalogEntries + " >>\nendobj\n";
    // Objects 2 and 1 go last, when the page list and the metadata numbers are known; the table
    // lets a reader find them anywhere in the file.
    if (!beginObject(pagesObject) || !_file->write(pages.constData(), static_cast<size_t>(pages.size())) ||
        !beginObject(catalogObject) || !_file->write(catalog.constData(), static_cast<size_t>(catalog.size())))
        return false;

    // Taken before the table is written, as startxref must give the position of the word "xref".
    const long long xref = _file->position();
    // Entry 0 heads the list of free objects and always has generation 65535. It is part of the
    // count.
    QByteArray table = "xref\n0 " + QByteArray::number(static_cast<int>(_offsets.size())) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < _offsets.size(); ++i) {
        char entry[32];
        // Readers find an entry by multiplication, so each must be exactly 20 bytes: ten digits,
        // five digits, the letter, and a space with the line break as the two-byte ending.
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", _offsets[i]);
        table += entry;
    }
    // /Size is the highest object number plus one, which is the length of _offsets because index 0
    // is included.
    table += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(_offsets.size())) + " /Root 1 0 R" +
             trailerEntries + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return _file->write(table.constData(), static_cast<size_t>(table.size()));
}

} // namespace savrin
