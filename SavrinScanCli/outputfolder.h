#pragma once

// The output folder of savrin-scan. Every file is written under a temporary
// name in the folder itself and gets its final name only once it is complete
// and on disk, so an interrupted run never leaves a truncated image under a
// sheet's name. Final names are claimed without replacing anything: when a
// name exists (an earlier scan, or another run writing into the same folder
// at the same time), the sheet takes the next free number.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class OutputFolder
{
public:
    // Writes one file's content to `path` (a new, empty file); false with a
    // message in `error` when it fails.
    using Writer = std::function<bool(const QString& path, QString& error)>;

    struct SideFile {
        QString suffix; // "_F.bmp", "_B.png", ...
        Writer write;
    };

    explicit OutputFolder(const QString& path);
    ~OutputFolder();

    // Creates the folder when missing, checks that a file can be created in
    // it, and removes temporary files left by runs that no longer exist.
    bool prepare(QString& error);
    QString absolutePath() const;
    int staleFilesRemoved() const { return _staleRemoved; }
    // The number the next sheet tries first: one past the highest sheet file
    // in the folder (of any format), so new scans sort after earlier ones.
    int firstFreeNumber() const;

    // Writes one sheet's sides under "图像N" + suffix, N being the first
    // number from `number` on whose names are all free. On success `number`
    // is the number taken and `names` the files written; on failure nothing
    // of the sheet is left in the folder.
    bool writeSheet(const std::vector<SideFile>& sides, int& number, QStringList& names, QString& error);

    // A single document (the whole scan in one file): written under a
    // temporary name in the target's folder, then given `path`, which must
    // not exist.
    static bool writeDocument(const QString& path, const Writer& write, QString& error);

    // A file name in `folder` for a temporary file of this process; removed
    // by the next run once this process is gone.
    static QString temporaryName(const QString& folder);
    // Removes temporary files in `folder` of processes that no longer run;
    // returns how many.
    static int removeStaleTemporaries(const QString& folder);
    // Removes every temporary file this process has made and not finished
    // (called when the program is interrupted).
    static void removeOwnTemporaries();

private:
    QString _path;
    int _staleRemoved = 0;
};

QString sheetBaseName(int number);
