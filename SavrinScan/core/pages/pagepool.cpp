/*
 * Hands out groups of page blocks under a byte bound and takes them back for reuse. acquire rounds
 * the sizes, waits for room, picks kept blocks that fit and allocates the rest; a destroyed
 * PoolBlock returns its memory through giveBack, which wakes the waiters. The pool and its blocks
 * share one PoolState, so the lock, counters and kept list last until the final owner is gone.
 * Slow work in acquire (allocating, filling, freeing) runs outside the lock, so it does not hold
 * up blocks coming back.
 */
#include "pagepool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pagebuffer.h"

namespace savrin {
namespace core {

namespace {
constexpr size_t kMiB = size_t(1) << 20;

// Pages of one kind differ by a few rows from sheet to sheet: blocks are
// made in steps of 2 MiB so that the next sheet's pages fit the blocks the
// last one gave back.
size_t blockSizeFor(size_t bytes)
{
    // Small sizes stay as asked; zero becomes 1, so a block is never empty.
    if (bytes < 2 * kMiB)
        return std::max<size_t>(bytes, 1);
    // Rounds up: 5 MiB becomes 6 MiB, while 6 MiB stays as it is.
    return (bytes + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB);
}

// A kept block serves a request it is not too large for.
bool serves(size_t block, size_t wanted)
{
    // For 8 MiB wanted the limit is 8 + 2 + 4 = 14 MiB: a kept 14 MiB block is taken, a 16 MiB one
    // is left.
    return block >= wanted && block <= wanted + wanted / 4 + 4 * kMiB;
}
} // namespace

struct PoolState {
    explicit PoolState(size_t max)
        : maxBytes(max)
    {
    }
    ~PoolState()
    {
        for (const Kept& k : kept)
            delete[] k.data;
    }
    struct Kept {
        uchar* data;
        size_t size;
    };

    // Gives a block back: kept for reuse while the pool holds no more than
    // its bound, else returned to the system.
    void giveBack(uchar* data, size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(m);
            out -= size;
            // The block being returned is still counted in mapped here. When it is kept, data is
            // nulled and the delete below does nothing.
            if (mapped <= maxBytes) {
                kept.push_back({data, size});
                data = nullptr;
            } else {
                mapped -= size;
            }
            room.notify_all();
        }
        delete[] data;
    }

    std::mutex m;
    std::condition_variable room;
    size_t maxBytes;
    // Must come back to zero when no block is out, since acquire lets an oversized request through
    // on that value.
    size_t out = 0;
    // Counts blocks out and blocks kept, so reusing one leaves it unchanged.
    size_t mapped = 0;
    bool interrupted = false;
    int poison = -1;
    std::vector<Kept> kept;
};

PoolBlock::PoolBlock(std::shared_ptr<PoolState> pool, uchar* data, size_t size)
    : _pool(std::move(pool))
    , _data(data)
    , _size(size)
{
}

PoolBlock::~PoolBlock()
{
    if (_data)
        _pool->giveBack(_data, _size);
}

PagePool::PagePool(size_t maxBytes)
    : _state(std::make_shared<PoolState>(maxBytes))
{
}

PagePool::~PagePool() = default;

std::vector<std::unique_ptr<PoolBlock>> PagePool::acquire(const std::vector<size_t>& sizes)
{
    std::vector<size_t> blockSizes;
    size_t total = 0;
    for (size_t s : sizes) {
        blockSizes.push_back(blockSizeFor(s));
        total += blockSizes.back();
    }
    PoolState& st = *_state;
    std::vector<std::unique_ptr<PoolBlock>> blocks(sizes.size());
    std::vector<size_t> toMake;
    std::vector<uchar*> toFree;
    int poison = -1;
    {
        std::unique_lock<std::mutex> lock(st.m);
        // With a bound of 100 MiB, 70 out and 40 wanted, 110 does not fit and the caller waits.
        st.room.wait(lock, [&] { return st.interrupted || st.out == 0 || st.out + total <= st.maxBytes; });
        if (st.interrupted)
            return {};
        poison = st.poison;
        // Reserved before the memory exists, so that another caller cannot claim the same room
        // once the lock is dropped.
        st.out += total;
        for (size_t i = 0; i < blockSizes.size(); ++i) {
            auto best = st.kept.end();
            for (auto it = st.kept.begin(); it != st.kept.end(); ++it)
                if (serves(it->size, blockSizes[i]) && (best == st.kept.end() || it->size < best->size))
                    best = it;
            if (best != st.kept.end()) {
                // The bytes counted out are the block's own.
                st.out += best->size - blockSizes[i];
                blocks[i].reset(new PoolBlock(_state, best->data, best->size));
                st.kept.erase(best);
                continue;
            }
            toMake.push_back(i);
            st.mapped += blockSizes[i];
        }
        // Kept blocks that no longer fit beside the new ones go back to the system.
        std::sort(st.kept.begin(), st.kept.end(), [](const PoolState::Kept& a, const PoolState::Kept& b) {
            return a.size < b.size;
        });
        // The largest blocks sit at the back after the sort and go first.
        while (!st.kept.empty() && st.mapped > st.maxBytes) {
            toFree.push_back(st.kept.back().data);
            st.mapped -= st.kept.back().size;
            st.kept.pop_back();
        }
    }
    for (uchar* data : toFree)
        delete[] data;
    for (size_t i : toMake) {
        uchar* data = detail::newPageBufferOrNull(blockSizes[i]);
        if (!data) {
            std::lock_guard<std::mutex> lock(st.m);
            // Undoes the reservation of this block alone; its entry stays null and the others keep
            // their memory.
            st.out -= blockSizes[i];
            st.mapped -= blockSizes[i];
            st.room.notify_all();
            continue;
        }
        blocks[i].reset(new PoolBlock(_state, data, blockSizes[i]));
    }
    if (poison >= 0) {
        for (auto& b : blocks)
            if (b)
                std::memset(b->data(), poison, b->size());
    }
    return blocks;
}

void PagePool::interrupt()
{
    std::lock_guard<std::mutex> lock(_state->m);
    _state->interrupted = true;
    _state->room.notify_all();
}

void PagePool::resume()
{
    std::lock_guard<std::mutex> lock(_state->m);
    _state->interrupted = false;
}

void PagePool::setMaxBytes(size_t maxBytes)
{
    // A lower bound frees nothing here: the next acquire trims the kept blocks. A higher one may
    // let a waiter through.
    std::lock_guard<std::mutex> lock(_state->m);
    _state->maxBytes = maxBytes;
    _state->room.notify_all();
}

size_t PagePool::maxBytes() const
{
    std::lock_guard<std::mutex> lock(_state->m);
    return _state->maxBytes;
}

size_t PagePool::bytesOut() const
{
    std::lock_guard<std::mutex> lock(_state->m);
    return _state->out;
}

size_t PagePool::bytesMapped() const
{
    std::lock_guard<std::mutex> lock(_state->m);
    return _state->mapped;
}

void PagePool::setPoison(int byte)
{
    std::lock_guard<std::mutex> lock(_state->m);
    _state->poison = byte;
}

} // namespace core
} // namespace savrin
