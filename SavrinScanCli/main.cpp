// savrin-scan: opens the scanner, waits for paper, scans until the scan
// ends and writes every sheet's files into a folder. Nothing is reported as
// kept that is not complete on disk under its final name; every wait has a
// deadline; Ctrl-C and SIGTERM stop the scanner and keep what is finished.

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "eventqueue.h"
#include "outputfolder.h"
#include "savrinscan.h"
#include "scanoptions.h"
#include "sheetoutput.h"

using namespace savrin;
using Clock = std::chrono::steady_clock;

namespace {

// ------------------------------------------------------------ signals

std::atomic<int> pendingSignal{0};
std::atomic<int> signalCount{0};

extern "C" void onSignal(int sig)
{
    int none = 0;
    pendingSignal.compare_exchange_strong(none, sig);
    signalCount.fetch_add(1);
}

void installSignalHandlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // a file being written is finished, not torn
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A file-size limit makes a write fail (EFBIG) instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

// ------------------------------------------------------------ library events

const char* errorText(eDeviceInfo info)
{
    switch (info) {
    case eError_TrayClose: return "the tray is closed";
    case eError_UpcoverOpen: return "the upper cover is open";
    case eError_PaperIn: return "paper feed error";
    case eError_Lift: return "lift table error";
    case eError_Jam: return "paper jam";
    case eError_Double: return "double feed (two sheets at once)";
    case eError_FPGA: return "internal scanner error (FPGA)";
    case eError_Disconnected: return "the connection to the scanner was lost";
    default: return nullptr;
    }
}

// ------------------------------------------------------------ output

void out(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void err(const QString& line)
{
    std::fputs(("savrin-scan: " + line).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

QString listOfSheets(const QList<int>& sheets)
{
    QStringList parts;
    for (int n : sheets)
        parts << QString::number(n);
    return parts.join(", ");
}

// ------------------------------------------------------------ one run

// Deadlines of the waits (seconds). The scanner reports scanning within
// moments of the start command; after an error or an interruption it
// returns to standby within a second.
constexpr int startSeconds = 15;
constexpr int endAfterErrorSeconds = 5;
// After a lost connection: the worker still delivers the sheets it holds,
// each within well under a second.
constexpr int drainQuietSeconds = 3;
constexpr int drainMostSeconds = 30;
constexpr int settleMilliseconds = 300;

class ScanRun
{
public:
    ScanRun(const ScanOptions& opts, SheetOutput& output, SavrinScan& dev, EventQueue& events)
        : _opts(opts), _output(output), _dev(dev), _events(events)
    {
    }

    // Runs every scan; the program's exit status.
    int run();

private:
    // Settling: the scan has ended; what the scanner reports right after
    // (a lost connection, an error) still counts.
    enum class Phase { WaitPaper, Starting, Scanning, Ending, Draining, Settling, Done };

    void scanOnce(int scan);
    void onInfo(eDeviceInfo info);
    void onImage(Event& e);
    void onSignal();
    void stopScanner();
    void setPhase(Phase p, int seconds);
    void writeFailed(const QString& error);
    bool startScan();
    void setSettling()
    {
        _phase = Phase::Settling;
        _deadline = Clock::now() + std::chrono::milliseconds(settleMilliseconds);
    }
    int finishOutput();

    const ScanOptions& _opts;
    SheetOutput& _output;
    SavrinScan& _dev;
    EventQueue& _events;

    int _status = 0;
    bool _connected = true;
    bool _writeFailed = false;
    bool _interrupted = false;
    bool _aborted = false;
    Phase _phase = Phase::WaitPaper;
    Clock::time_point _deadline;
    Clock::time_point _drainUntil;
    int _sheets = 0;      // sheets of the current scan delivered by the library
    int _totalSheets = 0; // of the whole run
    int _scan = 0;
    eDeviceInfo _lastInfo = eStandby;
    QList<int> _notKept;  // of the current scan
    Clock::time_point _started = Clock::now();
};

void ScanRun::setPhase(Phase p, int seconds)
{
    _phase = p;
    _deadline = Clock::now() + std::chrono::seconds(seconds);
}

void ScanRun::stopScanner()
{
    if (!_aborted && _connected) {
        _dev.AbortScan();
        _aborted = true;
    }
}

int ScanRun::run()
{
    for (int scan = 1; scan <= _opts.scans && _connected && _status == 0 && !_interrupted; ++scan)
        scanOnce(scan);
    const int status = finishOutput();
    if (_interrupted || pendingSignal.load() != 0) {
        const int sig = pendingSignal.load();
        const QString kept = _output.keptSummary();
        out(QString("Interrupted by %1: %2.").arg(signalName(sig)).arg(kept.isEmpty() ? "nothing kept" : "kept " + kept));
        return 128 + sig;
    }
    return status;
}

QString megabytes(long long bytes)
{
    return QString::number(bytes / 1e6, 'f', bytes < 10000000 ? 2 : 1) + " MB";
}

int ScanRun::finishOutput()
{
    int status = _status;
    if (_writeFailed) {
        _output.cancel();
        if (_output.isDocument() && _totalSheets > 0)
            err(QString("%1 was not written: sheet(s) 1 to %2 were scanned but not kept")
                    .arg(_output.where())
                    .arg(_totalSheets));
    } else {
        // The first signal stops the scan and keeps what is complete; a
        // second one gives up the document still being finished.
        QString error;
        if (!_output.finish(error, [] { return signalCount.load() >= 2; })) {
            err(error);
            status = 1;
            if (_totalSheets > 0)
                err(QString("sheet(s) 1 to %1 were scanned but not kept").arg(_totalSheets));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - _started).count();
    QString summary = QString("Summary: %1 page(s) kept from %2 sheet(s), %3 on disk, %4 s")
                          .arg(_output.pagesKept())
                          .arg(_totalSheets)
                          .arg(megabytes(_output.bytesOnDisk()))
                          .arg(seconds, 0, 'f', 1);
    const QString kept = _output.keptSummary();
    if (!kept.isEmpty())
        summary += QString(" (%1)").arg(kept);
    const QStringList blank = _output.blankSides();
    if (!blank.isEmpty())
        summary += QString("; left out as blank: %1").arg(blank.join(", "));
    out(summary + ".");
    return status;
}

void ScanRun::scanOnce(int scan)
{
    _scan = scan;
    out(QString("Scan %1 of %2: waiting up to %3 s for paper in the tray...")
            .arg(scan)
            .arg(_opts.scans)
            .arg(_opts.paperWaitSeconds));
    setPhase(Phase::WaitPaper, _opts.paperWaitSeconds);
    _sheets = 0;
    _notKept.clear();
    _aborted = false;
    // Paper reported ready before this scan began (while the last one settled).
    bool started = _lastInfo == ePaperOn && startScan();
    while (_phase != Phase::Done) {
        if (pendingSignal.load() != 0 && !_interrupted)
            onSignal();
        if (!_writeFailed) {
            const QString background = _output.backgroundError();
            if (!background.isEmpty())
                writeFailed(background);
        }
        if (_interrupted && signalCount.load() > 1)
            break; // asked twice: stop waiting for the scanner
        const Clock::time_point now = Clock::now();
        Clock::time_point until = _deadline;
        if (_phase == Phase::Draining)
            until = std::min(_deadline, _drainUntil);
        // Short slices, so that a signal is seen at once. Events already
        // queued come first: a sheet delivered is written before any deadline
        // ends the wait.
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        Event e;
        if (!_events.pop(e, std::min(left, 100LL))) {
            if (Clock::now() >= until) {
                switch (_phase) {
                case Phase::WaitPaper:
                    err(QString("no paper in the tray after %1 s").arg(_opts.paperWaitSeconds));
                    _status = 1;
                    break;
                case Phase::Starting:
                    err(QString("the scanner accepted the start but did not begin scanning within %1 s").arg(startSeconds));
                    _status = 1;
                    stopScanner();
                    break;
                case Phase::Scanning:
                    err(QString("the scanner abandoned the scan: nothing reported for %1 s").arg(_opts.timeoutSeconds));
                    _status = 1;
                    stopScanner();
                    break;
                case Phase::Ending:
                    if (!_interrupted)
                        err("the scanner did not report the end of the scan");
                    _status = _status ? _status : 1;
                    break;
                case Phase::Draining:
                case Phase::Settling:
                case Phase::Done:
                    break;
                }
                _phase = Phase::Done;
                break;
            }
            continue;
        }
        if (_phase == Phase::Scanning)
            setPhase(Phase::Scanning, _opts.timeoutSeconds); // the scanner is alive
        switch (e.kind) {
        case Event::Info:
            _lastInfo = e.info;
            if (_phase == Phase::WaitPaper && e.info == ePaperOn) {
                if (startScan()) {
                    started = true;
                } else {
                    err("the scanner refused to start");
                    _status = 1;
                    _phase = Phase::Done;
                }
            } else {
                onInfo(e.info);
            }
            break;
        case Event::Image:
            onImage(e);
            if (_phase == Phase::Starting)
                setPhase(Phase::Scanning, _opts.timeoutSeconds);
            if (_phase == Phase::Draining)
                _drainUntil = Clock::now() + std::chrono::seconds(drainQuietSeconds);
            break;
        case Event::End:
            if (_phase == Phase::Starting && _sheets == 0 && _status == 0 && !_interrupted) {
                err("the scanner ended the scan without feeding a sheet");
                _status = 1;
            }
            // The library ends a scan on a lost connection from one thread and
            // reports the loss from another: give the report a moment.
            if (_phase == Phase::Settling || _phase == Phase::Draining || !_connected)
                _phase = Phase::Done;
            else
                setSettling();
            break;
        }
    }
    if (!_connected) {
        _events.close();    // the worker may be waiting for room: it must not wait for this close
        _dev.CloseDevice(); // after every sheet already read has been written
    }
    if (started)
        out(QString("Scan %1 ended: %2 sheet(s).").arg(scan).arg(_sheets));
    if (!_notKept.isEmpty() && !_output.isDocument())
        err(QString("sheet(s) %1 of scan %2 were scanned but not kept").arg(listOfSheets(_notKept)).arg(scan));
}

void ScanRun::onInfo(eDeviceInfo info)
{
    if (info == eScanning && _phase == Phase::Starting) {
        setPhase(Phase::Scanning, _opts.timeoutSeconds);
        return;
    }
    const char* text = errorText(info);
    if (!text)
        return;
    err(QString("scanner error: %1").arg(text));
    _status = 1;
    if (info == eError_Disconnected) {
        // The polling thread has ended; the worker still hands over the sheets it holds.
        _connected = false;
        setPhase(Phase::Draining, drainMostSeconds);
        _drainUntil = Clock::now() + std::chrono::seconds(drainQuietSeconds);
    } else if (_phase == Phase::WaitPaper) {
        _phase = Phase::Done; // the scan never began
    } else if (_phase == Phase::Starting || _phase == Phase::Scanning) {
        setPhase(Phase::Ending, endAfterErrorSeconds);
    }
}

void ScanRun::onSignal()
{
    _interrupted = true;
    err(QString("%1: stopping the scanner").arg(signalName(pendingSignal.load())));
    switch (_phase) {
    case Phase::WaitPaper:
        _phase = Phase::Done;
        break;
    case Phase::Starting:
    case Phase::Scanning:
        stopScanner();
        setPhase(Phase::Ending, endAfterErrorSeconds);
        break;
    default:
        break;
    }
}

bool ScanRun::startScan()
{
    if (!_dev.StartScan(0))
        return false;
    out("Scanning...");
    setPhase(Phase::Starting, startSeconds);
    return true;
}

void ScanRun::writeFailed(const QString& error)
{
    err(error);
    _writeFailed = true;
    _status = 1;
    if (_phase == Phase::Starting || _phase == Phase::Scanning) {
        stopScanner();
        setPhase(Phase::Ending, endAfterErrorSeconds);
    }
}

void ScanRun::onImage(Event& e)
{
    ++_sheets;
    ++_totalSheets;
    if (_writeFailed) {
        _notKept << _sheets; // after a failed write nothing more is attempted
    } else {
        DeliveredSheet sheet;
        sheet.label = _opts.scans > 1 ? QString("scan %1 sheet %2").arg(_scan).arg(_sheets) : QString("sheet %1").arg(_sheets);
        sheet.front = e.front;
        sheet.frontLen = e.frontLen;
        sheet.back = e.back;
        sheet.backLen = e.backLen;
        QString line, error;
        if (_output.addSheet(sheet, line, error)) {
            out(QString("sheet %1: %2").arg(_sheets).arg(line));
        } else {
            _notKept << _sheets;
            writeFailed(QString("sheet %1: %2").arg(_sheets).arg(error));
        }
    }
    _events.imageDone(e);
    delete[] e.front;
    delete[] e.back;
    e.front = e.back = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    installSignalHandlers();
    QCoreApplication app(argc, argv);
    ScanOptions opts;
    QString error;
    if (!parseScanOptions(app.arguments().mid(1), opts, error)) {
        err(error);
        std::fputs("Try 'savrin-scan --help'.\n", stderr);
        return 2;
    }
    if (opts.help) {
        std::fputs(scanOptionsHelp().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Everything that can be checked before a sheet is fed: the folder or
    // file, the recognition languages.
    std::unique_ptr<SheetOutput> output = SheetOutput::create(opts);
    if (!output->prepare(error)) {
        err(error);
        return 1;
    }
    for (const QString& note : output->notes())
        out(note);

    // Declared before the scanner object: the library's threads push into it until Release.
    EventQueue events;
    SavrinScan dev;
    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(ushort(opts.dpi));
    cfg->setScanSide(uchar(opts.side));
    cfg->setImageType(uchar(opts.imageType));
    cfg->setWhiteBlackThreshold(opts.threshold);
    if (opts.imageType != 2)
        cfg->setLightColor(uchar(opts.light));
    cfg->setDoublePaperCheck(opts.doubleFeed);

    QObject::connect(&dev, &SavrinScan::InfoChanged, [&](eDeviceInfo info) { events.push({Event::Info, info}); });
    QObject::connect(&dev, &SavrinScan::ImageGenerated, [&](uchar* f, int fl, uchar* b, int bl) {
        events.push({Event::Image, eStandby, f, fl, b, bl});
    });
    QObject::connect(&dev, &SavrinScan::ScanEnd, [&]() { events.push({Event::End}); });

    if (!dev.Initialize()) {
        err("the USB library could not be started");
        return 1;
    }
    if (!dev.OpenDevice()) {
        err("no scanner found, or no permission to open it (is the udev rule installed?)");
        dev.Release();
        output->cancel();
        return 1;
    }
    ScanRun run(opts, *output, dev, events);
    const int status = run.run();
    events.close(); // no more sheets are written: a worker waiting for room goes on
    dev.Release();
    OutputFolder::removeOwnTemporaries();
    return status;
}
