// Blank sides, upright pages and separator sheets, decided sheet by sheet.
#include "sheetsorter.h"

#include <algorithm>

#include "barcodereader.h"
#include "blankpage.h"

namespace savrin {

namespace {

// The longest barcode text taken into a file name.
constexpr int maxNameText = 100;

// True when some rule needs the blank measure. With Keep and no blank sheet split, pages are not
// measured and every side counts as having content, also for the barcode search.
bool measureBlank(const SheetRules& rules)
{
    return rules.blankPages != BlankPageRule::Keep || rules.split == SplitRule::BlankSheet;
}

// Replaces unwanted characters one for one, so the result is never longer than the cut text.
// Leading dots go last: "../a b" first becomes ".._a_b", then "___a_b".
QString safeNameText(const QString& text)
{
    QString out;
    for (const QChar c : text.left(maxNameText)) {
        const bool plain = c.isLetterOrNumber() || c == '-' || c == '_' || c == '.' || c == '+' || c == '=';
        out += plain ? c : QChar('_');
    }
    for (int i = 0; i < out.size() && out[i] == '.'; ++i)
        out[i] = '_';
    return out;
}

} // namespace

bool SheetSorter::init(const SheetRules& rules, QString* error)
{
    _rules = rules;
    return !rules.rotateAutomatically || _orientation.init(error);
}

bool SheetSorter::sort(DocumentPage front, DocumentPage back, SortedSheet& out, QString* error)
{
    // Cleared first, so a caller reusing one SortedSheet does not carry over the barcode or sides
    // of the sheet before.
    out = SortedSheet();
    std::vector<SortedSide> sides;
    for (int i = 0; i < 2; ++i) {
        DocumentPage& page = i == 0 ? front : back;
        if (page.isNull())
            continue;
        SortedSide s;
        s.front = i == 0;
        s.page = std::move(page);
        s.blank = measureBlank(_rules) && isBlankPage(s.page);
        sides.push_back(std::move(s));
    }
    // Must come before the separator test: all_of is true for an empty list, so a sheet without
    // pages would count as a blank separator.
    if (sides.empty())
        return true;

    // Separators first: a separator is left out whole, whatever its sides.
    if (_rules.split == SplitRule::BlankSheet) {
        out.separator = std::all_of(sides.begin(), sides.end(), [](const SortedSide& s) { return s.blank; });
    } else if (_rules.split == SplitRule::Barcode) {
        for (const SortedSide& s : sides) {
            // The front is tried first and the first barcode found wins; the back is then not
            // read.
            if (!s.blank && readPageBarcode(s.page, out.barcode)) {
                out.separator = true;
                break;
            }
        }
    }
    if (out.separator)
        return true;

    for (SortedSide& s : sides) {
        // Measured for the separators only: the rule keeps every side as it is.
        if (_rules.blankPages == BlankPageRule::Keep)
            s.blank = false;
        if (s.blank)
            out.blankSides << (s.front ? "front" : "back");
        if (s.blank && _rules.blankPages == BlankPageRule::Skip)
            continue;
        // Blank sides get this far only with Mark, and are kept as scanned, without running the
        // detection.
        if (_rules.rotateAutomatically && !s.blank) {
            PageOrientation found;
            if (!_orientation.detect(s.page, found, error))
                return false;
            if (found.turnDegrees != 0 && found.confidence >= minOrientationConfidence) {
                s.page = turnPage(s.page, found.turnDegrees);
                s.turnedDegrees = found.turnDegrees;
            }
        }
        out.kept.push_back(std::move(s));
    }
    return true;
}

QString documentFileName(const QString& pattern, int number, const QString& barcode)
{
    QString name = pattern;
    name.replace("{n}", QString::number(number));
    // Filled in last, and safeNameText turns braces into '_', so barcode text cannot bring in a
    // field of its own. Pattern "doc-{n}-{barcode}" with 3 and "A/7" gives "doc-3-A_7".
    name.replace("{barcode}", safeNameText(barcode));
    return name;
}

bool documentFileNameHasFields(const QString& pattern)
{
    return pattern.contains("{n}") || pattern.contains("{barcode}");
}

} // namespace savrin
