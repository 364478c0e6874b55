#pragma once

#include "scannersim.h"
#include "sheetdata.h"

#include <atomic>
#include <memory>

namespace scansim {

// encodeSheet that gives up (returning no data) once *cancel becomes true.
std::vector<uint8_t> encodeSheetCancellable(const Sheet& sheet, int dpi, bool colour, int position, uint8_t light,
                                            const std::atomic<bool>* cancel);

// The same bytes as encodeSheet, held packed in blocks and unpacked as they
// are read; null once *cancel becomes true. A sheet that cannot be encoded
// gives empty data.
std::shared_ptr<const SheetData> encodeSheetData(const Sheet& sheet, int dpi, bool colour, int position, uint8_t light,
                                                 const std::atomic<bool>* cancel);

} // namespace scansim
