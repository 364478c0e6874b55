#pragma once

#include "scannersim.h"

#include <atomic>

namespace scansim {

// encodeSheet that gives up (returning no data) once *cancel becomes true.
std::vector<uint8_t> encodeSheetCancellable(const Sheet& sheet, int dpi, bool colour, int position, uint8_t light,
                                            const std::atomic<bool>* cancel);

} // namespace scansim
