// Sheets sorted by the run's rules before they are written. The outputs
// behind get the kept sides as scanner pages: the scanner's own, or one made
// of a turned page's pixels (so a BMP of it is the one the library builds).
// A split run opens each document when its first page arrives (a run of
// separators makes no empty file), completes it at the next separator, and
// gives it a free name: an existing file, or one this run already wrote,
// gives the name "-2", "-3", ... before its ending.
#include "rulesoutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <deque>
#include <vector>

#include "documentwriter.h"
#include "outputfolder.h"
#include "page.h"
#include "pagepool.h"
#include "scanoptions.h"
#include "sheetoutput.h"
#include "sheetsorter.h"
#include "sheetsorters.h"

using namespace savrin;

namespace {

// Bytes of sheets waiting to be sorted or handed on: while they are
// reached, addSheet hands on the oldest first and the scanner keeps the
// next sheet. A sheet larger than this on its own still passes.
constexpr size_t sortBytes = size_t(128) * 1024 * 1024;

size_t& sortBound()
{
    static size_t bound = sortBytes;
    return bound;
}

std::function<void(int)>& sortHook()
{
    static std::function<void(int)> hook;
    return hook;
}

std::string local(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

SheetRules sheetRules(const ScanOptions& opts)
{
    SheetRules rules;
    rules.blankPages = opts.blankPages == ScanOptions::BlankPages::Skip ? BlankPageRule::Skip
                       : opts.markBlankPages                            ? BlankPageRule::Mark
                                                                        : BlankPageRule::Keep;
    rules.rotateAutomatically = opts.rotateAuto;
    rules.split = opts.split == ScanOptions::Split::Blank     ? SplitRule::BlankSheet
                  : opts.split == ScanOptions::Split::Barcode ? SplitRule::Barcode
                                                              : SplitRule::None;
    return rules;
}

bool hasRules(const ScanOptions& opts)
{
    return opts.blankPages != ScanOptions::BlankPages::Keep || opts.markBlankPages || opts.rotateAuto ||
           opts.split != ScanOptions::Split::None ||
           documentFileNameHasFields(QFile::decodeName(opts.outputFile.c_str()));
}

// What a scanner page is besides its pixels, for the page made again of
// its sorted copy.
struct PageShape {
    core::PixelFormat format = core::PixelFormat::Grey8;
    int dpi = 0;
    core::Side side = core::Side::Front;
    int sheet = 0;
};

PageShape shapeOf(const core::Page& page)
{
    return {page.format(), page.dpi(), page.side(), page.sheet()};
}

// A scanner page of `like`'s format holding the pixels of `page`; null when
// no memory could be had.
core::PagePtr scannerPage(const DocumentPage& page, const PageShape& like, core::PagePool& pool)
{
    const core::PixelFormat format = like.format;
    const int w = page.width(), h = page.height();
    const size_t stride = core::Page::rowBytesOf(format, w);
    std::vector<std::unique_ptr<core::PoolBlock>> blocks = pool.acquire({stride * h});
    if (blocks.empty() || !blocks[0])
        return nullptr;
    uchar* data = blocks[0]->data();
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = page.row(y);
        uchar* d = data + stride * y;
        switch (format) {
        case core::PixelFormat::Bw1:
            std::fill(d, d + stride, uchar(0));
            for (int x = 0; x < w; ++x)
                if (s[x] >= 128)
                    d[x / 8] |= uchar(0x80 >> (x % 8));
            break;
        case core::PixelFormat::Grey8:
            std::copy(s, s + w, d);
            std::fill(d + w, d + stride, uchar(0));
            break;
        case core::PixelFormat::Bgr24:
            for (int x = 0; x < w; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            std::fill(d, data + stride * (y + 1), uchar(0));
            break;
        }
    }
    return std::make_unique<core::Page>(std::move(blocks[0]), w, h, static_cast<ptrdiff_t>(stride), format, like.dpi,
                                        like.side, like.sheet);
}

// What the rules did to a sheet, for its line: "back blank, left out",
// "back turned 180°".
QString rulesNote(const SortedSheet& sorted, BlankPageRule rule)
{
    QStringList parts;
    if (!sorted.blankSides.isEmpty())
        parts << QString("%1 blank, %2")
                     .arg(sorted.blankSides.join(" and "), rule == BlankPageRule::Mark ? "kept" : "left out");
    for (const SortedSide& s : sorted.kept)
        if (s.turnedDegrees != 0)
            parts << QString("%1 turned %2°").arg(s.front ? "front" : "back").arg(s.turnedDegrees);
    return parts.join(", ");
}

QString separatorNote(const QString& barcode, SplitRule rule)
{
    if (rule == SplitRule::BlankSheet)
        return "separator sheet (blank), left out";
    // The code's text is printed: no control characters reach the terminal.
    QString shown = barcode;
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = '?';
    return QString("separator sheet (barcode \"%1\"), left out").arg(shown);
}

class RulesOutput : public SheetOutput
{
public:
    RulesOutput(const ScanOptions& opts, OutputFactory make)
        : _opts(opts)
        , _make(std::move(make))
        , _pattern(QFile::decodeName(opts.outputFile.c_str()))
        , _rules(sheetRules(opts))
        , _pool(size_t(1) << 40) // made pages are given back sheet by sheet: no bound needed
    {
    }

    bool prepare(std::string& error) override
    {
        QString reason;
        _sorters.beforeSort = sortHook();
        _bound = sortBound();
        const int workers = SheetSorters::workersFor(!_opts.ocrLanguages.empty());
        if (sorting() && !_sorters.init(_rules, workers, &reason)) {
            error = local(reason);
            return false;
        }
        if (!splitting()) {
            beginDocument();
            return _outputs.back()->prepare(error);
        }
        // Each document is prepared when it begins; what they all need is
        // checked before the first sheet is fed.
        const QString languages = QString::fromStdString(_opts.ocrLanguages);
        if (!languages.isEmpty() && !checkRecognitionLanguages(languages, &reason)) {
            error = local(reason);
            return false;
        }
        const QString folder = QFileInfo(documentFileName(_pattern, 1, QString())).absolutePath();
        if (!canWriteIn(folder, reason)) {
            error = local(QString("cannot write documents in %1: %2").arg(folder, reason));
            return false;
        }
        OutputFolder::removeStaleTemporaries(folder);
        return true;
    }

    bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string& message) override
    {
        // Only a name with fields: the sheet goes on as it is.
        if (!sorting())
            return _outputs.back()->addSheet(sheet, line, message);
        takeIn(sheet);
        handOnSorted(false);
        // Full: the oldest sheets are waited for, and the scanner keeps the next.
        while (_sorters.bytesInHand() > _bound && handOnNext(true)) {
        }
        line.clear();
        return true;
    }

    bool takesSheetsAhead() const override { return sorting(); }

    std::vector<SheetOutcome> outcomes(bool all) override
    {
        handOnSorted(all);
        std::vector<SheetOutcome> out;
        out.swap(_outcomes);
        return out;
    }

    std::string backgroundError() const override { return _open ? _outputs.back()->backgroundError() : std::string(); }

    bool finish(std::string& error, const std::function<bool()>& abandon) override
    {
        handOnSorted(true); // the caller has taken every outcome already
        return !_open || completeDocument(error, abandon);
    }

    void cancel() override
    {
        if (_open) {
            _outputs.back()->cancel();
            _open = false;
            _unwritten = _outputs.back()->where() + " was not written";
        }
    }

    int pagesKept() const override
    {
        int n = 0;
        for (const auto& o : _outputs)
            n += o->pagesKept();
        return n;
    }
    long long bytesOnDisk() const override
    {
        long long n = 0;
        for (const auto& o : _outputs)
            n += o->bytesOnDisk();
        return n;
    }
    std::string where() const override
    {
        if (!splitting())
            return _outputs.empty() ? std::string() : _outputs.front()->where();
        return local(QFileInfo(documentFileName(_pattern, 1, QString())).absolutePath());
    }
    std::vector<std::string> notes() const override
    {
        return _outputs.empty() ? std::vector<std::string>() : _outputs.front()->notes();
    }
    std::string keptSummary() const override
    {
        if (!splitting())
            return _outputs.empty() ? std::string() : _outputs.front()->keptSummary();
        QStringList written;
        for (const auto& o : _outputs)
            if (!o->keptSummary().empty() && o->pagesKept() > 0)
                written << QString::fromLocal8Bit(o->keptSummary().c_str());
        QStringList parts;
        if (!written.isEmpty())
            parts << QString("%1 document(s): %2").arg(written.size()).arg(written.join(", "));
        else if (_unwritten.empty())
            parts << "no page, so no document was written";
        if (!_separators.isEmpty())
            parts << QString("separator sheets: %1").arg(_separators.join(", "));
        if (!_unwritten.empty())
            parts << QString::fromLocal8Bit(_unwritten.c_str());
        return local(parts.join("; "));
    }
    bool isDocument() const override { return !splitting() && !_outputs.empty() && _outputs.front()->isDocument(); }

private:
    // A sheet taken in, in the order of the scanner, until it is handed on.
    struct Waiting {
        int number = 0;
        std::string label;
        PageShape shapes[2];
        QString failure; // its pages could not be used: not sorted
    };

    bool splitting() const { return _opts.split != ScanOptions::Split::None; }
    bool sorting() const
    {
        return _rules.blankPages != BlankPageRule::Keep || _rules.rotateAutomatically || _rules.split != SplitRule::None;
    }

    // Copies the sheet's pages for the sorters; the scanner's go back at once.
    void takeIn(const DeliveredSheet& sheet)
    {
        Waiting w;
        w.number = sheet.number;
        w.label = sheet.label;
        DocumentPage pages[2];
        const core::Page* sources[2] = {sheet.front, sheet.back};
        for (int i = 0; i < 2 && w.failure.isEmpty(); ++i) {
            if (!sources[i])
                continue;
            w.shapes[i] = shapeOf(*sources[i]);
            QString reason;
            if (!DocumentPage::fromPage(*sources[i], pages[i], &reason))
                w.failure = QString("the %1 page delivered by the scanner cannot be used: %2")
                                .arg(i == 0 ? "front" : "back", reason);
        }
        if (sheet.release)
            for (const core::Page* source : sources)
                sheet.release(source);
        if (w.failure.isEmpty())
            _sorters.submit(std::move(pages[0]), std::move(pages[1]));
        _waiting.push_back(std::move(w));
    }

    void handOnSorted(bool all)
    {
        while (handOnNext(all)) {
        }
    }

    // Hands on the oldest sheet taken in, once sorted (waited for with
    // `wait`); false when there is none, or it is not sorted yet.
    bool handOnNext(bool wait)
    {
        if (_waiting.empty())
            return false;
        Waiting& w = _waiting.front();
        SheetSorters::Outcome sorted;
        if (w.failure.isEmpty() && !_sorters.takeNext(sorted, wait))
            return false;
        SheetOutcome o;
        o.number = w.number;
        std::string error;
        if (_failed) {
            o.kind = SheetOutcome::Kind::NotTried; // nothing is attempted after a failure
        } else if (!w.failure.isEmpty() || !sorted.ok) {
            error = local(w.failure.isEmpty() ? sorted.error : w.failure);
        } else if (sorted.sorted.separator) {
            if (!separator(w.label, sorted.sorted, o.line, error) && error.empty())
                error = "the document before it could not be completed";
        } else {
            for (const QString& side : sorted.sorted.blankSides)
                _blankSides.push_back(w.label + " " + side.toStdString());
            if (!handOn(w, sorted.sorted, o.line, error) && error.empty())
                error = "the sheet could not be written";
        }
        if (!error.empty()) {
            o.kind = SheetOutcome::Kind::Failed;
            o.error = error;
            _failed = true;
        }
        _outcomes.push_back(std::move(o));
        _waiting.pop_front();
        return true;
    }

    static bool canWriteIn(const QString& folder, QString& error)
    {
        if (!QDir().mkpath(folder)) {
            error = "the folder cannot be created";
            return false;
        }
        QFile probe(OutputFolder::temporaryName(folder));
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            error = probe.errorString();
            return false;
        }
        probe.remove();
        return true;
    }

