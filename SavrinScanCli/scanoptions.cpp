/*
 * Turns the command-line arguments into a filled ScanOptions and holds the help text. Parsing has
 * two stages: a loop takes the arguments from left to right and converts their values with the
 * small helpers, then a series of checks compares the options with each other. Those checks wait
 * for the end of the loop, so they give the same answer in whatever order the options were typed.
 * The first problem ends the parse with a message, and fields set before it keep their new values.
 */
#include "scanoptions.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "documentwriter.h"

namespace {

std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool startsWith(const std::string& s, const char* prefix)
{
    // A string shorter than the prefix compares unequal, so no length check is needed first.
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The value is lowered before the lookup, so the keys of a table must be written in lower case.
// `out` keeps its old value when nothing matches.
bool pick(const std::map<std::string, int>& choices, const std::string& value, int& out)
{
    auto it = choices.find(lower(value));
    if (it == choices.end())
        return false;
    out = it->second;
    return true;
}

// A whole number from 1 to `max`, digits only (an optional '+').
bool positive(const std::string& value, int max, int& out)
{
    // Skips one leading '+'. A lone "+" then has no digits left and is refused by the next test,
    // as is an empty value.
    size_t i = !value.empty() && value[0] == '+' ? 1 : 0;
    // At most nine digits, so the sum below stays under 1000000000 and fits a 32-bit long. Leading
    // zeros count too: "0000000001" is refused.
    if (i >= value.size() || value.size() - i > 9)
        return false;
    long v = 0;
    for (; i < value.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(value[i])))
            return false;
        v = v * 10 + (value[i] - '0');
    }
    // Zero gets this far as a well-formed number and is refused here. `out` is written only on
    // success, so a default survives a bad value.
    if (v < 1 || v > max)
        return false;
    out = int(v);
    return true;
}

bool formatFromName(const std::string& name, savrin::DocumentFormat& format)
{
    return savrin::documentFormatFromName(QString::fromStdString(name), format);
}

