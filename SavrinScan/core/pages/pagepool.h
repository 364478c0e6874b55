#pragma once

// The memory of the pages the core hands out, bounded in bytes and reused
// from sheet to sheet: a block that a page gives back is kept for the next
// sheet instead of being returned to the system, so that sheets after the
// first find their memory mapped already. While the blocks out would pass
// the bound the worker waits for a consumer to drop pages; the sheets behind
// then wait in the queue and in the scanner.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "coretypes.h"

namespace savrin {
namespace core {

class PagePool;
struct PoolState;

// A block of the pool; destroying it gives it back, whatever thread does
// so, also after the pool itself is gone.
class PoolBlock
{
public:
    ~PoolBlock();
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;

    uchar* data() const { return _data; }
    size_t size() const { return _size; }

private:
    friend class PagePool;
    PoolBlock(std::shared_ptr<PoolState> pool, uchar* data, size_t size);

    std::shared_ptr<PoolState> _pool;
    uchar* _data;
    size_t _size;
};

class PagePool
{
public:
    explicit PagePool(size_t maxBytes);
    ~PagePool();
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

    // Blocks of at least these sizes, all or none: waits while they would
    // take the blocks out past the bound (a request always passes when no
    // block is out, however large). Null entries when memory is short, or
    // empty when the wait was interrupted.
    std::vector<std::unique_ptr<PoolBlock>> acquire(const std::vector<size_t>& sizes);
    // Ends every wait of acquire, now and until resume (the worker stops).
    void interrupt();
    void resume();

    void setMaxBytes(size_t maxBytes);
    size_t maxBytes() const;
    // Bytes of the blocks handed out and not yet given back.
    size_t bytesOut() const;
    // Bytes the pool holds from the system, out or kept for reuse.
    size_t bytesMapped() const;
    // For tests: blocks handed out again are filled with this byte first,
    // so that a step that relies on fresh memory shows.
    void setPoison(int byte);

private:
    std::shared_ptr<PoolState> _state;
};

} // namespace core
} // namespace savrin
