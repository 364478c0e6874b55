/*
 * Turns the run's options into the writers' options and the sorter's rules, and a delivered sheet
 * into the sides an output can write. sortSheetSides() decodes the sides, hands them to the sorter
 * and matches what comes back to the side it belongs to; the note functions then word that result
 * for the sheet's line. Decoded pages are moved from step to step, not shared, so a side holds its
 * pixels only until an output takes them.
 */
#include "sheetsides.h"

#include <QStringList>

#include "page.h"
#include "scanoptions.h"
#include "sheetoutput.h"

using namespace savrin;

WriteOptions writeOptions(const ScanOptions& opts)
{
    WriteOptions w;
    w.jpegQuality = opts.jpegQuality;
    w.lossless = opts.lossless;
    w.ocrLanguages = QString::fromStdString(opts.ocrLanguages);
    return w;
}

std::string terminalText(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

SheetRules sheetRules(const ScanOptions& opts)
{
    SheetRules rules;
    switch (opts.blankPages) {
    case ScanOptions::BlankPages::Keep:
        rules.blankPages = BlankPageRule::Keep;
        break;
    case ScanOptions::BlankPages::Skip:
        rules.blankPages = BlankPageRule::Skip;
        break;
    case ScanOptions::BlankPages::Mark:
        rules.blankPages = BlankPageRule::Mark;
        break;
    }
    rules.rotateAutomatically = opts.rotateAuto;
    switch (opts.split) {
    case ScanOptions::Split::None:
        rules.split = SplitRule::None;
        break;
    case ScanOptions::Split::Blank:
        rules.split = SplitRule::BlankSheet;
        break;
    case ScanOptions::Split::Barcode:
        rules.split = SplitRule::Barcode;
        break;
    }
    return rules;
}

// Mark counts as well, because a side has to be examined before it can be called blank. Only Keep
// without rotation or splitting leaves the pages unread.
bool rulesNeedPages(const SheetRules& rules)
{
    return rules.blankPages != BlankPageRule::Keep || rules.rotateAutomatically || rules.split != SplitRule::None;
}

bool sortSheetSides(SheetSorter& sorter, const DeliveredSheet& sheet, bool needPages, SheetSides& out,
                    std::vector<std::string>& blankSides, QString& error)
{
    out = SheetSides();
    const bool sorting = rulesNeedPages(sorter.rules());
    // Slot 0 is the front and slot 1 the back. A side that was not delivered leaves its slot
    // empty, and the sorter is still given both.
    DocumentPage pages[2];
    for (int i = 0; i < 2; ++i) {
        SheetSide s;
        s.front = i == 0;
        s.source = s.front ? sheet.front : sheet.back;
        if (!s.source)
            continue;
        if (needPages || sorting) {
            QString reason;
            if (!DocumentPage::fromPage(*s.source, pages[i], &reason)) {
                error = QString("the %1 page delivered by the scanner cannot be used: %2")
                            .arg(s.front ? "front" : "back", reason);
                return false;
            }
        }
        out.sides.push_back(std::move(s));
    }
    // Without rules each side takes back its own page, which is still empty when needPages was
    // false, and the sorter is not called.
    if (!sorting) {
        for (SheetSide& s : out.sides)
            s.page = std::move(pages[s.front ? 0 : 1]);
        return true;
    }
    SortedSheet sorted;
    if (!sorter.sort(std::move(pages[0]), std::move(pages[1]), sorted, &error))
        return false;
    out.separator = sorted.separator;
    out.barcode = sorted.barcode;
    if (out.separator) {
        out.sides.clear();
        return true;
    }
    for (SheetSide& s : out.sides) {
        const char* name = s.front ? "front" : "back";
        s.blank = sorted.blankSides.contains(name);
        // A side counts as left out until the kept list names it: if kept holds only the front,
        // the back keeps leftOut set and an empty page.
        s.leftOut = true;
        for (SortedSide& k : sorted.kept) {
            if (k.front == s.front) {
                s.page = std::move(k.page);
                s.turnedDegrees = k.turnedDegrees;
                s.leftOut = false;
            }
        }
        if (s.blank)
            blankSides.push_back(sheet.label + " " + name);
    }
    return true;
}

QString sheetSidesNote(const SheetSides& sheet, BlankPageRule rule)
{
    QStringList blank, parts;
    for (const SheetSide& s : sheet.sides) {
        if (s.blank)
            blank << (s.front ? "front" : "back");
        if (s.turnedDegrees != 0)
            parts << QString("%1 turned %2°").arg(s.front ? "front" : "back").arg(s.turnedDegrees);
    }
    // The blank part goes first even though turns were collected in the same loop, as in "front
    // blank, kept, back turned 180°".
    if (!blank.isEmpty())
        parts.prepend(
            QString("%1 blank, %2").arg(blank.join(" and "), rule == BlankPageRule::Mark ? "kept" : "left out"));
    return parts.join(", ");
}

QString separatorNote(const SheetSides& sheet)
{
    if (sheet.barcode.isNull() || sheet.barcode.isEmpty())
        return QString("separator sheet (blank), left out");
    // The code's text is printed: no control characters reach the terminal.
    QString shown = sheet.barcode;
    // Format characters include direction overrides, which could reorder the text around them.
    // Each is replaced one for one, so the length stays the same.
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = '?';
    return QString("separator sheet (barcode \"%1\"), left out").arg(shown);
}

// Prefers the decoded page, so a side turned by 90 degrees shows its new width and height. Ask
// before the page is moved into a document.
QString sideSize(const SheetSide& side)
{
    if (!side.page.isNull())
        return QString("%1x%2").arg(side.page.width()).arg(side.page.height());
    return QString("%1x%2").arg(side.source->width()).arg(side.source->height());
}
