#pragma once

#include "coretypes.h"

#include <cstddef>

namespace savrin {
namespace detail {

// A page-sized buffer from new[] (its receiver frees it with delete[]).
// Large ones are backed by huge pages where the kernel offers them, mapped
// as they are written; otherwise the buffer is mapped in one go: a freshly
// mapped 100 MB page costs several times more in 4 KB page faults than in
// the work that fills it.
uchar* newPageBuffer(size_t bytes);
// The same, or null when memory is short.
uchar* newPageBufferOrNull(size_t bytes);

// A raw sheet's buffer from new[] (null when memory is short), backed by huge
// pages where the kernel offers them but mapped only as the sheet is read
// into it: the buffer is sized for the largest sheet. The worker reads the
// sheet out of order (bursts, sampled rows), which in 4 KB pages misses the
// address translation cache on almost every line.
uchar* newRawSheetBuffer(size_t bytes);

} // namespace detail
} // namespace savrin
