/*
 * Turns scan profiles into JSON and back, and into the two things a scan needs: the scanner's
 * settings and a request to save the documents. Loading replaces the list in memory, checks values
 * against what the program can use and puts defaults in place of the rest; saving writes the whole
 * list through a temporary file. A profile's scan settings pass to and from the configuration by
 * fromConfig and toConfig, while its document settings leave through saveRequest, where the home
 * folder and the time of saving are filled in.
 */
#include "profiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "savrinconfig.h"

namespace {

// save() writes these names to the file and load() reads them back through documentFormatFromName,
// so a changed name would turn the format of stored profiles into the default, PDF. PDF leaves the
// switch to share the final return, which also serves a value outside the enumeration.
QString formatName(savrin::DocumentFormat f)
{
    switch (f) {
    case savrin::DocumentFormat::Bmp:
        return QStringLiteral("bmp");
    case savrin::DocumentFormat::Png:
        return QStringLiteral("png");
    case savrin::DocumentFormat::Jpeg:
        return QStringLiteral("jpeg");
    case savrin::DocumentFormat::Tiff:
        return QStringLiteral("tiff");
    case savrin::DocumentFormat::Pdf:
        break;
    }
    return QStringLiteral("pdf");
}

QString homeShort(const QString& folder)
{
    // The slash belongs to the comparison: with the home folder "/home/user", "/home/user/发票"
    // becomes "~/发票", but "/home/user2" is a different folder and stays whole.
    const QString home = QDir::homePath();
    if (!home.isEmpty() && (folder == home || folder.startsWith(home + "/")))
        return "~" + folder.mid(home.size());
    return QDir::toNativeSeparators(folder);
}

QString expandHome(const QString& folder)
{
    // Dropping one character removes the "~" and keeps the slash that follows. "~other/scans" is
    // not expanded, because only the operator's own home is known here.
    if (folder == "~" || folder.startsWith("~/"))
        return QDir::homePath() + folder.mid(1);
    return folder;
}

// The names of the split rules in the file.
const struct {
    // Writing and reading both search this table, so a new rule needs one entry here to survive a
    // save and a load.
    savrin::SplitRule rule;
    const char* name;
} kSplits[] = {
    {savrin::SplitRule::None, "none"},
    {savrin::SplitRule::BlankSheet, "blank"},
    {savrin::SplitRule::Barcode, "barcode"},
};

QString splitName(savrin::SplitRule rule)
{
    for (const auto& s : kSplits)
        if (s.rule == rule)
            return QLatin1String(s.name);
    return QStringLiteral("none");
}

// An unknown name (a newer program's) splits nothing.
savrin::SplitRule splitFromName(const QString& name)
{
    for (const auto& s : kSplits)
        if (name == QLatin1String(s.name))
            return s.rule;
    return savrin::SplitRule::None;
}

int pick(const QJsonObject& o, const char* key, int fallback, std::initializer_list<int> allowed)
{
    // A missing key or a value that is not a whole number gives the fallback, and so does a number
    // outside the allowed set: a dpi of 400 is read as 300, the default of a new Profile.
    const int v = o.value(QLatin1String(key)).toInt(fallback);
    for (int a : allowed)
        if (a == v)
            return v;
    return fallback;
}

} // namespace

QString Profile::summary() const
{
    const char* types[] = {"黑白", "灰度", "彩色"};
    // The bound keeps the index inside the three names even when the field holds something else: 5
    // reads as 彩色, -1 as 黑白.
    const QString type = QString::fromUtf8(types[qBound(0, imageType, 2)]);
    QString text = QStringLiteral("%1 dpi %2 %3").arg(dpi).arg(type).arg(formatName(format).toUpper());
    if (!folder.isEmpty())
        text += QStringLiteral(" 到 ") + homeShort(folder);
    return text;
}

QString Profile::fileNameAt(const QDateTime& when) const
{
    // A pattern of blanks alone counts as none. "发票_{日期}" on 19 December 2026 gives "发票_20261219";
    // "{n}" and "{barcode}" pass through untouched for the step that splits the documents.
    QString name = pattern.trimmed().isEmpty() ? QStringLiteral("扫描_{日期}_{时间}") : pattern.trimmed();
    name.replace(QStringLiteral("{日期}"), when.toString(QStringLiteral("yyyyMMdd")));
    name.replace(QStringLiteral("{时间}"), when.toString(QStringLiteral("HHmmss")));
    // A pattern names a file, never another folder.
    name.replace('/', '_');
    return name;
}

SaveRequest Profile::saveRequest(const QDateTime& when) const
{
    // selectedOnly keeps its default, so a profile saves all pages. The split rule is copied even
    // for one-page formats, since SaveRequest::sheetRules() drops it there.
    SaveRequest r;
    r.format = format;
    r.jpegQuality = jpegQuality;
    r.lossless = lossless;
    r.searchable = searchable && format == savrin::DocumentFormat::Pdf;
    r.languages = languages;
    r.leaveOutBlank = leaveOutBlank;
    r.rotateAutomatically = rotateAutomatically;
    r.split = split;
    // The "~" is resolved only now, so the stored profile keeps its short form.
    r.folder = expandHome(folder);
    r.fileName = fileNameAt(when);
    return r;
}