    // The kept sides to the current output, as scanner pages made of their
    // sorted copies (turned or not).
    bool handOn(const Waiting& w, SortedSheet& sorted, std::string& line, std::string& message)
    {
        DeliveredSheet kept;
        kept.label = w.label;
        kept.number = w.number;
        core::PagePtr made[2];
        for (SortedSide& s : sorted.kept) {
            core::PagePtr& m = made[s.front ? 0 : 1];
            m = scannerPage(s.page, w.shapes[s.front ? 0 : 1], _pool);
            if (!m) {
                message = "not enough memory for the sorted page";
                return false;
            }
            s.page = DocumentPage(); // the output makes its own copy when it needs one
            (s.front ? kept.front : kept.back) = m.get();
        }
        kept.release = [&made](const core::Page* page) {
            for (core::PagePtr& m : made)
                if (page && m.get() == page)
                    m.reset();
        };
        const std::string note = local(rulesNote(sorted, _rules.blankPages));
        if (!kept.front && !kept.back) {
            line = note.empty() ? std::string("no side kept") : note;
            return true;
        }
        if (!_open) {
            beginDocument();
            if (!_outputs.back()->prepare(message))
                return false;
        }
        std::string written;
        if (!_outputs.back()->addSheet(kept, written, message))
            return false;
        line = note.empty() ? written : written + ", " + note;
        return true;
    }

