#include "filedialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "appfolders.h"
#include "screenfit.h"

namespace {

QString foldersFile()
{
    return AppFolders::dataFolder() + "/folders.ini";
}

QString keyOf(const QString& purpose)
{
    return QStringLiteral("lastFolder/") + purpose;
}

// Runs the framework's own dialog (or the platform's, where it has one),
// sized to the screen; the first selected path, or empty when cancelled.
QString run(QFileDialog& dialog)
{
    fitToScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

namespace FileDialogs {

QString lastFolder(const QString& purpose)
{
    const QString folder = QSettings(foldersFile(), QSettings::IniFormat).value(keyOf(purpose)).toString();
    // A folder that has gone since (an unplugged stick) is not offered.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

void rememberFolder(const QString& purpose, const QString& folder)
{
    QSettings settings(foldersFile(), QSettings::IniFormat);
    settings.setValue(keyOf(purpose), QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    settings.sync();
}

QString existingFolder(QWidget* parent, const QString& caption, const QString& purpose)
{
    QFileDialog dialog(parent, caption, lastFolder(purpose));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const QString folder = run(dialog);
    if (!folder.isEmpty())
        rememberFolder(purpose, folder);
    return folder;
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& filter, const QString& purpose,
                     QFileDialog::Options options)
{
    QFileDialog dialog(parent, caption, lastFolder(purpose), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOptions(options);
    const QString path = run(dialog);
    if (!path.isEmpty())
        rememberFolder(purpose, QFileInfo(path).absolutePath());
    return path;
}

} // namespace FileDialogs
