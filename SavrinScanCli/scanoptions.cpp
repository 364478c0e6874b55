#include "scanoptions.h"

#include <QFileInfo>

#include <map>

#include "documentwriter.h"

namespace {

bool pick(const std::map<QString, int>& choices, const QString& value, int& out)
{
    auto it = choices.find(value.toLower());
    if (it == choices.end())
        return false;
    out = it->second;
    return true;
}

bool positive(const QString& value, int max, int& out)
{
    bool ok = false;
    int v = value.toInt(&ok);
    if (!ok || v < 1 || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

QString scanOptionsHelp()
{
    return QStringLiteral(
        "Usage: savrin-scan [options]\n"
        "Scans sheets with the attached scanner and writes each side as a file\n"
        "(图像N_F.bmp for the front, 图像N_B.bmp for the back; other formats with\n"
        "--format), or the whole scan as one PDF or TIFF document (--output-file).\n"
        "\n"
        "  --output DIR            folder for the images (default: the current folder)\n"
        "  --resolution 200|300|600   dots per inch (default 200)\n"
        "  --side both|front|back  sides to keep (default both)\n"
        "  --type bw|grey|colour   image type (default grey)\n"
        "  --threshold auto|1..254 black-and-white threshold (default 128)\n"
        "  --lamp white|red|green|blue   light source for grey and black-and-white (default white)\n"
        "  --double-feed on|off    double-feed detection (default on)\n"
        "  --scans N               number of scans, each until the tray is empty (default 1)\n"
        "  --paper-wait SECONDS    how long to wait for paper before each scan (default 60)\n"
        "  --timeout SECONDS       longest time without a sheet during a scan before it is\n"
        "                          given up (default 60)\n"
        "  --format bmp|png|jpeg|tiff|pdf   one file per side in that format (default bmp:\n"
        "                          the scanner's own BMP files)\n"
        "  --output-file FILE.pdf|FILE.tif  the whole scan in one multi-page document\n"
        "                          (front, back, sheet by sheet) instead of a folder\n"
        "  --jpeg-quality 1..100   quality of grey and colour pages stored as JPEG (default 85)\n"
        "  --lossless              grey and colour pages in TIFF and PDF without loss (Deflate)\n"
        "  --ocr LANGS             searchable PDF: recognised text under the page image,\n"
        "                          e.g. --ocr chi_sim+eng\n"
        "  --blank-pages keep|skip sides without content are kept (default) or left out\n"
        "  --help                  this text\n"
        "\n"
        "Every file is written under a temporary name and renamed when complete; an\n"
        "existing file is never overwritten (the sheet takes the next free number).\n"
        "Ctrl-C or SIGTERM stops the scanner and keeps the sheets already written.\n"
        "\n"
        "Exit status: 0 all scans done, 1 scanner not found, device error, lost\n"
        "connection, abandoned scan or failed write, 2 bad option, 130 interrupted\n"
        "(Ctrl-C), 143 terminated (SIGTERM).\n");
}

bool parseScanOptions(const QStringList& args, ScanOptions& opts, QString& error)
{
    QString formatGiven;
    bool outputGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool inlineValue = false;
        if (name.startsWith("--") && name.contains('=')) {
            value = name.section('=', 1);
            name = name.section('=', 0, 0);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            opts.help = true;
            continue;
        }
        if (name == "--lossless" && !inlineValue) {
            opts.lossless = true;
            continue;
        }
        static const QStringList withValue = {"--output",      "--resolution", "--side",  "--type",      "--threshold",
                                              "--lamp",        "--double-feed", "--scans", "--paper-wait", "--timeout",
                                              "--format", "--output-file", "--jpeg-quality", "--ocr", "--blank-pages"};
        if (!withValue.contains(name)) {
            error = QString("unknown option '%1'").arg(args[i]);
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = QString("option %1 needs a value").arg(name);
                return false;
            }
            value = args[++i];
        }
        // A missing value must not swallow the option after it.
        if (value.startsWith("--")) {
            error = QString("option %1 needs a value, not '%2'").arg(name, value);
            return false;
        }
        bool ok = true;
        if (name == "--output") {
            ok = !value.isEmpty();
            opts.outputDir = value;
        } else if (name == "--resolution") {
            ok = pick({{"200", 200}, {"300", 300}, {"600", 600}}, value, opts.dpi);
        } else if (name == "--side") {
            ok = pick({{"both", 0}, {"front", 1}, {"back", 2}}, value, opts.side);
        } else if (name == "--type") {
            ok = pick({{"bw", 0}, {"grey", 1}, {"gray", 1}, {"colour", 2}, {"color", 2}}, value, opts.imageType);
        } else if (name == "--threshold") {
            if (value.toLower() == "auto")
                opts.threshold = -1;
            else
                ok = positive(value, 254, opts.threshold);
        } else if (name == "--lamp") {
            ok = pick({{"white", 7}, {"red", 1}, {"green", 2}, {"blue", 4}}, value, opts.light);
        } else if (name == "--double-feed") {
            int on = 1;
            ok = pick({{"on", 1}, {"off", 0}}, value, on);
            opts.doubleFeed = on == 1;
        } else if (name == "--scans") {
            ok = positive(value, 1000000, opts.scans);
        } else if (name == "--paper-wait") {
            ok = positive(value, 86400, opts.paperWaitSeconds);
        } else if (name == "--timeout") {
            ok = positive(value, 86400, opts.timeoutSeconds);
        } else if (name == "--format") {
            savrin::DocumentFormat f;
            ok = savrin::documentFormatFromName(value, f);
            formatGiven = value.toLower();
        } else if (name == "--output-file") {
            ok = !value.isEmpty();
            opts.outputFile = value;
        } else if (name == "--jpeg-quality") {
            ok = positive(value, 100, opts.jpegQuality);
        } else if (name == "--ocr") {
            ok = !value.isEmpty();
            opts.ocrLanguages = value;
        } else if (name == "--blank-pages") {
            int skip = 0;
            ok = pick({{"keep", 0}, {"skip", 1}}, value, skip);
            opts.blankPages = skip ? ScanOptions::BlankPages::Skip : ScanOptions::BlankPages::Keep;
        }
        if (name == "--output")
            outputGiven = true;
        if (!ok) {
            error = QString("bad value '%1' for %2").arg(value, name);
            return false;
        }
    }
    if (!formatGiven.isEmpty())
        opts.format = formatGiven;
    savrin::DocumentFormat format = savrin::DocumentFormat::Bmp;
    if (!opts.outputFile.isEmpty()) {
        if (outputGiven) {
            error = "--output and --output-file exclude each other";
            return false;
        }
        const QString ending = QFileInfo(opts.outputFile).suffix();
        savrin::DocumentFormat fileFormat;
        if (!savrin::documentFormatFromName(ending, fileFormat) || !savrin::documentFormatIsMultiPage(fileFormat)) {
            error = QString("--output-file needs a file ending in .pdf or .tif, not '%1'").arg(opts.outputFile);
            return false;
        }
        savrin::DocumentFormat named;
        if (!formatGiven.isEmpty() && savrin::documentFormatFromName(formatGiven, named) && named != fileFormat) {
            error = QString("--format %1 does not match the ending of %2").arg(formatGiven, opts.outputFile);
            return false;
        }
        opts.format = fileFormat == savrin::DocumentFormat::Pdf ? "pdf" : "tiff";
    }
    savrin::documentFormatFromName(opts.format, format);
    if (!opts.ocrLanguages.isEmpty() && format != savrin::DocumentFormat::Pdf) {
        error = "--ocr makes searchable PDF files: use --format pdf or --output-file FILE.pdf";
        return false;
    }
    return true;
}
