#pragma once

// The bytes one sheet (or leftover data) consists of, as the device sends
// them on its image endpoint: an encoded page pair held in memory, either
// as it is or compressed in blocks that are unpacked as the host reads them
// (a 600 dpi colour sheet is about 150 MB raw and a few MB compressed), or a
// fixed pseudo-random pattern computed on the fly, so that sheets of any
// length cost no memory.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace scansim {

class SheetData
{
public:
    static SheetData fromBytes(std::vector<uint8_t> bytes);
    static SheetData pattern(long long length);
    // `blocks` holds the data in pieces of `blockBytes` each (the last one
    // may be shorter), every piece packed by packBlock; `length` is the
    // unpacked size of all of them together.
    static SheetData fromBlocks(std::vector<std::vector<uint8_t>> blocks, long long blockBytes, long long length);
    // Packs one block for fromBlocks.
    static std::vector<uint8_t> packBlock(const uint8_t* data, size_t count);

    SheetData() = default;
    SheetData(SheetData&&) = default;
    SheetData& operator=(SheetData&&) = default;

    long long size() const;
    // Copies bytes [offset, offset + count) into dst; the range must lie inside the data.
    // Safe to call from several threads at once.
    void copyOut(long long offset, uint8_t* dst, long long count) const;
    // Bytes the data occupies in memory.
    long long heldBytes() const;

    // Byte i of the fixed pattern.
    static uint8_t patternByte(long long index);

private:
    // Unpacks block `index` into dst, which has room for the whole block.
    bool unpack(long long index, uint8_t* dst) const;

    std::vector<uint8_t> _bytes;
    long long _patternLength = -1;

    std::vector<std::vector<uint8_t>> _blocks;
    long long _blockBytes = 0;
    long long _blockedLength = -1;
    // The last block unpacked for a read that began or ended inside it.
    struct Cache {
        std::mutex lock;
        long long index = -1;
        std::vector<uint8_t> bytes;
    };
    std::unique_ptr<Cache> _cache;
};

} // namespace scansim
