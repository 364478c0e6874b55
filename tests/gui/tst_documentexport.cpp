// Saving arranged pages as documents: every format, pages turned before
// they are encoded, the scanned BMP kept byte for byte when it is not
// turned, the text layer only when asked for, and nothing left behind by a
// failure; and the save dialog's sheet rules through the export: pages
// turned upright, blank sides left out, documents split at separators.

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "documentexport.h"
#include "guitesthelpers.h"
#include "savedialog.h"

namespace {

using savrin::DocumentFormat;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A colour page 120 x 200 at 100 dpi: red above, blue below, so a turn shows.
QString writeColourPage(const QString& path)
{
    QImage img(120, 200, QImage::Format_RGB32);
    img.fill(qRgb(200, 0, 0));
    for (int y = 100; y < 200; ++y)
        for (int x = 0; x < 120; ++x)
            img.setPixel(x, y, qRgb(0, 0, 200));
    img.save(path, "BMP");
    return path;
}

// A grey page with a palette, as the library writes grey scans.
QString writeGreyPage(const QString& path)
{
    QImage img(100, 150, QImage::Format_Indexed8);
    QVector<QRgb> grey;
    for (int i = 0; i < 256; ++i)
        grey << qRgb(i, i, i);
    img.setColorTable(grey);
    img.fill(230);
    img.save(path, "BMP");
    return path;
}

// A page of printed words for recognition.
QString writeTextPage(const QString& path)
{
    QImage img(1400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(64);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(40, 0, 1360, 300), Qt::AlignVCenter, QStringLiteral("INVOICE NUMBER 4711"));
    p.end();
    img.save(path, "BMP");
    return path;
}

// Sheets for the sheet rules: A5 at 200 dpi, grey, as the scanner delivers
// them. Text stands in the upper half only, so that an upright page has its
// ink above the middle.
const QSize kA5(1169, 1654);

QImage greyPaper()
{
    QImage img(kA5, QImage::Format_Grayscale8);
    img.fill(250);
    return img;
}

QImage textSheet(bool upsideDown)
{
    QImage img = greyPaper();
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    const char* lines[] = {"The report of the quarter shows steady growth", "in exports and services across the region.",
                           "Please return the signed contract before", "Friday morning, together with the invoice",
                           "for the second delivery of printed forms.", "Our office will confirm the receipt within",
                           "two working days and send the next order."};
    int y = 160;
    for (const char* line : lines) {
        p.drawText(90, y, QString::fromLatin1(line));
        y += 80;
    }
    p.end();
    return upsideDown ? img.mirrored(true, true) : img;
}

// A separator sheet with a QR code or a linear code, drawn with ZXing's writer.
QImage codeSheet(ZXing::BarcodeFormat format, const QString& text)
{
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(format)
                                      .setMargin(0)
                                      .setEncoding(ZXing::CharacterSet::UTF8)
                                      .encode(text.toStdString(), 0, 0);
    QImage img = greyPaper();
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 10, 10));
    const bool linear = bits.height() == 1;
    const int module = linear ? 4 : 12;
    for (int r = 0; r < bits.height(); ++r)
        for (int c = 0; c < bits.width(); ++c)
            if (bits.get(c, r))
                p.drawRect(300 + c * module, 400 + r * module, module, linear ? 200 : module);
    return img;
}

// The grey scan's BMP, with its palette as the library writes it.
void saveGreyBmp(const QImage& grey, const QString& path)
{
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table << qRgb(i, i, i);
    QImage indexed(grey.size(), QImage::Format_Indexed8);
    indexed.setColorTable(table);
    for (int y = 0; y < grey.height(); ++y)
        memcpy(indexed.scanLine(y), grey.constScanLine(y), size_t(grey.width()));
    indexed.save(path, "BMP");
}

// What a saved page shows: 'T' text upright, 'U' text upside down, 'B' blank.
char pageShows(const QImage& page)
{
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    long long above = 0, below = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (row[x] < 128)
                ++(y < grey.height() / 2 ? above : below);
    }
    const long long ink = above + below;
    if (ink * 2000 < static_cast<long long>(grey.width()) * grey.height())
        return 'B';
    return above > below ? 'T' : 'U';
}

