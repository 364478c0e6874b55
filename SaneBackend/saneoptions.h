#pragma once

// The options of a handle: the descriptor table, built once per handle, and
// the current values, mapped one to one onto the library's scan settings.

#include <sane/sane.h>

#include <array>

#include "scanarea.h"
#include "scannerlink.h"

namespace savrinsane {

enum OptionIndex {
    kOptCount = 0,
    kOptGroupStandard,
    kOptSource,
    kOptMode,
    kOptResolution,
    kOptPreview,
    kOptGroupGeometry,
    kOptPaperSize,
    kOptPageWidth,
    kOptPageHeight,
    kOptTlX,
    kOptTlY,
    kOptBrX,
    kOptBrY,
    kOptGroupEnhancement,
    kOptThreshold,
    kOptThresholdAuto,
    kOptDropout,
    kOptGroupAdvanced,
    kOptDoubleFeed,
    kOptGroupSensors,
    kOptPageLoaded,
    kOptCoverOpen,
    kOptionCount
};

class OptionSet
{
public:
    OptionSet();

    const SANE_Option_Descriptor* descriptor(int n) const;
    // Gets or sets option n. Reading the sensor asks `link`.
    SANE_Status control(int n, SANE_Action action, void* value, SANE_Int* info, ScannerLink& link);

    ScanSettings settings() const;
    // The part of each page the frames show (the whole sheet in a preview).
    ScanArea area() const;

private:
    void updateActive();
    // A string value is written back in the list's own letter case.
    SANE_Status setString(int n, char* text, SANE_Int& changes);
    SANE_Status setWord(int n, SANE_Word word, SANE_Int& changes);
    SANE_Status setGeometry(int n, SANE_Fixed value, SANE_Int& changes);
    void choosePaper(int index);

    std::array<SANE_Option_Descriptor, kOptionCount> _desc{};
    int _source = 2;   // index into the source list: ADF Duplex
    int _mode = 1;     // Gray
    int _dpi = 200;
    int _threshold = 128;
    bool _thresholdAuto = false;
    int _dropout = 0;  // None
    bool _doubleFeed = true;
    bool _preview = false;
    int _paper = 0; // index into the paper sizes: the sheet's own
    ScanArea _area;
};

} // namespace savrinsane
