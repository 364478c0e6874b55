// savrin-scan: opens the scanner, waits for paper, scans until the scan
// ends and writes every sheet's files into a folder (or one document).
// Nothing is reported as kept that is not complete on disk under its final
// name; a sheet the scanner fed and that was not kept is named; every wait
// has a deadline; Ctrl-C and SIGTERM stop the scanner and keep what is
// complete.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "interrupt.h"
#include "scannercore.h"
#include "scanoptions.h"
#include "scanrun.h"
#include "sheetoutput.h"
#include "terminal.h"

using namespace savrin;

namespace {

core::ScanSettings settingsOf(const ScanOptions& opts)
{
    core::ScanSettings s;
    s.dpi = opts.dpi;
    s.scanSide = opts.side;
    s.imageType = opts.imageType;
    s.threshold = opts.threshold;
    // Colour scans light all three lamps.
    if (opts.imageType != 2)
        s.light = opts.light;
    s.doubleCheck = opts.doubleFeed;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    installSignalHandlers();
    ScanOptions opts;
    std::string error;
    if (!parseScanOptions(std::vector<std::string>(argv + 1, argv + argc), opts, error)) {
        complain(error);
        std::fputs("Try 'savrin-scan --help'.\n", stderr);
        return 2;
    }
    if (opts.help) {
        std::fputs(scanOptionsHelp().c_str(), stdout);
        return 0;
    }
    // Everything that can be checked before a sheet is fed: the folder or
    // file, the recognition languages.
    std::unique_ptr<SheetOutput> output = SheetOutput::create(opts);
    if (!output->prepare(error)) {
        complain(error);
        return 1;
    }
    for (const std::string& note : output->notes())
        say(note);

    core::Scanner scanner;
    // A document copies each page as soon as it can take it and bounds the
    // copies itself: the core then hands out one sheet at a time and holds
    // one raw sheet ahead, and the scanner keeps the rest while the document
    // works (recognition is slower than the scanner).
    if (output->isDocument()) {
        scanner.setPageBytes(1);
        scanner.setRawQueueBytes(1);
    } else {
        scanner.setPageBytes(ScanRun::pageBytes);
    }
    if (!scanner.initialize()) {
        complain("the USB library could not be started");
        output->cancel();
        return 1;
    }
    std::string why;
    if (!scanner.open(settingsOf(opts), &why)) {
        complain("no scanner found, or no permission to open it (is the udev rule installed?)" +
                 (why.empty() ? std::string() : " (" + why + ")"));
        scanner.release();
        output->cancel();
        return 1;
    }
    ScanRun run(opts, *output, scanner);
    const int status = run.run();
    scanner.release();
    SheetOutput::removeOwnTemporaries();
    return status;
}
