#include "scanrun.h"

#include <algorithm>
#include <cstdio>

#include "interrupt.h"
#include "scannercore.h"
#include "scanoptions.h"
#include "sheetoutput.h"
#include "terminal.h"

using namespace savrin;
using Clock = std::chrono::steady_clock;
using core::DeviceState;
using core::Event;

namespace {

// The scanner reports scanning within moments of the start command (the
// core ends a scan that never begins by itself, within seconds).
constexpr int startSeconds = 15;
// Once a scan is over or stopped, the core reports its end after the sheets
// it still holds, each within seconds. This wait only guards against a core
// that is gone; every sign of life starts it anew.
constexpr int endGuardSeconds = 300;

const char* errorText(DeviceState state)
{
    switch (state) {
    case DeviceState::TrayClosed:
        return "the tray is closed";
    case DeviceState::CoverOpen:
        return "the upper cover is open";
    case DeviceState::PaperFeed:
        return "paper feed error";
    case DeviceState::Lift:
        return "lift table error";
    case DeviceState::Jam:
        return "paper jam";
    case DeviceState::DoubleFeed:
        return "double feed (two sheets at once)";
    case DeviceState::Fpga:
        return "internal scanner error (FPGA)";
    case DeviceState::Disconnected:
        return "the connection to the scanner was lost";
    default:
        return core::stateText(state);
    }
}

std::string megabytes(long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, bytes < 10000000 ? "%.2f MB" : "%.1f MB", bytes / 1e6);
    return text;
}

std::string listOf(const std::vector<int>& numbers)
{
    std::string text;
    for (int n : numbers)
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& p : parts)
        text += (text.empty() ? "" : ", ") + p;
    return text;
}

} // namespace

ScanRun::ScanRun(const ScanOptions& opts, SheetOutput& output, core::Scanner& scanner)
    : _opts(opts)
    , _output(output)
    , _scanner(scanner)
    , _bytesSeen(scanner.bytesReceived())
{
}

int ScanRun::run()
{
    for (int scan = 1; scan <= _opts.scans && _connected && _status == 0 && !_interrupted && !_gaveUp; ++scan)
        scanOnce(scan);
    const int status = finishOutput();
    if (_interrupted || pendingSignal() != 0) {
        const int sig = pendingSignal();
        const std::string kept = _output.keptSummary();
        say(std::string("Interrupted by ") + signalName(sig) + ": " + (kept.empty() ? "nothing kept" : "kept " + kept) +
            ".");
        return 128 + sig;
    }
    return status;
}

void ScanRun::setPhase(Phase p)
{
    _phase = p;
    int seconds = 0;
    switch (p) {
    case Phase::WaitPaper:
        seconds = _opts.paperWaitSeconds;
        break;
    case Phase::Starting:
        seconds = startSeconds;
        break;
    case Phase::Scanning:
        seconds = _opts.timeoutSeconds;
        break;
    case Phase::Ending:
        seconds = endGuardSeconds;
        break;
    case Phase::Done:
        break;
    }
    _deadline = Clock::now() + std::chrono::seconds(seconds);
}

void ScanRun::alive()
{
    // The paper wait and the start have deadlines of their own.
    if (_phase == Phase::Scanning || _phase == Phase::Ending)
        setPhase(_phase);
}

std::string ScanRun::label(int sheet) const
{
    const std::string name = "sheet " + std::to_string(sheet);
    return _opts.scans > 1 ? "scan " + std::to_string(_scan) + " " + name : name;
}

void ScanRun::scanOnce(int scan)
{
    _scan = scan;
    say("Scan " + std::to_string(scan) + " of " + std::to_string(_opts.scans) + ": waiting up to " +
        std::to_string(_opts.paperWaitSeconds) + " s for paper in the tray...");
    setPhase(Phase::WaitPaper);
    _fed = 0;
    _notKept.clear();
    _aborted = false;
    _errorSaid = false;
    _scanStarted = false;
    // Paper reported ready before this scan began (while the last one ended).
    if (_lastState == DeviceState::PaperOn)
        startScan();
    while (_phase != Phase::Done) {
        if (pendingSignal() != 0 && !_interrupted)
            onSignal();
        if (!_writeFailed) {
            const std::string background = _output.backgroundError();
            if (!background.empty())
                writeFailed(background);
        }
        if (_interrupted && signalCount() > 1) {
            // Asked twice: the user does not wait for the scanner.
            if (_phase != Phase::WaitPaper)
                complain(
                    "asked again: not waiting for the end of the scan; sheets the scanner still holds are not kept");
            _gaveUp = true;
            break;
        }
        const int64_t bytes = _scanner.bytesReceived();
        if (bytes != _bytesSeen) {
            _bytesSeen = bytes;
            if (_phase == Phase::Starting)
                setPhase(Phase::Scanning);
            alive();
        }
        // Short slices, so that a signal is seen at once. Events already
        // queued come first: a sheet delivered is written before any
        // deadline ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(_deadline - Clock::now());
        Event e;
        if (!_scanner.nextEvent(
                e, std::max(std::chrono::milliseconds(0), std::min(left, std::chrono::milliseconds(100))))) {
            takeOutcomes(false);
            if (Clock::now() >= _deadline)
                onDeadline();
            continue;
        }
        take(e);
        takeOutcomes(false);
        // A report is a sign of life; the time spent writing a sheet (text
        // recognition may take long) is not the scanner's silence.
        alive();
        // The event's pages go back to the core here: they are written.
    }
    // The sheets still being sorted are written (or named) before the scan is said to end.
    takeOutcomes(true);
    std::sort(_notKept.begin(), _notKept.end());
    if (_scanStarted)
        say("Scan " + std::to_string(scan) + " ended: " + std::to_string(_fed) + " sheet(s).");
    if (!_notKept.empty() && !_output.isDocument())
        complain("sheet(s) " + listOf(_notKept) + " of scan " + std::to_string(scan) + " were scanned but not kept");
}

