#pragma once

// The page rules of a run (--blank-pages skip|mark, --rotate auto, --split,
// {n} and {barcode} in --output-file) in front of the outputs: each sheet is
// sorted first (blank sides named or left out, pages turned upright,
// separator sheets found) and what is kept goes on to an output made by
// `make`; when the run splits, one output per document.

#include <cstddef>
#include <functional>
#include <memory>

struct ScanOptions;
class SheetOutput;

using OutputFactory = std::function<std::unique_ptr<SheetOutput>(const ScanOptions&)>;

// Without any rule, `make(opts)` itself. The sheets are sorted on a few
// threads at once and handed on in their order (SheetOutput::outcomes).
std::unique_ptr<SheetOutput> withSheetRules(const ScanOptions& opts, const OutputFactory& make);

// For tests: called on a sorting thread before each sheet is sorted, with
// its place in the run's order (from 0). Set before the output is prepared.
void setSheetSortingHookForTests(std::function<void(int)> hook);
// For tests: the bytes of sheets in hand before the scanner waits (0: the
// usual bound). Set before the output is prepared.
void setSheetSortingBoundForTests(size_t bytes);
