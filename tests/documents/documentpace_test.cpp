// Documents at the scanner's pace: the pages a document holds are bounded,
// recognition runs on its worker's thread alone, and the temporary files of
// a killed writer are told from those still being written.
#include "docfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

#include "abandonedtemporaries.h"
#include "documentwriter.h"
#include "recognizer.h"

using namespace doctest;
using savrin::DocumentFormat;
using savrin::MultiPageDocument;
using savrin::WriteOptions;

namespace {

int threadsOfThisProcess()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

QStringList hiddenFiles(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

TEST(DocumentPace, APageIsLetInOnlyWhenThePagesBeforeFitTheBound)
{
    // A bound of one page: each page waits until the one before is in the
    // file, so the document never holds more than one page of pixels.
    QTemporaryDir dir;
    const DocumentPage page = chartPage(PageKind::Grey, 300, 210, 297);
    WriteOptions opts;
    opts.queueBytes = static_cast<long long>(page.pixels().size());
    opts.threads = 3;
    MultiPageDocument doc;
    QString error;
    ASSERT_TRUE(doc.open(dir.filePath("bounded.pdf"), DocumentFormat::Pdf, opts, &error)) << error.toStdString();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(doc.addPage(page));
        EXPECT_EQ(doc.pagesWritten(), i) << "page " << i + 1 << " was let in beside a page still in hand";
    }
    ASSERT_TRUE(doc.finish(&error)) << error.toStdString();
    EXPECT_EQ(numberAfter(QString::fromLatin1(runTool("pdfinfo", {dir.filePath("bounded.pdf")}).out), "Pages:"), 4);

    // A page larger than the bound passes alone.
    opts.queueBytes = 1000;
    ASSERT_TRUE(doc.open(dir.filePath("large.pdf"), DocumentFormat::Pdf, opts, &error));
    ASSERT_TRUE(doc.addPage(page));
    ASSERT_TRUE(doc.addPage(page));
    EXPECT_EQ(doc.pagesWritten(), 1);
    EXPECT_TRUE(doc.finish(&error)) << error.toStdString();
}

TEST(DocumentPace, AWaitingPageIsRefusedWhenTheDocumentFails)
{
    // The write fails while a page waits for room: the wait ends with the
    // failure instead of lasting until the end of the scan.
    QTemporaryDir dir;
    // The limit: one and a half pages of this encoding.
    const ToolResult one =
        runTool("bash", {"-c", "exec \"$0\" pdf \"$1\" 1 grey 300", DOCUMENT_TOOL, dir.filePath("one.pdf")});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    const qint64 limitKiB = QFileInfo(dir.filePath("one.pdf")).size() * 3 / 2 / 1024;
    ASSERT_TRUE(QFile::remove(dir.filePath("one.pdf")));
    const ToolResult r =
        runTool("bash", {"-c", QString("ulimit -f %1; exec \"$0\" pdf \"$1\" 12 grey 300 bounded").arg(limitKiB),
                         DOCUMENT_TOOL, dir.filePath("full.pdf")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("File too large")) << r.err.toStdString();
    // The tool stops adding at the first refused page: that is within a
    // page or two of the limit, not after all twelve.
    const int added = numberAfter(r.out, "added:");
    EXPECT_GE(added, 1);
    EXPECT_LE(added, 4) << r.out.toStdString();
}

TEST(DocumentPace, RecognitionRunsOnTheCallersThreadAlone)
{
    // The engine's own parallel threads would stay behind, waiting for its
    // next page; an engine limited to its caller's thread leaves none.
    QTemporaryDir dir;
    WriteOptions opts;
    opts.ocrLanguages = "eng";
    const int before = threadsOfThisProcess();
    QString error;
    ASSERT_TRUE(savrin::writePageFile(dir.filePath("page.pdf"), DocumentFormat::Pdf,
                                      chartPage(PageKind::Grey, 300, 105, 148), opts, &error))
        << error.toStdString();
    EXPECT_EQ(threadsOfThisProcess(), before);
    // The next page reuses the engine: recognised again, same result.
    ASSERT_TRUE(savrin::writePageFile(dir.filePath("again.pdf"), DocumentFormat::Pdf,
                                      chartPage(PageKind::Grey, 300, 105, 148), opts, &error));
    EXPECT_EQ(runTool("pdftotext", {dir.filePath("page.pdf"), "-"}).out,
              runTool("pdftotext", {dir.filePath("again.pdf"), "-"}).out);
    savrin::releaseIdleRecognizers();
}

TEST(DocumentPace, AbandonedTemporariesGoThoseBeingWrittenStay)
{
    QTemporaryDir dir;
    MultiPageDocument writing;
    QString error;
    ASSERT_TRUE(writing.open(dir.filePath("scan.pdf"), DocumentFormat::Pdf, WriteOptions(), &error));
    const QStringList own = hiddenFiles(dir.path());
    ASSERT_EQ(own.size(), 1);
    // What a killed writer leaves, and names that are not ours.
    touch(dir.filePath(".letters.pdf.Ab12Cd.part"));
    touch(dir.filePath(".scan.tif.XyZ789.part"));
    const QStringList others = {".short.part", "plain.pdf.Ab12Cd.part", "scan.pdf.part", "keep.pdf"};
    for (const QString& name : others)
        touch(dir.filePath(name));

    EXPECT_EQ(savrin::removeAbandonedTemporaries(dir.path()), 2);
    QStringList expected = others + own;
    expected.sort();
    EXPECT_EQ(hiddenFiles(dir.path()), expected);

    // The writer still completes its file.
    ASSERT_TRUE(writing.addPage(chartPage(PageKind::Grey, 200, 40, 40)));
    ASSERT_TRUE(writing.finish(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("scan.pdf")));
    EXPECT_EQ(savrin::removeAbandonedTemporaries(dir.path()), 0);
}
