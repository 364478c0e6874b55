// The pages of an export through the sheet rules, on the export's thread:
// the strip's pages taken as sheets, sorted one after another, and written
// as they come, into files or into a series of documents.
#include "documentexport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <memory>
#include <vector>

namespace {

QString nothingLeft()
{
    return QStringLiteral("没有可保存的页（空白页和分隔页已略去）。");
}

} // namespace

// The strip's pages as sheets: the two sides of a sheet that follow each
// other in the strip (front and back, in either order) are one sheet to the
// rules; a side the operator moved away from its sheet is a sheet of its own.
// A page the operator turned keeps the turn: the automatic turn applies only
// to pages left as scanned.
class DocumentExport::SheetFeed
{
public:
    struct Kept {
        const Page* from;
        savrin::DocumentPage page;
        int turnedDegrees; // the automatic turn
    };
    struct Sheet {
        bool separator = false;
        QString barcode;
        std::vector<Kept> kept; // in the strip's order
    };

    SheetFeed(const DocumentExport& owner, const QVector<Page>& pages, const savrin::SheetRules& rules,
              Summary& summary)
        : _owner(owner)
        , _pages(pages)
        , _rules(rules)
        , _summary(summary)
    {
    }

    bool init(QString* error)
    {
        // Blank sides are only named by the sorter: one the operator kept
        // stays in.
        savrin::SheetRules measured = _rules;
        measured.blankPages = leavingOut() ? savrin::BlankPageRule::Mark : savrin::BlankPageRule::Keep;
        savrin::SheetRules asScanned = measured;
        asScanned.rotateAutomatically = false;
        return _asScanned.init(asScanned, error) && (!measured.rotateAutomatically || _turning.init(measured, error));
    }

    bool atEnd() const { return _next >= _pages.size(); }
    int pagesTaken() const { return _next; }

    bool next(Sheet& out, QString& error)
    {
        out = Sheet();
        const int first = _next;
        const bool pair = first + 1 < _pages.size() && _pages[first].sheet >= 0 &&
                          _pages[first + 1].sheet == _pages[first].sheet &&
                          _pages[first + 1].back != _pages[first].back;
        _next += pair ? 2 : 1;

        savrin::DocumentPage sides[2]; // front, back
        const Page* from[2] = {nullptr, nullptr};
        for (int i = first; i < _next; ++i) {
            const int slot = _pages[i].back ? 1 : 0;
            from[slot] = &_pages[i];
            if (!_owner.readPage(_pages[i], sides[slot], nullptr, error))
                return false;
        }
        auto handTurned = [&](int slot) { return from[slot] && from[slot]->turns % 4 != 0; };
        auto asScanned = [&](int slot) { return from[slot] && from[slot]->turns % 4 == 0; };
        savrin::SheetSorter& sorter = _rules.rotateAutomatically && (asScanned(0) || asScanned(1)) ? _turning
                                                                                                     : _asScanned;
        savrin::SortedSheet sorted;
        if (!sorter.sort(std::move(sides[0]), std::move(sides[1]), sorted, &error))
            return false;
        if (sorted.separator) {
            out.separator = true;
            out.barcode = sorted.barcode;
            ++_summary.separators;
            return true;
        }
        for (savrin::SortedSide& side : sorted.kept) {
            const int slot = side.front ? 0 : 1;
            if (side.blank && leavingOut() && !from[slot]->keepBlank) {
                ++_summary.blankLeftOut;
                continue;
            }
            if (side.turnedDegrees != 0 && handTurned(slot)) {
                // Sorted with the other side of its sheet: the turn is undone.
                side.page = savrin::turnPage(side.page, 360 - side.turnedDegrees);
                side.turnedDegrees = 0;
            }
            if (side.turnedDegrees != 0)
                ++_summary.turned;
            out.kept.push_back(Kept{from[slot], std::move(side.page), side.turnedDegrees});
        }
        // The sorter gives the front first; the strip may hold the back first.
        if (pair && _pages[first].back && out.kept.size() == 2)
            std::swap(out.kept[0], out.kept[1]);
        return true;
    }

private:
    bool leavingOut() const { return _rules.blankPages == savrin::BlankPageRule::Skip; }

    const DocumentExport& _owner;
    const QVector<Page>& _pages;
    savrin::SheetRules _rules;
    Summary& _summary;
    savrin::SheetSorter _turning;
    savrin::SheetSorter _asScanned;
    int _next = 0;
};

// The documents of one export: one at its path, or with a split one for each
// run of sheets between separators, opened at its first page (a run of
// separators makes no empty file), under a free name from the pattern.
class DocumentExport::DocumentSeries
{
public:
    DocumentSeries(const QString& path, savrin::DocumentFormat format, const savrin::WriteOptions& options,
                   bool split)
        : _path(path)
        , _format(format)
        , _options(options)
        , _split(split)
    {
        // Names are found free: nothing is replaced.
        if (_split)
            _options.overwrite = false;
    }
    ~DocumentSeries() { cancel(); }

    savrin::MultiPageDocument* open() const { return _doc.get(); }
    const QStringList& written() const { return _written; }

    // The next document is named after this separator's code.
    void separator(const QString& barcode) { _barcode = barcode; }

