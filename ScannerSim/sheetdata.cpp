#include "sheetdata.h"

#include <cstring>

namespace scansim {

namespace {

uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

SheetData SheetData::fromBytes(std::vector<uint8_t> bytes)
{
    SheetData data;
    data._bytes = std::move(bytes);
    return data;
}

SheetData SheetData::pattern(long long length)
{
    SheetData data;
    data._patternLength = length < 0 ? 0 : length;
    return data;
}

long long SheetData::size() const
{
    return _patternLength >= 0 ? _patternLength : static_cast<long long>(_bytes.size());
}

uint8_t SheetData::patternByte(long long index)
{
    return static_cast<uint8_t>(mix(static_cast<uint64_t>(index) >> 3) >> ((index & 7) * 8));
}

void SheetData::copyOut(long long offset, uint8_t* dst, long long count) const
{
    if (count <= 0)
        return;
    if (_patternLength < 0) {
        std::memcpy(dst, _bytes.data() + offset, static_cast<size_t>(count));
        return;
    }
    // Whole 8-byte words at a time; the ragged ends byte by byte.
    long long i = offset;
    const long long end = offset + count;
    while (i < end && (i & 7) != 0)
        *dst++ = patternByte(i++);
    for (; i + 8 <= end; i += 8) {
        const uint64_t word = mix(static_cast<uint64_t>(i) >> 3);
        for (int b = 0; b < 8; ++b)
            *dst++ = static_cast<uint8_t>(word >> (b * 8));
    }
    while (i < end)
        *dst++ = patternByte(i++);
}

} // namespace scansim