void ScanRun::take(Event& e)
{
    switch (e.kind) {
    case Event::Kind::State:
        onState(e.state);
        break;
    case Event::Kind::Sheet:
        onSheet(e);
        break;
    case Event::Kind::SheetLost:
        onLost(e);
        break;
    case Event::Kind::ScanEnd:
        onScanEnd(e);
        break;
    case Event::Kind::DeviceLost:
        onDeviceLost();
        break;
    }
}

void ScanRun::onDeadline()
{
    switch (_phase) {
    case Phase::WaitPaper:
        complain("no paper in the tray after " + std::to_string(_opts.paperWaitSeconds) + " s");
        _status = 1;
        _phase = Phase::Done; // no scan was started: no end of one is due
        return;
    case Phase::Starting:
        complain("the scanner accepted the start but did not begin scanning within " + std::to_string(startSeconds) +
                 " s");
        break;
    case Phase::Scanning:
        complain("the scanner abandoned the scan: nothing reported for " + std::to_string(_opts.timeoutSeconds) + " s");
        break;
    case Phase::Ending:
        complain("the scanner library did not report the end of the scan within " + std::to_string(endGuardSeconds) +
                 " s; sheets it still holds are not kept");
        _status = 1;
        _gaveUp = true;
        _phase = Phase::Done;
        return;
    case Phase::Done:
        return;
    }
    _status = 1;
    stopScanner();
    setPhase(Phase::Ending);
}

void ScanRun::reportError(DeviceState state)
{
    complain(std::string("scanner error: ") + errorText(state));
    _errorSaid = true;
    _status = 1;
}

void ScanRun::onState(DeviceState state)
{
    _lastState = state;
    if (_phase == Phase::WaitPaper && state == DeviceState::PaperOn) {
        if (!startScan()) {
            complain("the scanner refused to start");
            _status = 1;
            _phase = Phase::Done;
        }
        return;
    }
    if (state == DeviceState::Scanning && _phase == Phase::Starting) {
        setPhase(Phase::Scanning);
        return;
    }
    // A lost connection comes as an event of its own.
    if (!core::isError(state) || state == DeviceState::Disconnected)
        return;
    reportError(state);
    if (_phase == Phase::WaitPaper)
        _phase = Phase::Done; // the scan never began
    else if (_phase == Phase::Starting || _phase == Phase::Scanning)
        setPhase(Phase::Ending);
}

void ScanRun::onDeviceLost()
{
    reportError(DeviceState::Disconnected);
    _connected = false;
    // A scan under way still delivers the sheets read before, then ends.
    if (_phase == Phase::WaitPaper)
        _phase = Phase::Done;
    else if (_phase != Phase::Done)
        setPhase(Phase::Ending);
}

void ScanRun::onSheet(Event& e)
{
    ++_fed;
    ++_totalFed;
    if (_phase == Phase::Starting)
        setPhase(Phase::Scanning);
    if (_writeFailed) {
        _notKept.push_back(e.sheet); // after a failed write nothing more is attempted
        return;
    }
    DeliveredSheet sheet;
    sheet.label = label(e.sheet);
    sheet.number = e.sheet;
    sheet.front = e.front.get();
    sheet.back = e.back.get();
    sheet.release = [&e](const core::Page* page) {
        if (page && page == e.front.get())
            e.front.reset();
        else if (page && page == e.back.get())
            e.back.reset();
    };
    std::string line, error;
    if (_output.addSheet(sheet, line, error)) {
        if (!_output.takesSheetsAhead())
            say("sheet " + std::to_string(e.sheet) + ": " + line);
    } else {
        _notKept.push_back(e.sheet);
        writeFailed("sheet " + std::to_string(e.sheet) + ": " + error);
    }
}

