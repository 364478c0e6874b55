#include "pagebuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace savrin {
namespace detail {

namespace {

void adviseHugePages(uchar* buffer, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (bytes >= 4 * kHuge) {
        const uintptr_t begin = (uintptr_t(buffer) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (uintptr_t(buffer) + bytes) & ~(kHuge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
    (void)bytes;
#endif
}

} // namespace

uchar* newRawSheetBuffer(size_t bytes)
{
    uchar* buffer = new (std::nothrow) uchar[bytes ? bytes : 1];
    if (buffer)
        adviseHugePages(buffer, bytes);
    return buffer;
}

uchar* newPageBuffer(size_t bytes)
{
    uchar* buffer = new uchar[bytes];
    adviseHugePages(buffer, bytes);
#ifdef MADV_POPULATE_WRITE
    // All pages at once, in one call, rather than a fault at each first
    // write: the kernel zeroes them either way, but the faults of a page of
    // a few MB in 4 KB pages cost as much again. Kernels before 5.14 refuse
    // the advice, and the pages then come fault by fault as before.
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    if (page > 0 && (page & (page - 1)) == 0) {
        const uintptr_t begin = (uintptr_t(buffer) + page - 1) & ~(page - 1);
        const uintptr_t end = (uintptr_t(buffer) + bytes) & ~(page - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#endif
    return buffer;
}

} // namespace detail
} // namespace savrin
