#pragma once

#include <QWidget>

#include "profiles.h"

class QCheckBox;
class QComboBox;
class QPushButton;

// The profiles in one click, beside the page tab: the chosen profile, a
// button that keeps the present settings as a new one and one that removes
// the chosen profile. It also owns the two
// switches for unattended batches (save each scan with the profile, start
// scanning when paper is loaded), which the window places where they fit.
class ProfileBar : public QWidget
{
    Q_OBJECT

public:
    ProfileBar(const QString& storePath, QWidget* parent = nullptr);

    // The chosen profile; null when none is.
    const Profile* current() const;
    bool autoSave() const;
    bool startOnPaper() const;
    QCheckBox* autoSaveBox() const { return _autoSave; }
    QCheckBox* startOnPaperBox() const { return _startOnPaper; }
    QComboBox* combo() const { return _combo; }
    ProfileStore& store() { return _store; }

    // Adds (or replaces, by name) a profile, stores the file and chooses it
    // without applying it again; false with the reason when the file could
    // not be written.
    bool addProfile(const Profile& profile, QString* error = nullptr);
    // Gives the button room for its whole text in the bar's present font.
    void keepTextsWhole();
    // Chooses a profile by name as the operator does in the list.
    void choose(const QString& name);
    // Removes the chosen profile from the list and the file, once the
    // operator agrees.
    void removeCurrent();
    // Reloads the list from the file.
    void reload();

signals:
    // The operator chose a profile: its settings are to be used from now on.
    void profileChosen(const Profile& profile);
    // "存为方案…" was pressed.
    void saveAsProfileRequested();

private:
    void fill(const QString& select);
    void chosen(int index);

    ProfileStore _store;
    QComboBox* _combo;
    QPushButton* _saveAs;
    QPushButton* _remove;
    QCheckBox* _autoSave;
    QCheckBox* _startOnPaper;
};
