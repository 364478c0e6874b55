/*
 * Builds a complete TrueType font in memory whose glyphs draw nothing but have a fixed advance.
 * Each table is written through Bytes and appended to a list; the offset table and directory are
 * then laid out from the table sizes, and the data follows, padded to four bytes. The checksum of
 * the whole font comes last, because it covers the finished bytes, and is patched into the head
 * table. The input is constants alone, so repeated calls give the same bytes.
 */
#include "textfont.h"

#include <cstring>
#include <string>

namespace savrin {

namespace {

class Bytes
{
public:
    // High byte first, as TrueType stores numbers, and the low 16 bits only: -200 goes in as
    // 0xFF38.
    void u16(int v)
    {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<int>(v >> 16));
        u16(static_cast<int>(v & 0xffff));
    }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    std::vector<uint8_t> b;
};

// Sums big-endian 32-bit words, wrapping modulo 2^32. Bytes missing from the last word count as
// zero, so unpadded data gives the same sum as the padded table in the font.
uint32_t checksum(const std::vector<uint8_t>& t)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = word << 8 | (i + k < t.size() ? t[i + k] : 0);
        sum += word;
    }
    return sum;
}

// Four records (family, subfamily, full and PostScript name) point at one string. The string
// starts after the 6-byte header and four 12-byte records, at 54, and its 15 characters take 30
// bytes. A new name must stay ASCII, since each char becomes one UTF-16 unit, and must have no
// spaces, which a PostScript name forbids.
std::vector<uint8_t> nameTable()
{
    const std::string name = "SavrinTextLayer";
    Bytes s; // the string in UTF-16BE
    for (char ch : name)
        s.u16(ch);
    Bytes t;
    const int ids[] = {1, 2, 4, 6};
    const int count = 4;
    t.u16(0);
    t.u16(count);
    t.u16(6 + 12 * count);
    for (int i = 0; i < count; ++i) {
        t.u16(3);     // Windows
        t.u16(1);     // Unicode BMP
        t.u16(0x409); // English
        t.u16(ids[i]);
        t.u16(static_cast<int>(s.b.size()));
        t.u16(0); // all records share the string
    }
    t.b.insert(t.b.end(), s.b.begin(), s.b.end());
    return t.b;
}

} // namespace

