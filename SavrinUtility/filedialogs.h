#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

// The program's file and folder dialogs. Each purpose ("images", "pdf")
// opens in the folder last chosen for it, in this run or an earlier one (kept
// in "folders.ini" beside the settings file), or in the home folder the
// first time; each dialog fits the screen.
namespace FileDialogs {

// An existing folder, or an empty string when the operator cancels.
QString existingFolder(QWidget* parent, const QString& caption, const QString& purpose);

// A file name to save under, or an empty string when the operator cancels.
QString saveFileName(QWidget* parent, const QString& caption, const QString& filter, const QString& purpose,
                     QFileDialog::Options options = QFileDialog::Options());

// The folder the dialog for `purpose` opens in, and the choice that changes it.
QString lastFolder(const QString& purpose);
void rememberFolder(const QString& purpose, const QString& folder);

} // namespace FileDialogs
