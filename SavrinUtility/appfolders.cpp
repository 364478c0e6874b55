#include "appfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The executable's own path, read from the kernel: it needs no application
// object and does not depend on how the program was started.
QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace

QString AppFolders::programFolder()
{
    return QFileInfo(executablePath()).absolutePath();
}

QString AppFolders::executableName()
{
    return QFileInfo(executablePath()).fileName();
}

QString AppFolders::dataFolderFor(const QString& programFolder, const QString& executableName)
{
    if (QFileInfo(programFolder).isWritable())
        return programFolder;
    // The same folder as the framework's application data location of a
    // program without organisation name.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" + executableName;
}

QString AppFolders::dataFolder()
{
    const QString folder = dataFolderFor(programFolder(), executableName());
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder)) {
        // Scans are the operator's own: a folder made for them is private.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

QString AppFolders::settingsFile()
{
    return dataFolder() + "/utility.cfg";
}

QString AppFolders::scratchFolder()
{
    return dataFolder() + "/images";
}

QString AppFolders::traceFile()
{
    return dataFolder() + "/trace.txt";
}
