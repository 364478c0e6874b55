#pragma once

// The sides of a delivered sheet as the outputs keep them: decoded into
// document pages when a format or a rule needs the pixels, sorted by the
// run's rules (blank sides, upright pages, separator sheets).

#include <QString>

#include <string>
#include <vector>

#include "documentpage.h"
#include "documentwriter.h"
#include "sheetsorter.h"

struct ScanOptions;
struct DeliveredSheet;

namespace savrin {
namespace core {
class Page;
}
} // namespace savrin

struct SheetSide {
    bool front = true;
    const savrin::core::Page* source = nullptr;
    savrin::DocumentPage page; // empty when only the scanner's BMP is written
    bool blank = false;
    bool leftOut = false;  // blank, and left out
    int turnedDegrees = 0; // clockwise, to make it upright
};

struct SheetSides {
    bool separator = false;
    QString barcode;
    std::vector<SheetSide> sides; // empty for a separator
};

// The writers' options of the run.
savrin::WriteOptions writeOptions(const ScanOptions& opts);
// Text for the terminal, in its encoding.
std::string terminalText(const QString& s);

// The rules of the run's options.
savrin::SheetRules sheetRules(const ScanOptions& opts);
// True when the rules look at the pages at all.
bool rulesNeedPages(const savrin::SheetRules& rules);

// Decodes (when `needPages` or a rule asks) and sorts a sheet; the blank
// sides are added to `blankSides` ("sheet 2 back"). False with a message
// when a page cannot be used.
bool sortSheetSides(savrin::SheetSorter& sorter, const DeliveredSheet& sheet, bool needPages, SheetSides& out,
                    std::vector<std::string>& blankSides, QString& error);

// What the rules did to the sheet, for its line: "front blank, left out",
// "back turned 180°"; empty when nothing.
QString sheetSidesNote(const SheetSides& sheet, savrin::BlankPageRule rule);
// The line of a separator sheet.
QString separatorNote(const SheetSides& sheet);
// The pixel size of a side as it is kept ("1654x2338").
QString sideSize(const SheetSide& side);