std::vector<uint8_t> blankTrueTypeFont()
{
    const int numGlyphs = 2;
    struct Table {
        const char* tag;
        std::vector<uint8_t> data;
    };
    std::vector<Table> tables;

    Bytes os2; // version 1
    os2.u16(1);
    os2.u16(textFontAdvance); // xAvgCharWidth
    os2.u16(400);             // weight
    os2.u16(5);               // width class
    os2.u16(0);               // fsType: installable
    for (int i = 0; i < 10; ++i)
        os2.u16(0); // sub/superscript sizes and offsets, strikeout
    os2.u16(0);     // family class
    os2.zeros(10);  // panose
    os2.zeros(16);  // unicode ranges
    os2.b.insert(os2.b.end(), {'S', 'V', 'R', 'N'});
    os2.u16(0x40); // regular
    os2.u16(0x20); // first char
    os2.u16(0xFFFF);
    os2.u16(800); // typo ascender
    os2.u16(static_cast<uint16_t>(-200));
    os2.u16(0);   // line gap
    os2.u16(800); // win ascent
    os2.u16(200); // win descent
    os2.u32(1);   // code page ranges
    os2.u32(0);
    tables.push_back({"OS/2", os2.b});

    Bytes cmap; // one format 4 subtable holding only the final segment
    cmap.u16(0);
    cmap.u16(1);
    cmap.u16(3);
    cmap.u16(1);
    cmap.u32(12);
    cmap.u16(4);
    cmap.u16(24);
    cmap.u16(0);
    cmap.u16(2); // segCountX2
    cmap.u16(2);
    cmap.u16(0);
    cmap.u16(0);
    cmap.u16(0xFFFF); // end code
    cmap.u16(0);
    cmap.u16(0xFFFF); // start code
    // Maps the segment's one code to (0xFFFF + 1) mod 65536 = 0, which is .notdef; no character
    // reaches the blank glyph through this table.
    cmap.u16(1);      // delta
    cmap.u16(0);      // range offset
    tables.push_back({"cmap", cmap.b});

    tables.push_back({"glyf", std::vector<uint8_t>(4, 0)}); // every glyph is empty

    Bytes head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0); // checkSumAdjustment, set below
    head.u32(0x5F0F3CF5);
    head.u16(0x000B);
    head.u16(textFontUnitsPerEm);
    head.zeros(16); // created, modified
    head.u16(0);
    head.u16(static_cast<uint16_t>(-200));
    head.u16(textFontAdvance);
    head.u16(800);
    head.u16(0); // macStyle
    head.u16(8);
    head.u16(2);
    head.u16(0); // short loca
    head.u16(0);
    tables.push_back({"head", head.b});

    Bytes hhea;
    hhea.u32(0x00010000);
    hhea.u16(800);
    hhea.u16(static_cast<uint16_t>(-200));
    hhea.u16(0);
    hhea.u16(textFontAdvance);
    hhea.u16(0);
    hhea.u16(0);
    hhea.u16(0);
    hhea.u16(1);
    hhea.u16(0);
    hhea.u16(0);
    hhea.zeros(8);
    hhea.u16(0);
    hhea.u16(numGlyphs);
    tables.push_back({"hhea", hhea.b});

    Bytes hmtx;
    for (int i = 0; i < numGlyphs; ++i) {
        hmtx.u16(textFontAdvance);
        hmtx.u16(0);
    }
    tables.push_back({"hmtx", hmtx.b});

    Bytes loca;
    // One entry more than there are glyphs, because a glyph's length is the difference between
    // neighbouring offsets, here 0.
    for (int i = 0; i <= numGlyphs; ++i)
        loca.u16(0);
    tables.push_back({"loca", loca.b});

    Bytes maxp;
    maxp.u32(0x00010000);
    maxp.u16(numGlyphs);
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    maxp.zeros(16);
    tables.push_back({"maxp", maxp.b});

    tables.push_back({"name", nameTable()});

    Bytes post;
    post.u32(0x00030000);
    post.u32(0);
    post.u16(static_cast<uint16_t>(-100));
    post.u16(50);
    post.zeros(20);
    tables.push_back({"post", post.b});

    // Offset table and directory (tags are in ascending order above).
    const int n = static_cast<int>(tables.size());
    // The directory's binary search fields: ten tables give pow2 = 8 and log2 = 3, so 128, 3 and
    // 160 - 128 = 32 are written.
    int pow2 = 1, log2 = 0;
    while (pow2 * 2 <= n) {
        pow2 *= 2;
        ++log2;
    }
    Bytes font;
    font.u32(0x00010000);
    font.u16(n);
    font.u16(pow2 * 16);
    font.u16(log2);
    font.u16(n * 16 - pow2 * 16);
    uint32_t offset = static_cast<uint32_t>(12 + 16 * n);
    size_t headAt = 0;
    // The directory holds true lengths, but offsets advance by padded ones and must match the
    // padding of the next loop. OS/2 starts at 12 + 160 = 172; its 86 bytes take up 88, so cmap
    // starts at 260.
    for (const Table& t : tables) {
        font.b.insert(font.b.end(), t.tag, t.tag + 4);
        font.u32(checksum(t.data));
        font.u32(offset);
        font.u32(static_cast<uint32_t>(t.data.size()));
        if (std::strcmp(t.tag, "head") == 0)
            headAt = offset;
        offset += static_cast<uint32_t>((t.data.size() + 3) & ~size_t(3));
    }
    for (const Table& t : tables) {
        font.b.insert(font.b.end(), t.data.begin(), t.data.end());
        font.zeros(((t.data.size() + 3) & ~size_t(3)) - t.data.size());
    }
    // Computed while the field still holds zero, so that the patched font sums to 0xB1B0AFBA. The
    // directory keeps head's checksum as taken with the zero field, which is what the format asks
    // for.
    const uint32_t adjust = 0xB1B0AFBAu - checksum(font.b);
    for (int i = 0; i < 4; ++i)
        font.b[headAt + 8 + i] = static_cast<uint8_t>(adjust >> (24 - 8 * i));
    return font.b;
}

} // namespace savrin