void ScanRun::takeOutcomes(bool all)
{
    for (const SheetOutcome& o : _output.outcomes(all)) {
        switch (o.kind) {
        case SheetOutcome::Kind::Kept:
            say("sheet " + std::to_string(o.number) + ": " + o.line);
            break;
        case SheetOutcome::Kind::Failed:
            _notKept.push_back(o.number);
            // After a failure found otherwise, the rest only fail with it.
            if (!_writeFailed)
                writeFailed("sheet " + std::to_string(o.number) + ": " + o.error);
            break;
        case SheetOutcome::Kind::NotTried:
            _notKept.push_back(o.number);
            break;
        }
    }
}

void ScanRun::onLost(const Event& e)
{
    ++_fed;
    ++_totalFed;
    if (_phase == Phase::Starting)
        setPhase(Phase::Scanning);
    const std::string reason = e.detail.empty() ? core::lossReasonName(e.loss) : e.detail;
    say("sheet " + std::to_string(e.sheet) + " lost: " + reason);
    _lost.push_back(label(e.sheet) + " lost: " + reason);
}

void ScanRun::onScanEnd(const Event& e)
{
    if (!_scanStarted)
        return; // not the end of a scan of this run
    switch (e.end) {
    case core::ScanEndReason::Finished:
        if (_phase == Phase::Starting && _fed == 0 && _status == 0 && !_interrupted) {
            complain("the scanner ended the scan without feeding a sheet");
            _status = 1;
        }
        break;
    case core::ScanEndReason::Aborted:
        break; // stopped for us, and said why
    case core::ScanEndReason::Error:
        if (!_errorSaid)
            reportError(e.state);
        break;
    case core::ScanEndReason::DeviceLost:
        if (_connected)
            onDeviceLost();
        break;
    case core::ScanEndReason::NotStarted:
        if (!_interrupted) {
            complain("the scanner accepted the start but did not begin scanning");
            _status = 1;
        }
        break;
    case core::ScanEndReason::Stalled:
        complain("the scanner offered a sheet and sent no data for it: the scan is given up");
        _status = 1;
        break;
    case core::ScanEndReason::Closed:
        complain("the scan ended with the connection to the scanner closed");
        _status = 1;
        break;
    }
    _phase = Phase::Done;
}

void ScanRun::onSignal()
{
    _interrupted = true;
    complain(std::string(signalName(pendingSignal())) + ": stopping the scanner");
    switch (_phase) {
    case Phase::WaitPaper:
        _phase = Phase::Done;
        break;
    case Phase::Starting:
    case Phase::Scanning:
        // Every sheet read whole is still written; the rest is named.
        stopScanner();
        setPhase(Phase::Ending);
        break;
    default:
        break;
    }
}

bool ScanRun::startScan()
{
    if (!_scanner.startScan(0))
        return false;
    say("Scanning...");
    _scanStarted = true;
    setPhase(Phase::Starting);
    return true;
}

void ScanRun::stopScanner()
{
    if (!_aborted && _connected) {
        _scanner.abortScan();
        _aborted = true;
    }
}

void ScanRun::writeFailed(const std::string& error)
{
    complain(error);
    _writeFailed = true;
    _status = 1;
    if (_phase == Phase::Starting || _phase == Phase::Scanning) {
        stopScanner();
        setPhase(Phase::Ending);
    }
}

int ScanRun::finishOutput()
{
    int status = _status;
    if (_writeFailed) {
        _output.cancel();
        if (_output.isDocument() && _totalFed > 0)
            complain(_output.where() + " was not written: sheet(s) 1 to " + std::to_string(_totalFed) +
                     " were scanned but not kept");
    } else {
        // The first signal stops the scan and keeps what is complete; a
        // second one gives up the document still being finished.
        std::string error;
        if (!_output.finish(error, [] { return signalCount() >= 2; })) {
            complain(error);
            status = 1;
            if (_totalFed > 0)
                complain("sheet(s) 1 to " + std::to_string(_totalFed) + " were scanned but not kept");
        }
    }
    if (!_lost.empty())
        status = 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - _runStart).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    std::string summary = "Summary: " + std::to_string(_output.pagesKept()) + " page(s) kept from " +
                          std::to_string(_totalFed) + " sheet(s), " + megabytes(_output.bytesOnDisk()) + " on disk, " +
                          time;
    const std::string kept = _output.keptSummary();
    if (!kept.empty())
        summary += " (" + kept + ")";
    for (const std::string& lost : _lost)
        summary += "; " + lost;
    if (!_output.blankSides().empty())
        summary += std::string(_opts.markBlankPages ? "; blank (kept): " : "; left out as blank: ") +
                   joined(_output.blankSides());
    say(summary + ".");
    return status;
}