// The ending of a path's file name after its last dot ("scan.pdf" -> "pdf").
std::string suffixOf(const std::string& path)
{
    // The directory part is cut off first, so that a dot in a folder name is not taken for an
    // ending: "out.d/scan" gives "", not "d/scan".
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace

// Defaults, ranges and choices are repeated here by hand. A change to the initialisers in
// ScanOptions or to the limits in parseScanOptions needs the same change in this text.
std::string scanOptionsHelp()
{
    return std::string(
        "Usage: savrin-scan [options]\n"
        "Scans sheets with the attached scanner and writes each side as a file\n"
        "(图像N_F.bmp for the front, 图像N_B.bmp for the back; other formats with\n"
        "--format), or the whole scan as one PDF or TIFF document (--output-file).\n"
        "\n"
        "  --output DIR            folder for the images (default: the current folder)\n"
        "  --resolution 200|300|600   dots per inch (default 200)\n"
        "  --side both|front|back  sides to keep (default both)\n"
        "  --type bw|grey|colour|auto   image type (default grey); auto scans in colour\n"
        "                          and keeps each page as colour, grey or black-and-white\n"
        "                          by what it shows\n"
        "  --threshold auto|1..254 black-and-white threshold (default 128)\n"
        "  --lamp white|red|green|blue   light source for grey and black-and-white (default white)\n"
        "  --double-feed on|off    double-feed detection (default on)\n"
        "  --scans N               number of scans, each until the tray is empty (default 1)\n"
        "  --paper-wait SECONDS    how long to wait for paper before each scan (default 60)\n"
        "  --timeout SECONDS       longest time during a scan in which the scanner sends\n"
        "                          no data and reports nothing before it is given up\n"
        "                          (default 60)\n"
        "  --format bmp|png|jpeg|tiff|pdf   one file per side in that format (default bmp:\n"
        "                          the scanner's own BMP files)\n"
        "  --output-file FILE.pdf|FILE.tif  the whole scan in one multi-page document\n"
        "                          (front, back, sheet by sheet) instead of a folder\n"
        "  --jpeg-quality 1..100   quality of grey and colour pages stored as JPEG (default 85)\n"
        "  --lossless              grey and colour pages in TIFF and PDF without loss (Deflate)\n"
        "  --compress jpeg|mrc|auto   grey and colour PDF pages (default jpeg): mrc keeps\n"
        "                          text and lines as sharp 1-bit layers in up to five\n"
        "                          tones over a JPEG background at a third of the\n"
        "                          resolution, photos and logos at half of it (pages that\n"
        "                          are mostly picture as with auto); auto takes for each\n"
        "                          page the smallest of that, JPEG and, for grey, lossless\n"
        "  --ocr LANGS             searchable PDF: recognised text under the page image,\n"
        "                          e.g. --ocr chi_sim+eng\n"
        "  --pdfa                  archival PDF (PDF/A-2b, colours as sRGB)\n"
        "  --blank-pages keep|skip sides without content are kept (default) or left out\n"
        "  --blank-pages mark      every side kept, the blank ones named\n"
        "  --rotate auto|off       turn each page upright when its text shows which way\n"
        "                          up it is (default off)\n"
        "  --split blank|barcode   a new document at each separator sheet: a blank sheet,\n"
        "                          or one with a barcode or QR code; the separator is left\n"
        "                          out. In --output-file, {n} is the document's number and\n"
        "                          {barcode} the separator's code: 'doc-{n}-{barcode}.pdf'\n"
        "  --help                  this text\n"
        "\n"
        "Every file is written under a temporary name and renamed when complete; an\n"
        "existing file is never overwritten (the sheet takes the next free number).\n"
        "Ctrl-C or SIGTERM stops the scanner and keeps every sheet read whole.\n"
        "A sheet the scanner fed and that could not be kept is named, with the\n"
        "reason, and makes the exit status 1.\n"
        "\n"
        "Exit status: 0 all scans done, 1 scanner not found, device error, lost\n"
        "connection, abandoned scan, lost sheet or failed write, 2 bad option, 130\n"
        "interrupted (Ctrl-C), 143 terminated (SIGTERM).\n");
}

// Fields whose option is absent are left as the caller passed them, so the defaults come from the
// ScanOptions initialisers.
bool parseScanOptions(const std::vector<std::string>& args, ScanOptions& opts, std::string& error)
{
    // Each name here needs a branch in the chain below: without one its value would be accepted
    // and ignored, since `ok` starts as true. A name missing here is reported as unknown before
    // the chain is reached.
    static const std::vector<std::string> withValue = {
        "--rotate", "--split",
        "--output",  "--resolution", "--side",        "--type",         "--threshold", "--lamp",       "--double-feed",
        "--scans",   "--paper-wait", "--timeout",     "--format",       "--output-file", "--jpeg-quality", "--ocr",
        "--blank-pages", "--compress"};
    // Kept apart from opts.format, whose default "bmp" would look like a choice of the user and
    // clash with --output-file scan.pdf.
    std::string formatGiven;
    // outputDir has a default as well, so its content cannot tell whether --output was given.
    bool outputGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // The first '=' splits the argument, so a value may contain more of them: "--output=a=b"
        // gives the value "a=b".
        const size_t eq = name.find('=');
        if (startsWith(name, "--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        // Parsing goes on after --help, so a bad option later in the line still makes the call
        // fail.
        if (name == "--help" || name == "-h") {
            opts.help = true;
            continue;
        }
        // A switch with a value attached, such as "--lossless=yes", does not match here and ends
        // as an unknown option.
        if (name == "--lossless" && !inlineValue) {
            opts.lossless = true;
            continue;
        }
        if (name == "--pdfa" && !inlineValue) {
            opts.pdfa = true;
            continue;
        }
        if (std::find(withValue.begin(), withValue.end(), name) == withValue.end()) {
            error = "unknown option '" + args[i] + "'";
            return false;
        }
        // An empty inline value counts as given: "--output=" does not take the next argument and
        // is refused in its branch.
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        // A missing value must not swallow the option after it.
        if (startsWith(value, "--")) {
            // Inline values are held to this too. A single dash passes, so "-1" for a number is
            // refused later, by positive().
            error = "option " + name + " needs a value, not '" + value + "'";
            return false;
        }
        bool ok = true;
        if (name == "--output") {
            ok = !value.empty();
            opts.outputDir = value;
            outputGiven = true;
        } else if (name == "--resolution") {
            ok = pick({{"200", 200}, {"300", 300}, {"600", 600}}, value, opts.dpi);
        } else if (name == "--blank-pages" && lower(value) == "mark") {
            // This branch must stay ahead of the general --blank-pages one, whose table has no
            // "mark" and would refuse it.
            opts.markBlankPages = true; // keep and skip below
        } else if (name == "--rotate") {
            int on = 0;
            ok = pick({{"auto", 1}, {"off", 0}}, value, on);
            opts.rotateAuto = on == 1;
        } else if (name == "--split") {
            int at = 0;
            ok = pick({{"blank", 1}, {"barcode", 2}, {"off", 0}}, value, at);
            opts.split = at == 1   ? ScanOptions::Split::Blank
                         : at == 2 ? ScanOptions::Split::Barcode
                                   : ScanOptions::Split::None;
        } else if (name == "--side") {
            ok = pick({{"both", 0}, {"front", 1}, {"back", 2}}, value, opts.side);
        } else if (name == "--type") {
            // Code 3 exists only between these lines: "auto" is picked as 3, sets autoType and is
            // then replaced by 2. A later "--type grey" clears autoType again.
            ok = pick({{"bw", 0}, {"grey", 1}, {"gray", 1}, {"colour", 2}, {"color", 2}, {"auto", 3}}, value,
                      opts.imageType);
            opts.autoType = ok && opts.imageType == 3;
            if (opts.autoType)
                opts.imageType = 2; // the content decides after a colour scan
        } else if (name == "--threshold") {
            // -1 cannot collide with a typed number, because positive() accepts only 1 to 254
            // here.
            if (lower(value) == "auto")
                opts.threshold = -1;
            else
                ok = positive(value, 254, opts.threshold);
        } else if (name == "--lamp") {
            // The code for white is the sum of the other three: 1 + 2 + 4 = 7.
            ok = pick({{"white", 7}, {"red", 1}, {"green", 2}, {"blue", 4}}, value, opts.light);
        } else if (name == "--double-feed") {
            int on = 1;
            ok = pick({{"on", 1}, {"off", 0}}, value, on);
            opts.doubleFeed = on == 1;
        } else if (name == "--scans") {
            ok = positive(value, 1000000, opts.scans);
        } else if (name == "--paper-wait") {
            // 86400 seconds is one day.
            ok = positive(value, 86400, opts.paperWaitSeconds);
        } else if (name == "--timeout") {
            ok = positive(value, 86400, opts.timeoutSeconds);
        } else if (name == "--format") {
            savrin::DocumentFormat f;
            // `f` only proves that the name is known. The name itself waits in formatGiven until
            // --output-file can be compared with it.
            ok = formatFromName(value, f);
            formatGiven = lower(value);
        } else if (name == "--output-file") {
            ok = !value.empty();
            opts.outputFile = value;
        } else if (name == "--jpeg-quality") {
            ok = positive(value, 100, opts.jpegQuality);
        } else if (name == "--ocr") {
            ok = !value.empty();
            opts.ocrLanguages = value;
        } else if (name == "--compress") {
            // Here too the parsed value serves only as a check; the lower-case text is stored, and
            // the comparisons after the loop rely on that case.
            savrin::PageCompression c;
            ok = savrin::pageCompressionFromName(QString::fromStdString(value), c);
            opts.compression = lower(value);
        } else if (name == "--blank-pages") {
            int skip = 0;
            ok = pick({{"keep", 0}, {"skip", 1}}, value, skip);
            opts.blankPages = skip ? ScanOptions::BlankPages::Skip : ScanOptions::BlankPages::Keep;
        }
        if (!ok) {
            error = "bad value '" + value + "' for " + name;
            return false;
        }
    }
    if (!formatGiven.empty())
        opts.format = formatGiven;
    savrin::DocumentFormat format = savrin::DocumentFormat::Bmp;
    if (!opts.outputFile.empty()) {
        if (outputGiven) {
            error = "--output and --output-file exclude each other";
            return false;
        }
        savrin::DocumentFormat fileFormat;
        // The ending must name a known format that can also hold several pages. A path without an
        // ending is refused as well.
        if (!formatFromName(suffixOf(opts.outputFile), fileFormat) || !savrin::documentFormatIsMultiPage(fileFormat)) {
            error = "--output-file needs a file ending in .pdf or .tif, not '" + opts.outputFile + "'";
            return false;
        }
        savrin::DocumentFormat named;
        // Compares formats, not spellings, so "--format tiff" agrees with a file ending in .tif.
        if (!formatGiven.empty() && formatFromName(formatGiven, named) && named != fileFormat) {
            error = "--format " + formatGiven + " does not match the ending of " + opts.outputFile;
            return false;
        }
        // Every multi-page format other than PDF is stored as "tiff", so a further one would need
        // its own case here.
        opts.format = fileFormat == savrin::DocumentFormat::Pdf ? "pdf" : "tiff";
    }
    // "--split off" passes without --output-file, since it leaves Split::None.
    if (opts.split != ScanOptions::Split::None && opts.outputFile.empty()) {
        error = "--split starts new documents: use --output-file, e.g. 'doc-{n}.pdf'";
        return false;
    }
    // opts.format is final only now, whether it came from --format, the file ending or the
    // default. The PDF checks below all use this result, so it must come before them.
    formatFromName(opts.format, format);
    if (!opts.ocrLanguages.empty() && format != savrin::DocumentFormat::Pdf) {
        error = "--ocr makes searchable PDF files: use --format pdf or --output-file FILE.pdf";
        return false;
    }
    // The default "jpeg" must pass for every format, or a plain BMP run would fail. "--compress
    // mrc" with "--format png" is stopped here.
    if (opts.compression != "jpeg" && opts.compression != "jpg") {
        if (format != savrin::DocumentFormat::Pdf) {
            error = "--compress " + opts.compression + " is for PDF pages: use --format pdf or --output-file FILE.pdf";
            return false;
        }
        // Reached only for a compression other than JPEG, so --lossless on its own does not clash
        // with the default.
        if (opts.lossless) {
            error = "--lossless and --compress " + opts.compression + " exclude each other";
            return false;
        }
    }
    if (opts.pdfa && format != savrin::DocumentFormat::Pdf) {
        error = "--pdfa makes archival PDF files: use --format pdf or --output-file FILE.pdf";
        return false;
    }
    // True is also returned after --help, so the caller has to look at opts.help itself.
    return true;
}
