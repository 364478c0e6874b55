#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <thread>

#include "documentwriter.h"

// Writes chosen pages, in the operator's order and turned as the operator
// turned them, into one document (PDF, multi-page TIFF) or one file per page
// (PNG, JPEG, BMP) on a thread of its own, so the window stays responsive and
// the operator can cancel. Every file appears under its name only when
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
    };

    explicit DocumentExport(QObject* parent = nullptr);
    // Cancels an export still running and waits for its thread.
    ~DocumentExport() override;

    // The file names the pages go to: `path` itself for a multi-page format
    // or a single page, otherwise name-1.ext, name-2.ext, ... beside it.
    static QStringList targetFiles(const QString& path, savrin::DocumentFormat format, int pages);

    // Starts the export; false when one is already running or there is no page.
    bool start(const QString& path, savrin::DocumentFormat format, const savrin::WriteOptions& options,
               const QVector<Page>& pages);
    void cancel();
    bool isRunning() const { return _running.load(); }
    int pagesTotal() const { return _total.load(); }
    int pagesDone() const { return _done.load(); }

signals:
    // ok: every file is complete under its name; files lists them.
    void finished(bool ok, bool cancelled, const QString& error, const QStringList& files);

private:
    void run(QString path, savrin::DocumentFormat format, savrin::WriteOptions options, QVector<Page> pages);
    bool readPage(const Page& page, savrin::DocumentPage& out, QByteArray* bmp, QString& error) const;
    bool writeDocument(const QString& path, savrin::DocumentFormat format, const savrin::WriteOptions& options,
                       const QVector<Page>& pages, QString& error, bool& cancelled);
    bool writeFiles(const QStringList& files, savrin::DocumentFormat format, const savrin::WriteOptions& options,
                    const QVector<Page>& pages, QString& error, bool& cancelled);

    std::thread _thread;
    std::atomic<bool> _running{false};
    std::atomic<bool> _cancel{false};
    std::atomic<int> _total{0};
    std::atomic<int> _done{0};
};
