/*
 * Turns a sheet number and side into the row of mark cells and back; both directions share the
 * patterns and checkValue, but each spells out the cell order, so a change of order belongs in
 * both.
 */
#include "chartcode.h"

#include <algorithm>

namespace scansim {

namespace {

const int kStart[] = {1, 0, 1, 0, 1};
const int kEnd[] = {0, 1, 1};

int checkValue(int number, bool back)
{
    // The remainder is 0 to 60 and so fits the 6 check cells: sheet 300, front, gives 11118 % 61 =
    // 16.
    return (number * 37 + (number >> 8) * 13 + (back ? 11 : 0) + 5) % 61;
}

} // namespace

ChartGeometry chartGeometry(int pageWidth, int pageHeight)
{
    ChartGeometry g;
    g.unit = std::max(3.0, std::min(pageWidth, pageHeight) / 48.0);
    g.margin = 3.0 * g.unit;
    g.codeX = g.margin;
    g.codeY = g.margin;
    g.codeH = 2.0 * g.unit;
    return g;
}

std::vector<int> chartCodeBits(int number, bool back)
{
    // Cut to 16 bits before the check value is computed, because the decoder recomputes it from
    // those bits alone.
    number &= 0xffff;
    std::vector<int> bits(std::begin(kStart), std::end(kStart));
    for (int i = 15; i >= 0; --i)
        bits.push_back((number >> i) & 1);
    bits.push_back(back ? 1 : 0);
    const int check = checkValue(number, back);
    for (int i = 5; i >= 0; --i)
        bits.push_back((check >> i) & 1);
    bits.insert(bits.end(), std::begin(kEnd), std::end(kEnd));
    return bits;
}

bool decodeChartCode(const std::vector<int>& bits, int& number, bool& back)
{
    if (bits.size() != static_cast<size_t>(kCodeCells))
        return false;
    if (!std::equal(std::begin(kStart), std::end(kStart), bits.begin()))
        return false;
    if (!std::equal(std::begin(kEnd), std::end(kEnd), bits.end() - 3))
        return false;
    int value = 0;
    for (int i = 0; i < 16; ++i)
        value = (value << 1) | bits[5 + i];
    const bool isBack = bits[21] != 0;
    int check = 0;
    for (int i = 0; i < 6; ++i)
        check = (check << 1) | bits[22 + i];
    if (check != checkValue(value, isBack))
        return false;
    // Written only after the tests above have passed, so a failed decode leaves the caller's
    // values alone.
    number = value;
    back = isBack;
    return true;
}

} // namespace scansim