    bool add(savrin::DocumentPage page, QString& error)
    {
        if (!_doc) {
            _doc.reset(new savrin::MultiPageDocument);
            _docPath = nextPath();
            if (!_doc->open(_docPath, _format, _options, &error)) {
                error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(_docPath), error);
                return false;
            }
        }
        if (_doc->addPage(std::move(page)))
            return true;
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(_docPath), _doc->errorString());
        return false;
    }

    // Completes the open document, if any.
    bool complete(QString& error)
    {
        if (!_doc)
            return true;
        QString reason;
        const bool ok = _doc->finish(&reason);
        _doc.reset();
        if (!ok) {
            error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(_docPath), reason);
            return false;
        }
        _written << _docPath;
        return true;
    }

    // Drops the open document; the completed ones go too.
    void undo()
    {
        cancel();
        for (const QString& f : _written)
            QFile::remove(f);
        _written.clear();
    }

private:
    void cancel()
    {
        if (_doc)
            _doc->cancel();
        _doc.reset();
    }

    QString nextPath()
    {
        if (!_split)
            return _path;
        const QFileInfo pattern(_path);
        const QString wanted = pattern.absoluteDir().filePath(
            savrin::documentFileName(pattern.fileName(), _written.size() + 1, _barcode));
        const QString suffix = QFileInfo(wanted).suffix().isEmpty() ? QString() : "." + QFileInfo(wanted).suffix();
        const QString stem = wanted.left(wanted.size() - suffix.size());
        QString path = wanted;
        for (int k = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink() || _used.contains(path); ++k)
            path = QStringLiteral("%1-%2%3").arg(stem).arg(k).arg(suffix);
        _used.insert(path);
        return path;
    }

    QString _path;
    savrin::DocumentFormat _format;
    savrin::WriteOptions _options;
    bool _split;
    std::unique_ptr<savrin::MultiPageDocument> _doc;
    QString _docPath;
    QString _barcode;
    QStringList _written;
    QSet<QString> _used;
};

bool DocumentExport::writeSorted(const QString& path, savrin::DocumentFormat format,
                                 const savrin::WriteOptions& options, const savrin::SheetRules& rules,
                                 const QVector<Page>& pages, QStringList& files, Summary& summary, QString& error,
                                 bool& cancelled)
{
    SheetFeed feed(*this, pages, rules, summary);
    if (!feed.init(&error))
        return false;
    if (!savrin::documentFormatIsMultiPage(format))
        return writeSortedFiles(feed, targetFiles(path, format, pages.size()), format, options, files, error,
                                cancelled);
    DocumentSeries series(path, format, options, rules.split != savrin::SplitRule::None);
    if (writeSortedDocuments(feed, series, files, error, cancelled))
        return true;
    series.undo();
    return false;
}

// One file per kept page, under the names the handed pages would have: a
// page left out leaves the last names unused.
bool DocumentExport::writeSortedFiles(SheetFeed& feed, const QStringList& names, savrin::DocumentFormat format,
                                      const savrin::WriteOptions& options, QStringList& files, QString& error,
                                      bool& cancelled)
{
    auto fail = [&files] {
        for (const QString& f : files)
            QFile::remove(f);
        return false;
    };
    while (!feed.atEnd()) {
        if (_cancel.load()) {
            cancelled = true;
            return fail();
        }
        SheetFeed::Sheet sheet;
        if (!feed.next(sheet, error))
            return fail();
        for (const SheetFeed::Kept& kept : sheet.kept) {
            const QString& name = names[files.size()];
            QByteArray bmp;
            bool ok = true;
            // A BMP neither turned by hand nor upright-turned is the scanned file.
            if (format == savrin::DocumentFormat::Bmp && kept.turnedDegrees == 0 && kept.from->turns % 4 == 0) {
                savrin::DocumentPage unused;
                ok = readPage(*kept.from, unused, &bmp, error) &&
                     savrin::writeBmpFile(name, reinterpret_cast<const uint8_t*>(bmp.constData()), bmp.size(),
                                          options, &error);
            } else {
                ok = savrin::writePageFile(name, format, kept.page, options, &error);
            }
            if (!ok)
                return fail();
            files << name;
        }
        _done = feed.pagesTaken();
    }
    if (files.isEmpty()) {
        error = nothingLeft();
        return false;
    }
    return true;
}

bool DocumentExport::writeSortedDocuments(SheetFeed& feed, DocumentSeries& series, QStringList& files,
                                          QString& error, bool& cancelled)
{
    while (!feed.atEnd()) {
        if (_cancel.load() || (series.open() && !waitWritten(*series.open(), kPagesAhead, false))) {
            cancelled = true;
            return false;
        }
        SheetFeed::Sheet sheet;
        if (!feed.next(sheet, error))
            return false;
        if (sheet.separator) {
            if (!series.complete(error))
                return false;
            series.separator(sheet.barcode);
        }
        for (SheetFeed::Kept& kept : sheet.kept)
            if (!series.add(std::move(kept.page), error))
                return false;
        _done = feed.pagesTaken();
    }
    if (series.open() && !waitWritten(*series.open(), 0, false)) {
        cancelled = true;
        return false;
    }
    if (!series.complete(error))
        return false;
    files = series.written();
    if (files.isEmpty()) {
        error = nothingLeft();
        return false;
    }
    return true;
}
