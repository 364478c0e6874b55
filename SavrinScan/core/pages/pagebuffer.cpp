#include "pagebuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace savrin {
namespace detail {

namespace {

constexpr uintptr_t kHuge = uintptr_t(2) << 20;

// Whether the buffer is large enough to be advised into huge pages.
bool takesHugePages(size_t bytes)
{
    return bytes >= 4 * kHuge;
}

void adviseHugePages(uchar* buffer, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (takesHugePages(bytes)) {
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

// Whether the kernel backs advised memory with huge pages: the setting
// reads like "always [madvise] never", the one in force in brackets.
bool hugePagesOffered()
{
    static const bool offered = [] {
        FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!f)
            return false;
        char text[128] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
    }();
    return offered;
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
    uchar* buffer = newPageBufferOrNull(bytes);
    if (!buffer)
        throw std::bad_alloc();
    return buffer;
}

uchar* newPageBufferOrNull(size_t bytes)
{
    uchar* buffer = new (std::nothrow) uchar[bytes ? bytes : 1];
    if (!buffer)
        return nullptr;
    adviseHugePages(buffer, bytes);
    // In huge pages the buffer is mapped as it is written: each 2 MB page
    // is zeroed by the kernel just before its rows are rendered, so the
    // zeroes and the rows meet in cache and memory sees the page written
    // once. Mapping it all at once beforehand would send the zeroes of the
    // whole page out to memory first.
    if (takesHugePages(bytes) && hugePagesOffered())
        return buffer;
#ifdef MADV_POPULATE_WRITE
    // In 4 KB pages, all pages at once, in one call, rather than a fault at
    // each first write: the kernel zeroes them either way, but the faults
    // of a page of a few MB cost as much again. Kernels before 5.14 refuse
    // the advice, and the pages then come fault by fault as before.
    // Memory that the allocator hands out again (a page's worth freed by
    // the last sheet) is mapped already: walking it again would cost as
    // much as the faults saved, so its first, middle and last page are
    // looked at first.
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    if (page > 0 && (page & (page - 1)) == 0) {
        const uintptr_t begin = (uintptr_t(buffer) + page - 1) & ~(page - 1);
        const uintptr_t end = (uintptr_t(buffer) + bytes) & ~(page - 1);
        auto mapped = [&](uintptr_t at) {
            unsigned char in = 0;
            return mincore(reinterpret_cast<void*>(at), size_t(page), &in) == 0 && (in & 1);
        };
        if (end > begin && !(mapped(begin) && mapped(begin + ((end - begin) / 2 & ~(page - 1))) && mapped(end - page)))
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#endif
    return buffer;
}

} // namespace detail
} // namespace savrin
