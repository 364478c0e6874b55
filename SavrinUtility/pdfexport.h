#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <thread>

// Writes the sides of chosen sheets, in order (front, back), into one PDF on
// a thread of its own, so the window stays responsive and the operator can
// cancel. The PDF is searchable when Chinese or English recognition data is
// installed. The file appears under its name only when complete; a cancelled
// or failed export leaves nothing behind, and an existing file is replaced
// only when the caller says so.
class PdfExport : public QObject
{
    Q_OBJECT

public:
    struct Sheet {
        QString frontPath; // a missing file is a side that was not scanned
        QString backPath;
        int dpi = 0;       // scan resolution of the sheet
        int imageType = 1; // 0 black-and-white, 1 grey, 2 colour
    };

    explicit PdfExport(QObject* parent = nullptr);
    // Cancels an export still running and waits for its thread.
    ~PdfExport() override;

    // Starts the export; false when one is already running.
    bool start(const QString& path, const QList<Sheet>& sheets, bool overwrite);
    void cancel();
    bool isRunning() const { return _running.load(); }

    int pagesTotal() const { return _total.load(); }
    int pagesDone() const { return _done.load(); }
    // The recognition languages used for the text layer ("chi_sim+eng"), empty when none is installed.
    static QString recognitionLanguages();

signals:
    // ok: the PDF is complete under its name. cancelled: stopped by cancel().
    void finished(bool ok, bool cancelled, const QString& error);

private:
    void run(QString path, QList<Sheet> sheets, bool overwrite);

    std::thread _thread;
    std::atomic<bool> _running{false};
    std::atomic<bool> _cancel{false};
    std::atomic<int> _total{0};
    std::atomic<int> _done{0};
};
