#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "documentwriter.h"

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
    QString folder;
    QString fileName;          // without folder; the format's ending is added when missing

    // The document's full path with the format's ending.
    QString path() const;
};

// The one save dialog for every format: the pages to save, the format with
// its options (quality, lossless, searchable text and its languages), blank
// pages left out or not, and the folder and file name.
class SaveDialog : public QDialog
{
    Q_OBJECT

public:
    // selectedPages and allPages say how many pages each choice holds;
    // installedLanguages are the recognition languages to offer.
    SaveDialog(const SaveRequest& start, int selectedPages, int allPages, const QStringList& installedLanguages,
               QWidget* parent = nullptr);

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
    QLineEdit* _folder;
    QLineEdit* _fileName;
    QLabel* _note;
};
