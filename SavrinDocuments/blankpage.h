#pragma once

// The blank-page measure: does a scanned side carry anything written or
// printed? Ink is what is clearly darker than the paper the page is on, so
// that faint show-through of the back side's print stays paper while light
// pencil does not; of the ink, only marks longer than a dust speck count,
// and the round holes of punched paper near an edge are left out.

namespace savrin {

class DocumentPage;

struct BlankPageOptions {
    // Border left out of the measure on every side (the sheet's edges and
    // the backing that shows beside a tilted sheet), in mm.
    double edgeMarginMm = 5.0;
    // Grey levels (0 to 255) by which ink is darker than the paper. Paper
    // grain and show-through stay within about 25 levels of the paper,
    // light pencil and faint ink lie 60 and more below it.
    int inkContrast = 45;
    // A mark whose longer side reaches this is content; shorter marks are
    // dust and scanner noise (a page number at 10 pt is 2.5 mm tall).
    double minMarkMm = 1.2;
};

// What the measure found on a page.
struct PageContent {
    int paperLevel = 255;   // grey of the paper: the measured area's median
    int marks = 0;          // marks that count as content
    int specks = 0;         // dust and noise, left out
    int holes = 0;          // punched holes, left out
    double inkCoverage = 0; // share (0 to 1) of the measured area in content marks
    bool blank() const { return marks == 0; }
};

PageContent measurePageContent(const DocumentPage& page, const BlankPageOptions& options = BlankPageOptions());

// The share of the measured area covered by content marks.
double inkCoverage(const DocumentPage& page, const BlankPageOptions& options = BlankPageOptions());
bool isBlankPage(const DocumentPage& page, const BlankPageOptions& options = BlankPageOptions());

} // namespace savrin
