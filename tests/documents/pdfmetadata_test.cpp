// What every PDF says about itself (information, XMP metadata, file
// identifier) and archival PDF/A-2b with its sRGB output intent, checked
// with qpdf, poppler's pdfinfo and Ghostscript.
#include "docfixtures.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include "documentwriter.h"

using namespace doctest;
using savrin::DocumentFormat;
using savrin::WriteOptions;

namespace {

// The name serves both as the file name in the temporary directory and as the test's suffix, so it
// has to be unique and made of letters, digits and underscores, the only characters GoogleTest
// accepts there.
struct PdfCase {
    const char* name;
    bool multiPage;
    bool pdfa;
    bool ocr;
    PageKind kind;
};

std::string caseName(const ::testing::TestParamInfo<PdfCase>& info)
{
    return info.param.name;
}

// Writes the chart through one of the library's two routes: a document opened, filled with the
// same page twice and finished, or a single page in one call. A failure is recorded but does not
// stop the caller, which still gets the path and goes on to its own checks.
QString write(const QTemporaryDir& dir, const PdfCase& c)
{
    const QString path = dir.filePath(QString(c.name) + ".pdf");
    WriteOptions opts;
    opts.pdfa = c.pdfa;
    if (c.ocr) {
        opts.ocrLanguages = "eng";
        opts.threads = 2;
    }
    const DocumentPage page = chartPage(c.kind, 200, 105, 148);
    QString error;
    bool ok;
    if (c.multiPage) {
        savrin::MultiPageDocument doc;
        ok = doc.open(path, DocumentFormat::Pdf, opts, &error) && doc.addPage(page) && doc.addPage(page) &&
             doc.finish(&error);
    } else {
        ok = savrin::writePageFile(path, DocumentFormat::Pdf, page, opts, &error);
    }
    EXPECT_TRUE(ok) << error.toStdString();
    return path;
}

// The object is given as qpdf takes it, a number or "trailer". The exit code is not looked at, so
// a failure shows only when the text lacks what the caller searches for.
QString qpdfShow(const QString& pdf, const QString& object)
{
    return QString::fromLatin1(runTool("qpdf", {"--show-object=" + object, pdf}).out);
}

// The trailer's file identifier, "<hex> <hex>".
QString fileIdentifier(const QString& pdf)
{
    // Two strings of 32 hex digits, 16 bytes each. The pattern depends on the spacing qpdf prints,
    // and without a match the result is a null string.
    const QRegularExpressionMatch m =
        QRegularExpression("/ID \\[ (<[0-9a-fA-F]{32}> <[0-9a-fA-F]{32}>) \\]").match(qpdfShow(pdf, "trailer"));
    return m.hasMatch() ? m.captured(1) : QString();
}

// The first value of an XMP element, e.g. "xmp:CreateDate".
QString xmpValue(const QString& xmp, const QString& element)
{
    // The text runs up to the next "<", so an element that holds other elements does not match and
    // gives a null string, just like a missing one.
    const QRegularExpressionMatch m = QRegularExpression("<" + element + ">([^<]*)</" + element + ">").match(xmp);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class PdfSaysWhatItIs : public ::testing::TestWithParam<PdfCase>
{
};

TEST_P(PdfSaysWhatItIs, InformationMetadataAndIdentifierReadBack)
{
    const PdfCase c = GetParam();
    QTemporaryDir dir;
    const QString pdf = write(dir, c);

    // qpdf exits with 0 only if it found neither errors nor warnings.
    const ToolResult check = runTool("qpdf", {"--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();

    const QString info = QString::fromLatin1(runTool("pdfinfo", {"-isodates", pdf}).out);
    EXPECT_TRUE(info.contains(QRegularExpression("Producer:\\s+Savrin scanner stack"))) << info.toStdString();
    // The capture ends at the seconds, which leaves the time zone out of the later comparison with
    // the XMP date.
    const QRegularExpressionMatch created =
        QRegularExpression("CreationDate:\\s+(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)").match(info);
    // Must stop here: without a match the capture is empty, and the XMP date would pass startsWith
    // whatever it was.
    ASSERT_TRUE(created.hasMatch()) << info.toStdString();
    EXPECT_TRUE(info.contains("Metadata Stream: yes")) << info.toStdString();

    const QString xmp = QString::fromUtf8(runTool("pdfinfo", {"-meta", pdf}).out);
    EXPECT_TRUE(xmp.startsWith("<?xpacket begin=")) << xmp.toStdString();
    // The metadata says what the information dictionary says.
    EXPECT_TRUE(xmpValue(xmp, "xmp:CreateDate").startsWith(created.captured(1))) << xmp.toStdString();
    EXPECT_EQ(xmpValue(xmp, "xmp:ModifyDate"), xmpValue(xmp, "xmp:CreateDate"));
    EXPECT_EQ(xmpValue(xmp, "pdf:Producer"), "Savrin scanner stack");
    EXPECT_TRUE(xmpValue(xmp, "xmpMM:DocumentID").startsWith("uuid:")) << xmp.toStdString();
    EXPECT_EQ(xmpValue(xmp, "pdfaid:part"), c.pdfa ? "2" : "");
    EXPECT_EQ(xmpValue(xmp, "pdfaid:conformance"), c.pdfa ? "B" : "");

    // Relies on the writer giving the catalog object number 1; the output intent test below does
    // too.
    const QString catalog = qpdfShow(pdf, "1");
    EXPECT_EQ(catalog.contains("/OutputIntents"), c.pdfa) << catalog.toStdString();
    EXPECT_FALSE(fileIdentifier(pdf).isEmpty()) << qpdfShow(pdf, "trailer").toStdString();

    // Ghostscript reads every page without a complaint.
    const ToolResult gs = runTool("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dPDFSTOPONERROR",
                                         "-dPDFSTOPONWARNING", "-sDEVICE=nullpage", pdf});
    // The two stop switches turn errors and warnings into a failing exit code, and the nullpage
    // device interprets the pages without producing output.
    EXPECT_EQ(gs.exitCode, 0) << gs.out.toStdString() << gs.err.toStdString();
    if (c.ocr) {
        // pdftotext ends each page with a form feed even when it has no text, hence the trimming.
        EXPECT_FALSE(runTool("pdftotext", {pdf, "-"}).out.trimmed().isEmpty()) << "the text layer is kept";
    }
}

// The four rows pair single and multiple pages with plain PDF and PDF/A, and cover all three page
// kinds used here; only the last adds text recognition.
INSTANTIATE_TEST_SUITE_P(Pdfs, PdfSaysWhatItIs,
                         ::testing::Values(PdfCase{"single_grey", false, false, false, PageKind::Grey},
                                           PdfCase{"document_bw", true, false, false, PageKind::BlackWhite},
                                           PdfCase{"pdfa_single_colour", false, true, false, PageKind::Colour},
                                           PdfCase{"pdfa_document_text", true, true, true, PageKind::Grey}),
                         caseName);

// Page and options are the same for the three files, so identifiers derived from these alone would
// coincide. Two equal ones would leave 2 entries after removing duplicates.
TEST(PdfIdentifier, EveryFileHasItsOwn)
{
    QTemporaryDir dir;
    const DocumentPage page = chartPage(PageKind::Grey, 100, 50, 50);
    QStringList ids;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        ASSERT_TRUE(savrin::writePageFile(dir.filePath(name), DocumentFormat::Pdf, page, WriteOptions()));
        ids << fileIdentifier(dir.filePath(name));
    }
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), 3) << ids.join(", ").toStdString();
}

