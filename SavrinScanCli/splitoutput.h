#pragma once

#include <memory>

struct ScanOptions;
class SheetOutput;

// The run as a series of documents, a new one at each separator sheet
// (--split), named from the --output-file pattern with {n} and {barcode}.
std::unique_ptr<SheetOutput> newSplitOutput(const ScanOptions& opts);
