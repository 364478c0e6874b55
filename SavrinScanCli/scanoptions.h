#pragma once

#include <string>
#include <vector>

// Command-line options of savrin-scan, mapped onto the scanner's setting codes.
// Paths are kept as the bytes given on the command line.
struct ScanOptions {
    std::string outputDir = ".";
    int dpi = 200;
    int side = 0;        // 0 both, 1 front, 2 back
    int imageType = 1;   // 0 black-and-white, 1 grey, 2 colour
    // Scans in colour and stores each page as colour, grey or black-and-white
    // by its content (imageType is then 2).
    bool autoType = false;
    int threshold = 128; // 1..254, or -1 automatic
    int light = 7;       // 1 red, 2 green, 4 blue, 7 white
    bool doubleFeed = true;
    int scans = 1;
    int paperWaitSeconds = 60;
    int timeoutSeconds = 60; // longest time without any sign of the scanner (data, a report) during a scan
    // Output: one file per side in outputDir, or the whole run in outputFile.
    std::string format = "bmp"; // bmp, png, jpeg, tiff, pdf
    std::string outputFile;     // FILE.pdf or FILE.tif
    int jpegQuality = 85;
    bool lossless = false;
    std::string compression = "jpeg"; // PDF pages: jpeg, mrc or auto
    std::string ocrLanguages; // e.g. chi_sim+eng; PDF only
    enum class BlankPages { Keep, Skip } blankPages = BlankPages::Keep;
    bool help = false;
};

// Parses the arguments after the program name. On a bad option or value
// returns false with a message for the user in `error`.
bool parseScanOptions(const std::vector<std::string>& args, ScanOptions& opts, std::string& error);

std::string scanOptionsHelp();