// The pages of a saved file, one letter each (pageShows); PDF pages drawn
// small by the poppler tools.
QString fileShows(const QString& path)
{
    QList<QImage> pages;
    if (path.endsWith(".pdf")) {
        QTemporaryDir drawn;
        QProcess draw;
        draw.start("pdftoppm", {"-r", "30", "-gray", path, drawn.filePath("p")});
        if (!draw.waitForFinished(testtime::ms(60000)) || draw.exitCode() != 0)
            return QStringLiteral("(not drawn)");
        QDir dir(drawn.path());
        for (const QString& f : dir.entryList({"p*.pgm"}, QDir::Files, QDir::Name))
            pages << QImage(dir.filePath(f));
    } else {
        pages << QImage(path);
    }
    QString shows;
    for (const QImage& page : pages)
        shows += page.isNull() ? '?' : pageShows(page);
    return shows;
}

} // namespace

class DocumentExportTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _colour, _grey;
    QHash<QString, QString> _sheetFiles; // a fixture's file, by what it shows

    // A side from its name in the case tables: text, text180 (upside down),
    // hand180 (upright, turned 180° by the operator), blank, keptblank
    // (blank, kept by the operator), qr:TEXT, code:TEXT; "-" is no side.
    bool addSide(const QString& what, int sheet, bool back, QVector<DocumentExport::Page>& pages)
    {
        if (what == "-")
            return true;
        const QString kind = what.section(':', 0, 0);
        const QString look = kind == "hand180" ? QStringLiteral("text") : kind == "keptblank" ? QStringLiteral("blank") : what;
        if (!_sheetFiles.contains(look)) {
            QImage img;
            if (look == "text" || look == "text180")
                img = textSheet(look == "text180");
            else if (look == "blank")
                img = greyPaper();
            else if (kind == "qr")
                img = codeSheet(ZXing::BarcodeFormat::QRCode, what.section(':', 1));
            else if (kind == "code")
                img = codeSheet(ZXing::BarcodeFormat::Code128, what.section(':', 1));
            else
                return false;
            const QString file = _dir.filePath(QStringLiteral("sheet%1.bmp").arg(_sheetFiles.size()));
            saveGreyBmp(img, file);
            _sheetFiles.insert(look, file);
        }
        DocumentExport::Page page{_sheetFiles.value(look), 200, 1, kind == "hand180" ? 2 : 0};
        page.sheet = sheet;
        page.back = back;
        page.keepBlank = kind == "keptblank";
        pages << page;
        return true;
    }

    // The sheets of a case ("front,back" each; "~front,back" with the back
    // first in the strip) as the strip hands them over.
    QVector<DocumentExport::Page> sheetPages(const QStringList& sheets)
    {
        QVector<DocumentExport::Page> pages;
        for (int i = 0; i < sheets.size(); ++i) {
            const bool backFirst = sheets[i].startsWith('~');
            const QStringList sides = sheets[i].mid(backFirst ? 1 : 0).split(',');
            if (!addSide(sides.value(0), i + 1, false, pages) || !addSide(sides.value(1, "-"), i + 1, true, pages))
                qWarning("unknown side in %s", qPrintable(sheets[i]));
            if (backFirst && pages.size() >= 2)
                std::swap(pages[pages.size() - 1], pages[pages.size() - 2]);
        }
        return pages;
    }

    // The request the save dialog makes of the operator's choices.
    static SaveRequest throughDialog(DocumentFormat format, const QString& folder, const QString& name, bool leaveOut,
                                     bool rotate, savrin::SplitRule split)
    {
        SaveRequest start;
        start.folder = folder;
        start.fileName = name;
        SaveDialog dialog(start, 0, 10, {}, true);
        QComboBox* formats = dialog.findChild<QComboBox*>("comboBox_Format");
        formats->setCurrentIndex(formats->findData(int(format)));
        dialog.findChild<QCheckBox*>("checkBox_LeaveOutBlank")->setChecked(leaveOut);
        dialog.findChild<QCheckBox*>("checkBox_RotateAutomatically")->setChecked(rotate);
        QComboBox* splits = dialog.findChild<QComboBox*>("comboBox_Split");
        splits->setCurrentIndex(splits->findData(int(split)));
        return dialog.request();
    }

    // Runs an export to its end; its finished report.
    QList<QVariant> exportPages(const QString& path, DocumentFormat format, const QVector<DocumentExport::Page>& pages,
                                savrin::WriteOptions options = savrin::WriteOptions(),
                                const savrin::SheetRules& rules = savrin::SheetRules(),
                                DocumentExport::Summary* summary = nullptr, bool cancelAtOnce = false)
    {
        DocumentExport exporter;
        // Taken in on this thread, as the window does: the report is sent
        // from the export's own thread.
        QList<QVariant> report;
        QObject receiver;
        connect(
            &exporter, &DocumentExport::finished, &receiver,
            [&](bool ok, bool cancelled, const QString& error, const QStringList& files,
                const DocumentExport::Summary& sorted) {
                report = {ok, cancelled, error, files};
                if (summary)
                    *summary = sorted;
            },
            Qt::QueuedConnection);
        if (!exporter.start(path, format, options, pages, rules))
            return {};
        if (cancelAtOnce)
            exporter.cancel();
        guitest::waitFor([&] { return !report.isEmpty(); }, 60000);
        return report;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _colour = writeColourPage(_dir.filePath("c.bmp"));
        _grey = writeGreyPage(_dir.filePath("g.bmp"));
    }

    void everyFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("pdf") << int(DocumentFormat::Pdf) << "doc.pdf" << QStringList{"doc.pdf"} << QByteArray("%PDF");
        QTest::newRow("tiff") << int(DocumentFormat::Tiff) << "doc.tif" << QStringList{"doc.tif"} << QByteArray("II*");
        QTest::newRow("png") << int(DocumentFormat::Png) << "doc.png" << QStringList{"doc-1.png", "doc-2.png"}
                             << QByteArray("\x89PNG");
        QTest::newRow("jpeg") << int(DocumentFormat::Jpeg) << "doc.jpg" << QStringList{"doc-1.jpg", "doc-2.jpg"}
                              << QByteArray("\xff\xd8");
        QTest::newRow("bmp") << int(DocumentFormat::Bmp) << "doc.bmp" << QStringList{"doc-1.bmp", "doc-2.bmp"}
                             << QByteArray("BM");
    }

    // Two pages, the colour one turned a quarter: one document or one file
    // per page, each of its format; a single-page file shows the turn.
    void everyFormat()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QByteArray, magic);
        QTemporaryDir out;
        const QVector<DocumentExport::Page> pages{{_colour, 100, 2, 1}, {_grey, 100, 1, 0}};
        const QList<QVariant> report = exportPages(out.filePath(name), DocumentFormat(format), pages);
        QVERIFY(!report.isEmpty());
        QVERIFY2(report[0].toBool(), qPrintable(report[2].toString()));
        QStringList expected;
        for (const QString& f : files)
            expected << out.filePath(f);
        QCOMPARE(report[3].toStringList(), expected);
        for (const QString& f : expected)
            QVERIFY2(readAll(f).startsWith(magic), qPrintable(f));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), files.size()); // no leftovers
        if (files.size() == 2) {
            const QImage turned(expected[0]);
            QCOMPARE(turned.size(), QSize(200, 120));
            // Turned clockwise, the red top is now on the right.
            QVERIFY(qRed(turned.pixel(190, 60)) > 150 && qBlue(turned.pixel(190, 60)) < 60);
            QVERIFY(qBlue(turned.pixel(10, 60)) > 150 && qRed(turned.pixel(10, 60)) < 60);
        }
    }

    // A page saved as BMP unturned is the scanned file itself; turned, it
    // is a new BMP of the turned pixels.
    void bmpKeptAsScannedUnlessTurned()
    {
        QTemporaryDir out;
        const QList<QVariant> report = exportPages(out.filePath("a.bmp"), DocumentFormat::Bmp,
                                                   {{_grey, 100, 1, 0}, {_grey, 100, 1, 2}});
        QVERIFY(!report.isEmpty() && report[0].toBool());
        QCOMPARE(readAll(out.filePath("a-1.bmp")), readAll(_grey));
        QVERIFY(readAll(out.filePath("a-2.bmp")) != readAll(_grey));
        QCOMPARE(QImage(out.filePath("a-2.bmp")).size(), QSize(100, 150));
    }

    void textLayerOnlyWhenAsked()
    {
        QTemporaryDir out;
        QList<QVariant> report = exportPages(out.filePath("plain.pdf"), DocumentFormat::Pdf, {{_colour, 100, 2, 0}});
        QVERIFY(!report.isEmpty() && report[0].toBool());
        QVERIFY(!readAll(out.filePath("plain.pdf")).contains("/Font"));
        if (!savrin::installedRecognitionLanguages().contains("eng"))
            QSKIP("no English recognition data installed");
        savrin::WriteOptions withText;
        withText.ocrLanguages = "eng";
        const QString words = writeTextPage(out.filePath("words.bmp"));
        report = exportPages(out.filePath("text.pdf"), DocumentFormat::Pdf, {{words, 300, 2, 0}}, withText);
        QVERIFY(!report.isEmpty() && report[0].toBool());
        QVERIFY(readAll(out.filePath("text.pdf")).contains("/Font"));
    }

    // A page that cannot be read fails the export; the files already
    // written for it go, an existing file is neither replaced nor removed.
    void sheetRules_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("leaveOut");
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<int>("split");
        QTest::addColumn<QStringList>("sheets");
        QTest::addColumn<QStringList>("taken");  // files already in the folder
        QTest::addColumn<QStringList>("written"); // name=what its pages show
        QTest::addColumn<QList<int>>("summary");  // left out, turned, separators
        const int none = int(savrin::SplitRule::None);
        // Upside-down pages come out upright; the operator's own turn stays,
        // also beside a page the rule turns on the same sheet.
        QTest::newRow("upright") << int(DocumentFormat::Png) << "p" << false << true << none
                                 << QStringList{"text180,text", "hand180,text180"} << QStringList()
                                 << QStringList{"p-1.png=T", "p-2.png=T", "p-3.png=U", "p-4.png=T"}
                                 << QList<int>{0, 2, 0};
        // Blank sides go but those the operator kept; a blank sheet is no
        // separator without a split; a sheet's back before its front stays so.
        QTest::newRow("blank left out")
            << int(DocumentFormat::Pdf) << "b" << true << false << none
            << QStringList{"text,blank", "blank,text", "blank,keptblank", "~text,keptblank"} << QStringList()
            << QStringList{"b.pdf=TTBBT"} << QList<int>{3, 0, 0};
        // Separators left out; a run of them makes no empty document.
        QTest::newRow("blank separator")
            << int(DocumentFormat::Pdf) << "doc-{n}" << true << false << int(savrin::SplitRule::BlankSheet)
            << QStringList{"text,blank", "blank,blank", "text", "blank,blank", "blank", "text,text"} << QStringList()
            << QStringList{"doc-1.pdf=T", "doc-2.pdf=T", "doc-3.pdf=TT"} << QList<int>{1, 0, 3};
        // The separator goes whole, its blank back too; the code's text made
        // safe in the name; a name taken gets "-2".
        QTest::newRow("barcode separator")
            << int(DocumentFormat::Pdf) << "doc-{n}-{barcode}" << false << false << int(savrin::SplitRule::Barcode)
            << QStringList{"text", "qr:INV/2024:7,blank", "text,text", "code:BOX 7", "text"}
            << QStringList{"doc-3-BOX_7.pdf"}
            << QStringList{"doc-1-.pdf=T", "doc-2-INV_2024_7.pdf=TT", "doc-3-BOX_7-2.pdf=T"} << QList<int>{0, 0, 2};
    }

    // The operator's choices in the save dialog, through the export.
    void sheetRules()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(bool, leaveOut);
        QFETCH(bool, rotate);
        QFETCH(int, split);
        QFETCH(QStringList, sheets);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, written);
        QFETCH(QList<int>, summary);
        if (rotate && !savrin::orientationDataInstalled())
            QSKIP("no orientation data installed");
        QTemporaryDir out;
        for (const QString& f : taken) {
            QFile file(out.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("earlier") > 0);
        }
        const SaveRequest request =
            throughDialog(DocumentFormat(format), out.path(), name, leaveOut, rotate, savrin::SplitRule(split));
        DocumentExport::Summary sorted;
        const QList<QVariant> report = exportPages(request.path(), request.format, sheetPages(sheets),
                                                   savrin::WriteOptions(), request.sheetRules(), &sorted);
        QVERIFY(!report.isEmpty());
        QVERIFY2(report[0].toBool(), qPrintable(report[2].toString()));
        QStringList files, seen;
        for (const QString& w : written) {
            files << out.filePath(w.section('=', 0, 0));
            seen << w.section('=', 0, 0) + "=" + fileShows(files.last());
        }
        QCOMPARE(report[3].toStringList(), files);
        QCOMPARE(seen, written);
        QCOMPARE((QList<int>{sorted.blankLeftOut, sorted.turned, sorted.separators}), summary);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), written.size() + taken.size());
        for (const QString& f : taken)
            QCOMPARE(readAll(out.filePath(f)), QByteArray("earlier"));
    }

    // A split that fails in its second document, or is cancelled, leaves
    // none of its documents behind and says so.
    void splitFailsWhole()
    {
        QTemporaryDir out;
        const savrin::SheetRules rules = throughDialog(DocumentFormat::Pdf, out.path(), "d-{n}", false, false,
                                                       savrin::SplitRule::BlankSheet)
                                             .sheetRules();
        QVector<DocumentExport::Page> pages = sheetPages({"text", "blank,blank", "text"});
        pages.last().path = out.filePath("gone.bmp");
        QList<QVariant> report = exportPages(out.filePath("d-{n}.pdf"), DocumentFormat::Pdf, pages,
                                             savrin::WriteOptions(), rules);
        QVERIFY(!report.isEmpty());
        QVERIFY(!report[0].toBool() && !report[1].toBool());
        QVERIFY2(report[2].toString().contains("gone.bmp"), qPrintable(report[2].toString()));
        QCOMPARE(report[3].toStringList(), QStringList());
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

        QStringList many;
        for (int i = 0; i < 12; ++i)
            many << "text" << "blank,blank";
        report = exportPages(out.filePath("d-{n}.pdf"), DocumentFormat::Pdf, sheetPages(many), savrin::WriteOptions(),
                             rules, nullptr, true);
        QVERIFY(!report.isEmpty());
        QVERIFY(!report[0].toBool() && report[1].toBool());
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The choices are offered where they apply, and say why when they cannot be.
    void dialogOffersRulesWhereTheyApply()
    {
        SaveRequest start;
        start.rotateAutomatically = true;
        start.split = savrin::SplitRule::Barcode;
        start.format = DocumentFormat::Png;
        SaveDialog without(start, 0, 3, {}, false);
        QCheckBox* rotate = without.findChild<QCheckBox*>("checkBox_RotateAutomatically");
        QVERIFY(!rotate->isEnabled());
        QVERIFY(rotate->text().contains(QStringLiteral("未安装文字方向数据")));
        QVERIFY(!without.request().rotateAutomatically);
        // Files of one page each are not split.
        QComboBox* split = without.findChild<QComboBox*>("comboBox_Split");
        QVERIFY(!split->isEnabled());
        QCOMPARE(without.request().split, savrin::SplitRule::None);
        QComboBox* format = without.findChild<QComboBox*>("comboBox_Format");
        format->setCurrentIndex(format->findData(int(DocumentFormat::Tiff)));
        QVERIFY(split->isEnabled());
        QCOMPARE(without.request().split, savrin::SplitRule::Barcode);
        QVERIFY(without.findChild<QLabel*>("label_Note")->text().contains("{barcode}"));
        // Not split, the fields name the one document as the first.
        without.findChild<QLineEdit*>("lineEdit_FileName")->setText("d-{n}-{barcode}");
        QCOMPARE(QFileInfo(without.request().path()).fileName(), QString("d-{n}-{barcode}.tif"));
        split->setCurrentIndex(split->findData(int(savrin::SplitRule::None)));
        QCOMPARE(QFileInfo(without.request().path()).fileName(), QString("d-1-.tif"));

        SaveDialog with(start, 0, 3, {}, true);
        QVERIFY(with.findChild<QCheckBox*>("checkBox_RotateAutomatically")->isEnabled());
        QVERIFY(with.request().rotateAutomatically);
    }

    void failureLeavesNothingBehind()
    {
        QTemporaryDir out;
        QFile::copy(_grey, out.filePath("b-2.png"));
        QList<QVariant> report = exportPages(out.filePath("b.png"), DocumentFormat::Png,
                                             {{_grey, 100, 1, 0}, {_grey, 100, 1, 0}});
        QVERIFY(!report.isEmpty());
        QVERIFY(!report[0].toBool());
        QVERIFY(!QFile::exists(out.filePath("b-1.png")));
        QCOMPARE(readAll(out.filePath("b-2.png")), readAll(_grey));

        report = exportPages(out.filePath("m.pdf"), DocumentFormat::Pdf,
                             {{_grey, 100, 1, 0}, {out.filePath("missing.bmp"), 100, 1, 0}});
        QVERIFY(!report.isEmpty());
        QVERIFY(!report[0].toBool());
        QVERIFY(report[2].toString().contains("missing.bmp"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"b-2.png"});
    }
};

QTEST_MAIN(DocumentExportTest)
#include "tst_documentexport.moc"
