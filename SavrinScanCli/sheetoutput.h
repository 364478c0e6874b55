#pragma once

// Where the sheets of a run go: one file per side in a folder (BMP as the
// library built it, or PNG, JPEG, TIFF, PDF), or one multi-page PDF or TIFF
// for the whole run. Sides that count as blank can be left out.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "documentwriter.h"
#include "outputfolder.h"

struct ScanOptions;

// One sheet as the library delivered it: BMP file images (null when the side
// was not asked for). The buffers stay the caller's.
struct DeliveredSheet {
    QString label; // "sheet 3" ("scan 2 sheet 3" when a run has several scans)
    const unsigned char* front = nullptr;
    int frontLen = 0;
    const unsigned char* back = nullptr;
    int backLen = 0;
};

struct SideOutcome {
    bool front = true;
    QString size;      // "1654x2338"
    bool blank = false; // left out
};

class SheetOutput
{
public:
    virtual ~SheetOutput() = default;

    // Checks and claims what is needed before the first sheet is fed: the
    // folder or the document's temporary file, the recognition languages.
    virtual bool prepare(QString& error) = 0;
    // Keeps a sheet. On success `line` describes what was kept ("图像3_F.png
    // (1654x2338), back blank, left out"). False with a message on the first
    // failure; nothing of that sheet is kept then.
    virtual bool addSheet(const DeliveredSheet& sheet, QString& line, QString& error) = 0;
    // An error found in the background since the last call (documents write
    // while the scan goes on); empty while all is well.
    virtual QString backgroundError() const { return QString(); }
    // Completes the output (documents: waits for the pages in hand and gives
    // the file its name). `abandon` is polled while waiting; when it turns
    // true the document is given up.
    virtual bool finish(QString& error, const std::function<bool()>& abandon) = 0;
    // Gives up: nothing half-written stays behind.
    virtual void cancel() = 0;

    virtual int pagesKept() const = 0;
    virtual long long bytesOnDisk() const = 0;
    // Where the pages went, for the user: the folder, or the document.
    virtual QString where() const = 0;
    // Lines for the user about what was found while preparing.
    virtual QStringList notes() const { return QStringList(); }
    // Sheet names kept ("图像3"), or page ranges of the document.
    virtual QString keptSummary() const = 0;
    QStringList blankSides() const { return _blankSides; }

    // One document for the whole run: a failure loses every sheet of it.
    virtual bool isDocument() const { return false; }

    static std::unique_ptr<SheetOutput> create(const ScanOptions& opts);

protected:
    QStringList _blankSides; // "sheet 2 back"
};
