#pragma once

// Where the sheets of a run go: one file per side in a folder (BMP as the
// scanner library has always built it, or PNG, JPEG, TIFF, PDF), or one
// multi-page PDF or TIFF for the whole run. Sides that count as blank can be
// left out. Messages and names are in the terminal's encoding.

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ScanOptions;

namespace savrin {
namespace core {
class Page;
}
} // namespace savrin

// One sheet as the scanner core delivered it: its pages (null when the side
// was not asked for). The pages stay the caller's; they are only read.
struct DeliveredSheet {
    std::string label; // "sheet 3" ("scan 2 sheet 3" when a run has several scans)
    int number = 0;    // 3: its place in its scan
    const savrin::core::Page* front = nullptr;
    const savrin::core::Page* back = nullptr;
    // When set, an output may give a page back to its owner as soon as it
    // has what it needs of it (and uses it no more): the page's memory then
    // serves the next sheet instead of waiting for the end of addSheet.
    std::function<void(const savrin::core::Page*)> release;
};

// What became of a sheet an output took in and wrote later.
struct SheetOutcome {
    enum class Kind {
        Kept,       // `line` says what was kept
        Failed,     // `error` says why; nothing of it is kept, nor of the sheets after it
        NotTried,   // a sheet after a failed one: not written
    };
    int number = 0; // the sheet's DeliveredSheet::number
    Kind kind = Kind::Kept;
    std::string line, error;
};

class SheetOutput
{
public:
    virtual ~SheetOutput() = default;

    // Checks and claims what is needed before the first sheet is fed: the
    // folder or the document's temporary file, the recognition languages.
    virtual bool prepare(std::string& error) = 0;
    // Keeps a sheet. On success `line` describes what was kept ("图像3_F.png
    // (1654x2338), back blank, left out"). False with a message on the first
    // failure; nothing of that sheet is kept then. The pages are no longer
    // needed once it returns.
    virtual bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string& error) = 0;
    // True when addSheet only takes the sheet in (with an empty line): what
    // became of it comes later from outcomes(), in the order of the sheets.
    virtual bool takesSheetsAhead() const { return false; }
    // The outcomes of sheets taken in before, in their order: those ready,
    // or with `all` every one still due (waited for).
    virtual std::vector<SheetOutcome> outcomes(bool all)
    {
        (void)all;
        return {};
    }
    // An error found in the background since the last call (documents write
    // while the scan goes on); empty while all is well.
    virtual std::string backgroundError() const { return std::string(); }
    // Completes the output (documents: waits for the pages in hand and gives
    // the file its name). `abandon` is polled while waiting; when it turns
    // true the document is given up.
    virtual bool finish(std::string& error, const std::function<bool()>& abandon) = 0;
    // Gives up: nothing half-written stays behind.
    virtual void cancel() = 0;

    virtual int pagesKept() const = 0;
    virtual long long bytesOnDisk() const = 0;
    // Where the pages went, for the user: the folder, or the document.
    virtual std::string where() const = 0;
    // Lines for the user about what was found while preparing.
    virtual std::vector<std::string> notes() const { return {}; }
    // Sheet names kept ("图像3"), or page ranges of the document.
    virtual std::string keptSummary() const = 0;
    const std::vector<std::string>& blankSides() const { return _blankSides; }

    // One document for the whole run: a failure loses every sheet of it.
    virtual bool isDocument() const { return false; }

    static std::unique_ptr<SheetOutput> create(const ScanOptions& opts);

    // Removes the temporary files this process made and did not finish.
    static void removeOwnTemporaries();

protected:
    std::vector<std::string> _blankSides; // "sheet 2 back"
};