void Profile::fromConfig(const savrin::SavrinConfig& cfg)
{
    dpi = cfg.getDPI();
    imageType = cfg.getImageType();
    scanSide = cfg.getScanSide();
    lightColor = cfg.getLightColor();
    // All negative thresholds mean automatic and become -1, the one negative value that load()
    // produces as well.
    threshold = cfg.getWhiteBlackThreshold() < 0 ? -1 : cfg.getWhiteBlackThreshold();
    doubleCheck = cfg.isDoublePaperCheck();
}

void Profile::toConfig(savrin::SavrinConfig& cfg) const
{
    // The casts narrow the values without a check, so the fields must already be in range; load()
    // ensures this for profiles from the file.
    cfg.setDPI(ushort(dpi));
    cfg.setScanSide(uchar(scanSide));
    cfg.setImageType(uchar(imageType));
    cfg.setLightColor(uchar(lightColor));
    cfg.setWhiteBlackThreshold(threshold);
    cfg.setDoublePaperCheck(doubleCheck);
}

ProfileStore::ProfileStore(const QString& path)
    : _path(path)
{
}

bool ProfileStore::load(QString* error)
{
    // Cleared before anything can fail, so an error leaves an empty list and never the profiles of
    // an earlier load.
    profiles.clear();
    QFile file(_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    file.close();
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = parse.errorString();
        // Kept for the operator to look at; the next save starts afresh.
        QFile::remove(_path + ".bad");
        // The file has to be closed by now, as Windows does not rename an open one. QFile::rename
        // does not replace an existing file either, hence the removal of an older ".bad" first.
        QFile::rename(_path, _path + ".bad");
        return false;
    }
    // A missing or mistyped "profiles" value gives an empty array and still counts as success. An
    // entry that is no object has no name and is skipped; entries with equal names are both kept.
    for (const QJsonValue& v : doc.object().value(QStringLiteral("profiles")).toArray()) {
        const QJsonObject o = v.toObject();
        Profile p;
        p.name = o.value(QStringLiteral("name")).toString().trimmed();
        if (p.name.isEmpty())
            continue;
        p.dpi = pick(o, "dpi", p.dpi, {200, 300, 600});
        p.imageType = pick(o, "imageType", p.imageType, {0, 1, 2});
        p.scanSide = pick(o, "scanSide", p.scanSide, {0, 1, 2});
        p.lightColor = pick(o, "lightColor", p.lightColor, {1, 2, 4, 7});
        const int t = o.value(QStringLiteral("threshold")).toInt(-1);
        // Both 0 and 255 fall outside the fixed range and become automatic.
        p.threshold = t >= 1 && t <= 254 ? t : -1;
        p.doubleCheck = o.value(QStringLiteral("doubleCheck")).toBool(true);
        // Read only when the name was recognised; otherwise the profile keeps its default format.
        savrin::DocumentFormat f;
        if (savrin::documentFormatFromName(o.value(QStringLiteral("format")).toString(), f))
            p.format = f;
        p.jpegQuality = qBound(1, o.value(QStringLiteral("jpegQuality")).toInt(85), 100);
        p.lossless = o.value(QStringLiteral("lossless")).toBool(false);
        p.searchable = o.value(QStringLiteral("searchable")).toBool(false);
        p.languages = o.value(QStringLiteral("languages")).toString();
        p.leaveOutBlank = o.value(QStringLiteral("leaveOutBlank")).toBool(false);
        p.rotateAutomatically = o.value(QStringLiteral("rotateAutomatically")).toBool(false);
        p.split = splitFromName(o.value(QStringLiteral("split")).toString());
        p.folder = o.value(QStringLiteral("folder")).toString();
        p.pattern = o.value(QStringLiteral("pattern")).toString(p.pattern);
        profiles << p;
    }
    return true;
}

bool ProfileStore::save(QString* error) const
{
    QJsonArray list;
    for (const Profile& p : profiles) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), p.name);
        o.insert(QStringLiteral("dpi"), p.dpi);
        o.insert(QStringLiteral("imageType"), p.imageType);
        o.insert(QStringLiteral("scanSide"), p.scanSide);
        o.insert(QStringLiteral("lightColor"), p.lightColor);
        o.insert(QStringLiteral("threshold"), p.threshold);
        o.insert(QStringLiteral("doubleCheck"), p.doubleCheck);
        o.insert(QStringLiteral("format"), formatName(p.format));
        o.insert(QStringLiteral("jpegQuality"), p.jpegQuality);
        o.insert(QStringLiteral("lossless"), p.lossless);
        o.insert(QStringLiteral("searchable"), p.searchable);
        o.insert(QStringLiteral("languages"), p.languages);
        o.insert(QStringLiteral("leaveOutBlank"), p.leaveOutBlank);
        o.insert(QStringLiteral("rotateAutomatically"), p.rotateAutomatically);
        o.insert(QStringLiteral("split"), splitName(p.split));
        o.insert(QStringLiteral("folder"), p.folder);
        o.insert(QStringLiteral("pattern"), p.pattern);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("profiles"), list);
    // QSaveFile writes to a temporary file and replaces the old one in commit(). When opening,
    // writing or committing fails, the profiles stored before remain as they were.
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 ||
        !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
