// Writes a document of simulator chart pages, for tests that run the writer
// in a process of its own (a file-size limit, a full disk):
//   document_tool FORMAT FILE PAGES KIND DPI [bounded]
// FORMAT pdf|tiff (multi-page) or png|jpeg|bmp (one page), KIND bw|grey|colour.
// Prints the error and exits with 1 when the document could not be made.
// "bounded": the document holds at most one page, and adding stops at the
// first page refused; "added: N" tells how many went in.
#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdio>

#include "documentwriter.h"
#include "scannersim.h"

using namespace savrin;

int main(int argc, char** argv)
{
    // Past a file-size limit the kernel sends SIGXFSZ; ignored, the write
    // fails with EFBIG and is reported like any other write error.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    if (argc != 6 && !(argc == 7 && QString(argv[6]) == "bounded")) {
        std::fprintf(stderr, "usage: document_tool FORMAT FILE PAGES KIND DPI [bounded]\n");
        return 2;
    }
    DocumentFormat format;
    if (!documentFormatFromName(argv[1], format))
        return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int pages = std::atoi(argv[3]);
    const QString k = argv[4];
    const PageKind kind = k == "bw" ? PageKind::BlackWhite : (k == "colour" ? PageKind::Colour : PageKind::Grey);
    const int dpi = std::atoi(argv[5]);

    auto makePage = [&](int n) {
        scansim::Sheet sheet = scansim::a4();
        sheet.number = n;
        const scansim::Image img = scansim::renderSheetSide(sheet, scansim::Side::Front, dpi, kind == PageKind::Colour);
        DocumentPage page;
        DocumentPage::fromPixels(img.pixels, img.width, img.height, dpi, kind, page);
        return page;
    };
    QString error;
    bool ok;
    if (documentFormatIsMultiPage(format)) {
        const bool bounded = argc == 7;
        WriteOptions options;
        if (bounded) {
            options.queueBytes = static_cast<long long>(makePage(1).pixels().size());
            options.threads = 2;
        }
        MultiPageDocument doc;
        ok = doc.open(path, format, options, &error);
        int added = 0;
        for (int i = 1; ok && i <= pages; ++i) {
            if (doc.addPage(makePage(i)))
                ++added;
            else if (bounded)
                break; // unbounded, a failure shows at finish
        }
        std::printf("added: %d\n", added);
        ok = ok && doc.finish(&error);
    } else {
        ok = writePageFile(path, format, makePage(1), WriteOptions(), &error);
    }
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
