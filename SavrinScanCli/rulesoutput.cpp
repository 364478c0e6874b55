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

using namespace savrin;

namespace {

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

// A scanner page of `like`'s format holding the pixels of `page`; null when
// no memory could be had.
core::PagePtr scannerPage(const DocumentPage& page, const core::Page& like, core::PagePool& pool)
{
    const core::PixelFormat format = like.format();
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
            break;
        case core::PixelFormat::Bgr24:
            for (int x = 0; x < w; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            break;
        }
    }
    return std::make_unique<core::Page>(std::move(blocks[0]), w, h, static_cast<ptrdiff_t>(stride), format, like.dpi(),
                                        like.side(), like.sheet());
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
        , _pool(size_t(1) << 40) // made pages are given back sheet by sheet: no bound needed
    {
    }

    bool prepare(std::string& error) override
    {
        QString reason;
        if (!_sorter.init(sheetRules(_opts), &reason)) {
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
        const SheetRules& rules = _sorter.rules();
        if (rules.blankPages == BlankPageRule::Keep && !rules.rotateAutomatically && rules.split == SplitRule::None)
            return _outputs.back()->addSheet(sheet, line, message);
        DocumentPage pages[2];
        const core::Page* sources[2] = {sheet.front, sheet.back};
        for (int i = 0; i < 2; ++i) {
            QString reason;
            if (sources[i] && !DocumentPage::fromPage(*sources[i], pages[i], &reason)) {
                message = local(QString("the %1 page delivered by the scanner cannot be used: %2")
                                    .arg(i == 0 ? "front" : "back", reason));
                return false;
            }
        }
        SortedSheet sorted;
        QString reason;
        if (!_sorter.sort(std::move(pages[0]), std::move(pages[1]), sorted, &reason)) {
            message = local(reason);
            return false;
        }
        if (sorted.separator)
            return separator(sheet, sorted, line, message);
        for (const QString& side : sorted.blankSides)
            _blankSides.push_back(sheet.label + " " + side.toStdString());
        return handOn(sheet, sorted, line, message);
    }

    std::string backgroundError() const override { return _open ? _outputs.back()->backgroundError() : std::string(); }

    bool finish(std::string& error, const std::function<bool()>& abandon) override
    {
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
    bool splitting() const { return _opts.split != ScanOptions::Split::None; }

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

    // The kept sides to the current output, turned ones as pages of their own.
    bool handOn(const DeliveredSheet& sheet, SortedSheet& sorted, std::string& line, std::string& message)
    {
        DeliveredSheet kept;
        kept.label = sheet.label;
        core::PagePtr made[2];
        for (SortedSide& s : sorted.kept) {
            const core::Page* source = s.front ? sheet.front : sheet.back;
            const core::Page* page = source;
            if (s.turnedDegrees != 0) {
                core::PagePtr& m = made[s.front ? 0 : 1];
                m = scannerPage(s.page, *source, _pool);
                if (!m) {
                    message = "not enough memory for the turned page";
                    return false;
                }
                page = m.get();
            }
            s.page = DocumentPage(); // the output makes its own copy when it needs one
            (s.front ? kept.front : kept.back) = page;
        }
        // A side handed on as the scanner gave it goes back to the scanner
        // once written, as without rules; a turned one is ours to drop.
        kept.release = [&sheet, &made](const core::Page* page) {
            if (page && (page == sheet.front || page == sheet.back)) {
                if (sheet.release)
                    sheet.release(page);
                return;
            }
            for (core::PagePtr& m : made)
                if (page && m.get() == page)
                    m.reset();
        };
        const std::string note = local(rulesNote(sorted, _sorter.rules().blankPages));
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

    bool separator(const DeliveredSheet& sheet, const SortedSheet& sorted, std::string& line, std::string& message)
    {
        _separators << QString::fromStdString(sheet.label);
        line = local(separatorNote(sorted.barcode, _sorter.rules().split));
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
    SheetSorter _sorter;
    core::PagePool _pool;
    std::deque<ScanOptions> _innerOptions;
    std::vector<std::unique_ptr<SheetOutput>> _outputs; // one per document; the last is the current one
    bool _open = false;
    QString _barcode; // of the separator that began the next document
    QSet<QString> _used;
    QStringList _separators;
    std::string _unwritten;
};

} // namespace

std::unique_ptr<SheetOutput> withSheetRules(const ScanOptions& opts, const OutputFactory& make)
{
    if (!hasRules(opts))
        return make(opts);
    return std::make_unique<RulesOutput>(opts, make);
}
