#include "jpegtables.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace savrin {

namespace {

void jumpBack(j_common_ptr cinfo)
{
    JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

void printNothing(j_common_ptr) {}

// Rows of blocks taken: one in this many.
constexpr int sampleEvery = 8;

// The rows of the sample: whole rows of blocks (MCU rows) from the page.
std::vector<const uint8_t*> sampleRows(const DocumentPage& page, int mcuRows)
{
    std::vector<const uint8_t*> rows;
    for (int top = 0; top < page.height(); top += mcuRows * sampleEvery)
        for (int y = top; y < std::min(page.height(), top + mcuRows); ++y)
            rows.push_back(page.row(y));
    return rows;
}

// The part that libjpeg may leave by longjmp; everything it changes lives in
// the caller's frame.
bool encodeSample(jpeg_compress_struct* cinfo, JpegError* err, const DocumentPage* page, int quality,
                  std::vector<const uint8_t*>* rows, unsigned char** mem, unsigned long* memLen, JpegTables* tables)
{
    if (setjmp(err->jump))
        return false;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, mem, memLen);
    cinfo->image_width = static_cast<JDIMENSION>(page->width());
    cinfo->input_components = page->channels();
    cinfo->in_color_space = page->channels() == 3 ? JCS_RGB : JCS_GRAYSCALE;
    cinfo->image_height = 1; // set below, once the rows of a block are known
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
    *rows = sampleRows(*page, 8 * cinfo->comp_info[0].v_samp_factor);
    cinfo->image_height = static_cast<JDIMENSION>(rows->size());
    cinfo->optimize_coding = TRUE;
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>((*rows)[cinfo->next_scanline]);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo); // leaves the optimised tables in cinfo
    for (int i = 0; i < 2; ++i) {
        const bool used = i == 0 || page->channels() == 3;
        tables->dc[i] = completeJpegTable(used ? *cinfo->dc_huff_tbl_ptrs[i] : JHUFF_TBL{}, true);
        tables->ac[i] = completeJpegTable(used ? *cinfo->ac_huff_tbl_ptrs[i] : JHUFF_TBL{}, false);
    }
    return true;
}

// Lengths of an optimal prefix code for `freq` (0: no code) limited to 16
// bits, with no code of all ones, as JPEG's bits/huffval (the method of the
// JPEG standard's annex K.2).
JHUFF_TBL optimalTable(std::vector<long long> freq)
{
    constexpr int maxLength = 64;
    freq.resize(257);
    freq[256] = 1; // reserves the all-ones code
    std::vector<int> length(257, 0), others(257, -1);
    for (;;) {
        int c1 = -1, c2 = -1;
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && (c1 < 0 || freq[i] <= freq[c1]))
                c1 = i;
        for (int i = 0; i <= 256; ++i)
            if (freq[i] && i != c1 && (c2 < 0 || freq[i] <= freq[c2]))
                c2 = i;
        if (c2 < 0)
            break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        for (int c = c1;; c = others[c]) {
            ++length[c];
            if (others[c] < 0) {
                others[c] = c2;
                break;
            }
        }
        for (int c = c2; c >= 0; c = others[c])
            ++length[c];
    }
    int bits[maxLength + 1] = {};
    for (int i = 0; i <= 256; ++i)
        if (length[i])
            ++bits[std::min(length[i], maxLength)];
    for (int i = maxLength; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    }
    int last = 16;
    while (bits[last] == 0)
        --last;
    --bits[last]; // the reserved code goes
    JHUFF_TBL t;
    std::memset(&t, 0, sizeof t);
    for (int i = 1; i <= 16; ++i)
        t.bits[i] = static_cast<UINT8>(bits[i]);
    int p = 0;
    for (int len = 1; len <= maxLength; ++len)
        for (int s = 0; s < 256; ++s)
            if (length[s] == len)
                t.huffval[p++] = static_cast<UINT8>(s);
    t.sent_table = FALSE;
    return t;
}

} // namespace

void useJpegError(jpeg_compress_struct* cinfo, JpegError& err)
{
    cinfo->err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jumpBack;
    err.mgr.output_message = printNothing;
}

JHUFF_TBL completeJpegTable(const JHUFF_TBL& seen, bool dc)
{
    // Symbols a block can need: DC sizes 0 to 11; AC end of block, sixteen
    // zeros, and every run of 0 to 15 zeros before a size of 1 to 10.
    std::vector<long long> freq(256, 0);
    if (dc) {
        for (int s = 0; s <= 11; ++s)
            freq[s] = 1;
    } else {
        freq[0x00] = freq[0xF0] = 1;
        for (int run = 0; run < 16; ++run)
            for (int size = 1; size <= 10; ++size)
                freq[run << 4 | size] = 1;
    }
    // A seen symbol weighs as its code length says (a code of n bits: a
    // share of 2^-n), far above the unseen ones.
    int p = 0;
    for (int len = 1; len <= 16; ++len)
        for (int k = 0; k < seen.bits[len]; ++k, ++p)
            freq[seen.huffval[p]] = 1LL << (40 - len);
    return optimalTable(freq);
}

bool sampledJpegTables(const DocumentPage& page, int quality, JpegTables& tables, char* message, size_t size)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    useJpegError(&cinfo, err);
    err.message[0] = 0;
    std::vector<const uint8_t*> rows;
    unsigned char* mem = nullptr;
    unsigned long memLen = 0;
    const bool ok = encodeSample(&cinfo, &err, &page, quality, &rows, &mem, &memLen, &tables);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    if (!ok && message && size)
        std::snprintf(message, size, "%s", err.message);
    return ok;
}

void useJpegTables(jpeg_compress_struct* cinfo, const JpegTables& tables)
{
    for (int i = 0; i < 2; ++i) {
        *cinfo->dc_huff_tbl_ptrs[i] = tables.dc[i];
        *cinfo->ac_huff_tbl_ptrs[i] = tables.ac[i];
    }
    cinfo->optimize_coding = FALSE;
}

} // namespace savrin