    bool separator(const std::string& label, const SortedSheet& sorted, std::string& line, std::string& message)
    {
        _separators << QString::fromStdString(label);
        line = local(separatorNote(sorted.barcode, _rules.split));
        if (_open && !completeDocument(message, {}))
            return false;
        _barcode = sorted.barcode; // the next document is named after it
        return true;
    }

    // The name of the next document: free, when the run splits.
    std::string nextPath()
    {
        const QString wanted =
            QFileInfo(documentFileName(_pattern, static_cast<int>(_outputs.size()) + 1, _barcode)).absoluteFilePath();
        if (!splitting())
            return QFile::encodeName(wanted).toStdString();
        const QString suffix = QFileInfo(wanted).suffix().isEmpty() ? QString() : "." + QFileInfo(wanted).suffix();
        const QString stem = wanted.left(wanted.size() - suffix.size());
        QString path = wanted;
        for (int k = 2; QFileInfo(path).exists() || QFileInfo(path).isSymLink() || _used.contains(path); ++k)
            path = QString("%1-%2%3").arg(stem).arg(k).arg(suffix);
        _used.insert(path);
        // {barcode} may name a folder of its own.
        QDir().mkpath(QFileInfo(path).absolutePath());
        return QFile::encodeName(path).toStdString();
    }

