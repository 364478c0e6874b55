#pragma once

// The scans of one savrin-scan run, driven from the scanner core's events on
// the program's main thread: wait for paper, start, write every sheet the
// core delivers, name every sheet it lost, and end each scan only with the
// core's end of that scan, which comes after all of its sheets and losses.
// The pages of a sheet are held until they are written (or, with sheet
// rules, copied for sorting; the sorted sheets come back in order from the
// output's outcomes); the core's page bound, or the output's own, then
// holds the worker back and the scanner keeps the sheets behind.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "events.h"

struct ScanOptions;
class SheetOutput;

namespace savrin {
namespace core {
class Scanner;
}
} // namespace savrin

class ScanRun
{
public:
    // Bytes of pages handed out and not yet written: while they are reached
    // the core's worker waits, so that a scanner faster than the disk cannot
    // fill memory. A sheet larger than this on its own still passes.
    static constexpr size_t pageBytes = size_t(128) * 1024 * 1024;

    ScanRun(const ScanOptions& opts, SheetOutput& output, savrin::core::Scanner& scanner);

    // Runs every scan; the program's exit status.
    int run();

private:
    // Ending: the scan is over or stopped for us; its sheets still come, up
    // to the core's end of the scan.
    enum class Phase { WaitPaper, Starting, Scanning, Ending, Done };

    void scanOnce(int scan);
    void take(savrin::core::Event& e);
    void onState(savrin::core::DeviceState state);
    void onSheet(savrin::core::Event& e);
    // What became of the sheets the output took in ahead (all: waited for).
    void takeOutcomes(bool all);
    void onLost(const savrin::core::Event& e);
    void onScanEnd(const savrin::core::Event& e);
    void onDeviceLost();
    void onSignal();
    void onDeadline();
    void reportError(savrin::core::DeviceState state);
    void writeFailed(const std::string& error);
    bool startScan();
    void stopScanner();
    void setPhase(Phase p);
    // Data or a report from the scanner: it is alive, the phase's wait starts anew.
    void alive();
    std::string label(int sheet) const;
    int finishOutput();

    const ScanOptions& _opts;
    SheetOutput& _output;
    savrin::core::Scanner& _scanner;

    int _status = 0;
    bool _connected = true;
    bool _writeFailed = false;
    bool _interrupted = false;
    bool _gaveUp = false; // stopped waiting for the core: what it still held is not known
    bool _aborted = false;
    bool _scanStarted = false; // the current scan: its end is due
    bool _errorSaid = false;   // of the current scan
    Phase _phase = Phase::WaitPaper;
    std::chrono::steady_clock::time_point _deadline;
    savrin::core::DeviceState _lastState = savrin::core::DeviceState::Standby;
    int64_t _bytesSeen = 0;
    int _scan = 0;
    int _fed = 0;                   // sheets of the current scan, delivered or lost
    int _totalFed = 0;              // of the whole run
    std::vector<int> _notKept;      // of the current scan: delivered, but not written
    std::vector<std::string> _lost; // of the run: "sheet 3 lost: its data stopped coming before its end"
    std::chrono::steady_clock::time_point _runStart = std::chrono::steady_clock::now();
};
