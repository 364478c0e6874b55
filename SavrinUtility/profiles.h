#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "savedialog.h"

namespace savrin {
class SavrinConfig;
}

// A named set of scan settings with the format, destination folder and file
// name pattern of its documents ("发票 — 300 dpi 黑白 PDF 到 ~/发票").
struct Profile {
    QString name;
    // Scan settings, with the codes of the settings file.
    int dpi = 300;
    int imageType = 1;     // 0 black-and-white, 1 grey, 2 colour
    int scanSide = 0;      // 0 both, 1 front, 2 back
    int lightColor = 7;
    int threshold = -1;    // -1 automatic, 1..254 fixed
    bool doubleCheck = true;
    // The documents.
    savrin::DocumentFormat format = savrin::DocumentFormat::Pdf;
    int jpegQuality = 85;
    bool lossless = false;
    bool searchable = false;
    QString languages;
    bool leaveOutBlank = false;
    bool rotateAutomatically = false;
    savrin::SplitRule split = savrin::SplitRule::None;
    QString folder;
    // {日期} is replaced by the date (20261219), {时间} by the time (153000);
    // a split document's {n} and {barcode} are kept for the saving.
    QString pattern = QStringLiteral("扫描_{日期}_{时间}");

    // "300 dpi 黑白 PDF 到 ~/发票"
    QString summary() const;
    // The file name for a document saved at `when`.
    QString fileNameAt(const QDateTime& when) const;
    SaveRequest saveRequest(const QDateTime& when) const;

    void fromConfig(const savrin::SavrinConfig& cfg);
    void toConfig(savrin::SavrinConfig& cfg) const;
};

// The profiles, kept in "profiles.json" beside the settings file: readable
// and editable text, written whole or not at all.
class ProfileStore
{
public:
    explicit ProfileStore(const QString& path);

    // A missing file gives no profiles; a damaged one is kept aside as
    // profiles.json.bad and gives none either. False only for a damaged file.
    bool load(QString* error = nullptr);
    bool save(QString* error = nullptr) const;

    QList<Profile> profiles;
    QString path() const { return _path; }

private:
    QString _path;
};
