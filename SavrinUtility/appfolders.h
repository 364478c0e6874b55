#pragma once

#include <QString>

// Where the program keeps its own files. The settings file "utility.cfg",
// the scratch folder "images" and the trace log "trace.txt" share one data
// folder: the program's own folder when the user may write it, otherwise (an
// installed program in a system folder) the user's data folder, named after
// the executable. Usable before the application object exists, so that the
// trace log of its construction lands in the same place.
class AppFolders
{
public:
    // The data folder, created when it is the user's and missing.
    static QString dataFolder();
    static QString settingsFile();
    static QString scratchFolder();
    static QString traceFile();

    // The running executable's folder and file name.
    static QString programFolder();
    static QString executableName();

    // The data folder that belongs to a program in programFolder under the
    // name executableName (not created).
    static QString dataFolderFor(const QString& programFolder, const QString& executableName);
};
