// Saving arranged pages as documents: every format, pages turned before
// they are encoded, the scanned BMP kept byte for byte when it is not
// turned, the text layer only when asked for, and nothing left behind by a
// failure.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include "documentexport.h"
#include "guitesthelpers.h"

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

} // namespace

class DocumentExportTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _colour, _grey;

    // Runs an export to its end; its finished report.
    QList<QVariant> exportPages(const QString& path, DocumentFormat format, const QVector<DocumentExport::Page>& pages,
                                savrin::WriteOptions options = savrin::WriteOptions())
    {
        DocumentExport exporter;
        // Taken in on this thread, as the window does: the report is sent
        // from the export's own thread.
        QList<QVariant> report;
        QObject receiver;
        connect(
            &exporter, &DocumentExport::finished, &receiver,
            [&](bool ok, bool cancelled, const QString& error, const QStringList& files) {
                report = {ok, cancelled, error, files};
            },
            Qt::QueuedConnection);
        if (!exporter.start(path, format, options, pages))
            return {};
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
