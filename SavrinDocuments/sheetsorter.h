#pragma once

// What becomes of each scanned sheet before it is saved: blank sides left
// out (or marked), pages turned upright, and separator sheets (a blank sheet,
// or one carrying a barcode or QR code) that end one document and begin the
// next. The scanning programs share it: savrin-scan's --blank-pages,
// --rotate and --split, and the desktop program's save dialog and profiles.
//
//     savrin::SheetRules rules;
//     rules.blankPages = savrin::BlankPageRule::Skip;
//     rules.rotateAutomatically = true;
//     rules.split = savrin::SplitRule::Barcode;
//     savrin::SheetSorter sorter;
//     if (!sorter.init(rules, &error)) ...          // before the first sheet
//     savrin::SortedSheet sorted;
//     sorter.sort(front, back, sorted, &error);     // each sheet, in order
//     if (sorted.separator) { finish the document; the next one is named
//         savrin::documentFileName(pattern, ++number, sorted.barcode) }
//     else for (const savrin::SortedSide& s : sorted.kept) add s.page;

#include <QString>
#include <QStringList>

#include <vector>

#include "documentpage.h"
#include "pageorientation.h"

namespace savrin {

enum class BlankPageRule {
    Keep, // every side is kept (the measure is not run)
    Skip, // sides without content are left out
    Mark, // every side is kept; those without content are named as blank
};

enum class SplitRule {
    None,
    BlankSheet, // a sheet whose every side is blank starts the next document
    Barcode,    // a sheet with a barcode or QR code on a side starts the next document
};

struct SheetRules {
    BlankPageRule blankPages = BlankPageRule::Keep;
    // Each page is turned upright when the orientation detection is sure
    // (minOrientationConfidence); others stay as scanned.
    bool rotateAutomatically = false;
    SplitRule split = SplitRule::None;
};

struct SortedSide {
    bool front = true;
    DocumentPage page;     // upright when turned
    bool blank = false;    // measured blank (kept only with BlankPageRule::Mark)
    int turnedDegrees = 0; // the clockwise turn applied: 0, 90, 180, 270
};

struct SortedSheet {
    // A separator sheet: it starts the next document and is itself left out
    // (`kept` is empty).
    bool separator = false;
    // The text of the separator's barcode (split at barcodes).
    QString barcode;
    // The sides to keep, front before back.
    std::vector<SortedSide> kept;
    // The sides measured blank: "front", "back" (left out with Skip, kept
    // with Mark; not listed for a separator).
    QStringList blankSides;
};

class SheetSorter
{
public:
    // Loads what the rules need (the orientation detection); false with the
    // reason when it is not installed.
    bool init(const SheetRules& rules, QString* error = nullptr);
    const SheetRules& rules() const { return _rules; }

    // Sorts one sheet; a side not scanned is a null page. The pages are
    // taken over. False only when a needed engine is not ready.
    bool sort(DocumentPage front, DocumentPage back, SortedSheet& out, QString* error = nullptr);

private:
    SheetRules _rules;
    OrientationDetector _orientation;
};

// A document's file name from a pattern: "{n}" becomes the document's number
// (from 1), "{barcode}" the text of the barcode of the separator that began
// it (empty for a document no barcode began), with every character that
// could leave the folder or trouble a shell or file system ('/', '\', ':',
// control characters, quotes, wildcards) made '_', and no leading dots.
QString documentFileName(const QString& pattern, int number, const QString& barcode);
// True when the pattern has "{n}" or "{barcode}".
bool documentFileNameHasFields(const QString& pattern);

} // namespace savrin
