#include "pagebuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace savrin {
namespace detail {

uchar* newPageBuffer(size_t bytes)
{
    uchar* buffer = new uchar[bytes];
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (bytes >= 4 * kHuge) {
        const uintptr_t begin = (uintptr_t(buffer) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (uintptr_t(buffer) + bytes) & ~(kHuge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return buffer;
}

} // namespace detail
} // namespace savrin
