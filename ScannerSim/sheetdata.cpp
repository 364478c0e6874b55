/*
 * Serves a sheet's bytes at any offset from one of three stores: plain bytes, zlib blocks or a
 * computed pattern. Each factory fills one store, and the two length fields, -1 while unused, tell
 * size() and copyOut() which one to read. Blocks are unpacked straight into the caller's buffer
 * when wanted whole, and through a one-block cache under its lock otherwise.
 */
#include "sheetdata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace scansim {

namespace {

// Depends on its argument alone, so a word of the pattern can be computed without those before it;
// the unsigned arithmetic wraps.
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

SheetData SheetData::fromBlocks(std::vector<std::vector<uint8_t>> blocks, long long blockBytes, long long length)
{
    SheetData data;
    data._blocks = std::move(blocks);
    // At least 1, because copyOut divides by it.
    data._blockBytes = std::max(1LL, blockBytes);
    data._blockedLength = std::max(0LL, length);
    // Held by pointer because a mutex cannot be moved, while SheetData must be.
    data._cache.reset(new Cache());
    return data;
}

std::vector<uint8_t> SheetData::packBlock(const uint8_t* data, size_t count)
{
    // The fastest level: pages are mostly paper and backing, which packs
    // well at any level, and the encoder must keep pace with the host.
    uLongf packed = compressBound(static_cast<uLong>(count));
    std::vector<uint8_t> out(packed);
    // On input packed is the room in out, on return the bytes used; hence the trim below.
    if (compress2(out.data(), &packed, data, static_cast<uLong>(count), Z_BEST_SPEED) != Z_OK)
        return {};
    out.resize(packed);
    out.shrink_to_fit();
    return out;
}

long long SheetData::size() const
{
    if (_patternLength >= 0)
        return _patternLength;
    if (_blockedLength >= 0)
        return _blockedLength;
    return static_cast<long long>(_bytes.size());
}

long long SheetData::heldBytes() const
{
    long long held = static_cast<long long>(_bytes.capacity());
    for (const auto& block : _blocks)
        held += static_cast<long long>(block.capacity());
    if (_cache)
        held += static_cast<long long>(_cache->bytes.capacity());
    return held;
}

uint8_t SheetData::patternByte(long long index)
{
    // Byte 10 is bits 16 to 23 of mix(1); copyOut's word loop must keep this low-byte-first order.
    return static_cast<uint8_t>(mix(static_cast<uint64_t>(index) >> 3) >> ((index & 7) * 8));
}

bool SheetData::unpack(long long index, uint8_t* dst) const
{
    const long long start = index * _blockBytes;
    const long long length = std::min(_blockBytes, _blockedLength - start);
    const std::vector<uint8_t>& block = _blocks[static_cast<size_t>(index)];
    uLongf unpacked = static_cast<uLongf>(length);
    const int rc = uncompress(dst, &unpacked, block.data(), static_cast<uLong>(block.size()));
    if (rc == Z_OK && static_cast<long long>(unpacked) == length)
        return true;
    // Packed by packBlock, so this cannot happen; the bytes are then zero rather than undefined.
    std::memset(dst, 0, static_cast<size_t>(length));
    return false;
}

void SheetData::copyOut(long long offset, uint8_t* dst, long long count) const
{
    if (count <= 0)
        return;
    if (_blockedLength >= 0) {
        const long long end = offset + count;
        // With blocks of 100 bytes and 250 in all, reading 200 from offset 50 takes 50-99 through
        // the cache, then 100-199 and the short last block 200-249 directly.
        for (long long index = offset / _blockBytes; index * _blockBytes < end; ++index) {
            const long long start = index * _blockBytes;
            const long long stop = std::min(start + _blockBytes, _blockedLength);
            const long long from = std::max(offset, start);
            const long long to = std::min(end, stop);
            if (from == start && to == stop) {
                unpack(index, dst + (start - offset)); // the whole block is asked for
                continue;
            }
            // Held until the copy is done, since another reader could replace the cached block
            // meanwhile.
            std::lock_guard<std::mutex> guard(_cache->lock);
            if (_cache->index != index) {
                _cache->bytes.resize(static_cast<size_t>(_blockBytes));
                unpack(index, _cache->bytes.data());
                _cache->index = index;
            }
            std::memcpy(dst + (from - offset), _cache->bytes.data() + (from - start), static_cast<size_t>(to - from));
        }
        return;
    }
    if (_patternLength < 0) {
        std::memcpy(dst, _bytes.data() + offset, static_cast<size_t>(count));
        return;
    }
    // Whole 8-byte words at a time; the ragged ends byte by byte.
    long long i = offset;
    // Offset 5, count 20: bytes 5 to 7 singly, words at 8 and 16, then byte 24.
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
