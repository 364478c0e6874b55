#pragma once

// The bytes one sheet (or leftover data) consists of, as the device sends
// them on its image endpoint: either an encoded page pair held in memory or a
// fixed pseudo-random pattern computed on the fly, so that sheets of any
// length cost no memory.

#include <cstdint>
#include <vector>

namespace scansim {

class SheetData
{
public:
    static SheetData fromBytes(std::vector<uint8_t> bytes);
    static SheetData pattern(long long length);

    long long size() const;
    // Copies bytes [offset, offset + count) into dst; the range must lie inside the data.
    void copyOut(long long offset, uint8_t* dst, long long count) const;

    // Byte i of the fixed pattern.
    static uint8_t patternByte(long long index);

private:
    std::vector<uint8_t> _bytes;
    long long _patternLength = -1;
};

} // namespace scansim