TEST(PdfA, TheOutputIntentIsSrgb)
{
    // Colours converted from the embedded profile to a reference sRGB
    // profile come back as they were (to the rounding of 8 bits).
    QString reference;
    for (const char* candidate : {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/ghostscript/srgb.icc"})
        if (QFileInfo::exists(candidate)) {
            reference = candidate;
            break;
        }
    if (reference.isEmpty())
        GTEST_SKIP() << "no reference sRGB profile installed (icc-profiles-free or Ghostscript)";
    QTemporaryDir dir;
    const QString pdf = write(dir, PdfCase{"pdfa", false, true, false, PageKind::Colour});
    // Finds the profile's object number in the catalog's own text, so the output intent has to be
    // written inside the catalog rather than referenced from it.
    const QRegularExpressionMatch m = QRegularExpression("/DestOutputProfile (\\d+) 0 R").match(qpdfShow(pdf, "1"));
    ASSERT_TRUE(m.hasMatch());
    const ToolResult icc = runTool("qpdf", {"--show-object=" + m.captured(1), "--filtered-stream-data", pdf});
    ASSERT_EQ(icc.exitCode, 0);
    // Fixed fields of the ICC header: the signature at byte 36, then device class and colour space
    // at byte 12, the latter padded with a space to four characters.
    ASSERT_EQ(icc.out.mid(36, 4), QByteArray("acsp"));
    ASSERT_EQ(icc.out.mid(12, 8), QByteArray("mntrRGB "));
    QFile profile(dir.filePath("intent.icc"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(icc.out);
    // Closing flushes the buffered bytes before convert opens the file by name.
    profile.close();

    const int colours[][3] = {{200, 30, 60}, {10, 128, 250},  {128, 128, 128},
                              {0, 0, 0},     {255, 255, 255}, {90, 200, 40}};
    for (const auto& c : colours) {
        const QString colour = QString("rgb(%1,%2,%3)").arg(c[0]).arg(c[1]).arg(c[2]);
        // The new image carries no profile, so the first -profile only assigns the embedded one;
        // the second converts from it to the reference.
        const ToolResult r = runTool("convert", {"-size", "1x1", "xc:" + colour, "-profile", profile.fileName(),
                                                 "-profile", reference, "-depth", "8", "txt:-"});
        const QRegularExpressionMatch v = QRegularExpression("\\((\\d+),(\\d+),(\\d+)\\)").match(QString(r.out));
        ASSERT_TRUE(v.hasMatch()) << colour.toStdString() << ": " << r.out.toStdString() << r.err.toStdString();
        // Captures count from 1, channels from 0. A red of 200 may come back as 199 to 201.
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(v.captured(i + 1).toInt() - c[i]), 1) << colour.toStdString() << " channel " << i;
    }
}
