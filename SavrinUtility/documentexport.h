#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <thread>

#include "documentwriter.h"
#include "sheetsorter.h"

// Writes chosen pages, in the operator's order and turned as the operator
// turned them, into one document (PDF, multi-page TIFF) or one file per page
// (PNG, JPEG, BMP) on a thread of its own, so the window stays responsive and
// the operator can cancel. With sheet rules the pages go sheet by sheet
// through the scanning programs' shared sorter first: blank sides left out,
// pages the operator did not turn turned upright, and a multi-page document
// split at separator sheets. Every file appears under its name only when
// complete; a cancelled or failed export leaves none of its files behind.
class DocumentExport : public QObject
{
    Q_OBJECT

public:
    struct Page {
        QString path;      // the side's BMP file in the scratch folder
        int dpi = 0;       // scan resolution
        int imageType = 1; // 0 black-and-white, 1 grey, 2 colour
        int turns = 0;     // quarter turns clockwise
        // Where the page comes from: the sides of one sheet that follow each
        // other are sorted as one sheet.
        int sheet = -1;
        bool back = false;
        bool keepBlank = false; // kept by the operator though it looks blank
    };

    // What the sheet rules did, for the operator's report.
    struct Summary {
        int blankLeftOut = 0; // sides left out as blank
        int turned = 0;       // pages turned upright
        int separators = 0;   // separator sheets left out
    };

    explicit DocumentExport(QObject* parent = nullptr);
    // Cancels an export still running and waits for its thread.
    ~DocumentExport() override;

    // The file names the pages go to: `path` itself for a multi-page format
    // or a single page, otherwise name-1.ext, name-2.ext, ... beside it.
    static QStringList targetFiles(const QString& path, savrin::DocumentFormat format, int pages);

    // Starts the export; false when one is already running or there is no page.
    // rules.blankPages Skip leaves out blank sides but those kept by the
    // operator (Mark is kept as Keep: a saved file has no place for the mark).
    // With a split (multi-page formats only) `path` is the pattern of the
    // documents' names ("{n}", "{barcode}"): each gets a free name, "-2",
    // "-3", ... before its ending when taken, and none is replaced.
    bool start(const QString& path, savrin::DocumentFormat format, const savrin::WriteOptions& options,
               const QVector<Page>& pages, const savrin::SheetRules& rules = savrin::SheetRules());
    void cancel();
    bool isRunning() const { return _running.load(); }
    int pagesTotal() const { return _total.load(); }
    int pagesDone() const { return _done.load(); }

signals:
    // ok: every file is complete under its name; files lists them.
    void finished(bool ok, bool cancelled, const QString& error, const QStringList& files,
                  const DocumentExport::Summary& summary);

private:
    // Pages handed to a multi-page document and not yet written: a few keep
    // its threads busy without holding a long run of decoded pages in memory.
    static constexpr int kPagesAhead = 4;

    class SheetFeed;
    class DocumentSeries;

    void run(QString path, savrin::DocumentFormat format, savrin::WriteOptions options, QVector<Page> pages,
             savrin::SheetRules rules);
    // Waits until at most `ahead` added pages are still unwritten (or the
    // document failed); false when cancelled meanwhile. `progress`: the
    // pages written are the export's progress.
    bool waitWritten(savrin::MultiPageDocument& doc, int ahead, bool progress);
    bool readPage(const Page& page, savrin::DocumentPage& out, QByteArray* bmp, QString& error) const;
    bool writeDocument(const QString& path, savrin::DocumentFormat format, const savrin::WriteOptions& options,
                       const QVector<Page>& pages, QString& error, bool& cancelled);
    bool writeFiles(const QStringList& files, savrin::DocumentFormat format, const savrin::WriteOptions& options,
                    const QVector<Page>& pages, QString& error, bool& cancelled);
    // The pages through the sheet rules (documentexport_sorted.cpp).
    bool writeSorted(const QString& path, savrin::DocumentFormat format, const savrin::WriteOptions& options,
                     const savrin::SheetRules& rules, const QVector<Page>& pages, QStringList& files,
                     Summary& summary, QString& error, bool& cancelled);
    bool writeSortedFiles(SheetFeed& feed, const QStringList& names, savrin::DocumentFormat format,
                          const savrin::WriteOptions& options, QStringList& files, QString& error, bool& cancelled);
    bool writeSortedDocuments(SheetFeed& feed, DocumentSeries& series, QStringList& files, QString& error,
                              bool& cancelled);

    std::thread _thread;
    std::atomic<bool> _running{false};
    std::atomic<bool> _cancel{false};
    std::atomic<int> _total{0};
    std::atomic<int> _done{0};
};

Q_DECLARE_METATYPE(DocumentExport::Summary)