    void beginDocument()
    {
        ScanOptions o = _opts;
        o.blankPages = ScanOptions::BlankPages::Keep; // sorted here already
        o.markBlankPages = false;
        o.rotateAuto = false;
        o.split = ScanOptions::Split::None;
        if (!o.outputFile.empty())
            o.outputFile = nextPath();
        _innerOptions.push_back(o); // outputs keep a reference to their options
        _outputs.push_back(_make(_innerOptions.back()));
        _open = true;
    }

    bool completeDocument(std::string& message, const std::function<bool()>& abandon)
    {
        _open = false;
        if (_outputs.back()->finish(message, abandon))
            return true;
        _unwritten = _outputs.back()->where() + " was not written";
        return false;
    }

    const ScanOptions& _opts;
    OutputFactory _make;
    QString _pattern;
    SheetRules _rules;
    core::PagePool _pool;
    std::deque<Waiting> _waiting;
    std::vector<SheetOutcome> _outcomes;
    bool _failed = false; // a sheet was not kept: none after it is attempted
    size_t _bound = sortBytes;
    std::deque<ScanOptions> _innerOptions;
    std::vector<std::unique_ptr<SheetOutput>> _outputs; // one per document; the last is the current one
    bool _open = false;
    QString _barcode; // of the separator that began the next document
    QSet<QString> _used;
    QStringList _separators;
    std::string _unwritten;
    SheetSorters _sorters; // last: its workers stop first
};

} // namespace

void setSheetSortingHookForTests(std::function<void(int)> hook)
{
    sortHook() = std::move(hook);
}

void setSheetSortingBoundForTests(size_t bytes)
{
    sortBound() = bytes ? bytes : sortBytes;
}

std::unique_ptr<SheetOutput> withSheetRules(const ScanOptions& opts, const OutputFactory& make)
{
    if (!hasRules(opts))
        return make(opts);
    return std::make_unique<RulesOutput>(opts, make);
}
