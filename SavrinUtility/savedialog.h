#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "documentwriter.h"
#include "sheetsorter.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

// What to save and how: the pages (the selection or all), the format and
// its options, and where.
struct SaveRequest {
    bool selectedOnly = false;
    savrin::DocumentFormat format = savrin::DocumentFormat::Pdf;
    int jpegQuality = 85;
    bool lossless = false;
    bool searchable = false;   // PDF: a text layer from recognition
    QString languages;         // recognition languages, joined by '+'
    bool leaveOutBlank = false;
    bool rotateAutomatically = false; // pages the operator did not turn are turned upright
    // PDF and TIFF: a new document at each separator sheet, which is left out.
    savrin::SplitRule split = savrin::SplitRule::None;
    QString folder;
    // Without folder; the format's ending is added when missing. With a
    // split, "{n}" is the document's number and "{barcode}" its separator's code.
    QString fileName;

    // The document's full path with the format's ending; with a split, the
    // pattern of the documents' paths.
    QString path() const;
    // The rules the pages are sorted by when they are saved.
    savrin::SheetRules sheetRules() const;
};

// The one save dialog for every format: the pages to save, blank pages left
// out or not, pages turned upright, a split into several documents, the
// format with its options (quality, lossless, searchable text and its
// languages), and the folder and file name.
class SaveDialog : public QDialog
{
    Q_OBJECT

public:
    // selectedPages and allPages say how many pages each choice holds;
    // installedLanguages are the recognition languages to offer;
    // orientationInstalled tells whether pages can be turned upright.
    SaveDialog(const SaveRequest& start, int selectedPages, int allPages, const QStringList& installedLanguages,
               bool orientationInstalled, QWidget* parent = nullptr);

    SaveRequest request() const;

signals:
    // The "leave out blank pages" box changed (the strip shows it at once).
    void leaveOutBlankChanged(bool leaveOut);

private:
    void formatChanged();
    void chooseFolder();
    void confirm();

    QRadioButton* _selected;
    QRadioButton* _all;
    QComboBox* _format;
    QSpinBox* _quality;
    QLabel* _qualityLabel;
    QCheckBox* _lossless;
    QCheckBox* _searchable;
    QList<QCheckBox*> _languages;
    QLabel* _languagesLabel;
    QCheckBox* _leaveOutBlank;
    QCheckBox* _rotate;
    QComboBox* _split;
    QLabel* _splitLabel;
    QLineEdit* _folder;
    QLineEdit* _fileName;
    QLabel* _note;
};
