// savrin-scan: opens the scanner, waits for paper, scans until the scan
// ends and writes every sheet's BMP files into a folder.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "savrinscan.h"
#include "scanoptions.h"

using namespace savrin;

namespace {

// What the library reported, handed from its threads to the main thread.
struct Event {
    enum Kind { Info, Image, End } kind;
    eDeviceInfo info = eStandby;
    uchar* front = nullptr;
    int frontLen = 0;
    uchar* back = nullptr;
    int backLen = 0;
};

class EventQueue
{
public:
    void push(Event e)
    {
        std::lock_guard<std::mutex> lock(_m);
        _events.push_back(e);
        _cv.notify_one();
    }
    // Waits up to `ms` for the next event; false on time-out.
    bool pop(Event& e, int ms)
    {
        std::unique_lock<std::mutex> lock(_m);
        if (!_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !_events.empty(); }))
            return false;
        e = _events.front();
        _events.pop_front();
        return true;
    }
    ~EventQueue()
    {
        for (Event& e : _events) {
            delete[] e.front;
            delete[] e.back;
        }
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<Event> _events;
};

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

QString sheetName(int n)
{
    return QString::fromUtf8("图像%1").arg(n);
}

// The first sheet number after those already in the folder, so that earlier
// scans are never overwritten.
int firstFreeNumber(const QDir& dir)
{
    static const QRegularExpression pattern(QString::fromUtf8("^图像(\\d+)_[FB]\\.bmp$"));
    int highest = 0;
    for (const QString& name : dir.entryList(QDir::Files)) {
        QRegularExpressionMatch m = pattern.match(name);
        if (m.hasMatch())
            highest = std::max(highest, m.captured(1).toInt());
    }
    return highest + 1;
}

QString bmpSize(const uchar* bmp, int len)
{
    if (!bmp || len < 26)
        return QString();
    int32_t w, h;
    std::memcpy(&w, bmp + 18, 4);
    std::memcpy(&h, bmp + 22, 4);
    return QString("%1x%2").arg(w).arg(h);
}

bool writeFile(const QString& path, const uchar* data, int len)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool ok = f.write(reinterpret_cast<const char*>(data), len) == len;
    f.close();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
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
    QDir dir(opts.outputDir);
    if (!dir.exists() && !QDir().mkpath(opts.outputDir)) {
        err(QString("cannot create the output folder %1").arg(opts.outputDir));
        return 2;
    }

    SavrinScan dev;
    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(ushort(opts.dpi));
    cfg->setScanSide(uchar(opts.side));
    cfg->setImageType(uchar(opts.imageType));
    cfg->setWhiteBlackThreshold(opts.threshold);
    if (opts.imageType != 2)
        cfg->setLightColor(uchar(opts.light));
    cfg->setDoublePaperCheck(opts.doubleFeed);

    EventQueue events;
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
        return 1;
    }

    int number = firstFreeNumber(dir);
    if (number > 1)
        out(QString("Images already in %1: numbering continues at %2.").arg(dir.absolutePath()).arg(number));
    int status = 0;
    bool connected = true;

    for (int scan = 1; scan <= opts.scans && connected && status == 0; ++scan) {
        out(QString("Scan %1 of %2: waiting up to %3 s for paper in the tray...")
                .arg(scan)
                .arg(opts.scans)
                .arg(opts.paperWaitSeconds));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.paperWaitSeconds);
        bool started = false;
        bool ended = false;
        int sheets = 0;
        // After an error during a scan, the end of the scan is awaited this long at most.
        bool failed = false;
        std::chrono::steady_clock::time_point endDeadline;
        while (connected && !ended) {
            int waitMs = 1000;
            if (failed && std::chrono::steady_clock::now() >= endDeadline) {
                err("the scanner abandoned the scan");
                break;
            }
            if (!started) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    err(QString("no paper in the tray after %1 s").arg(opts.paperWaitSeconds));
                    status = 1;
                    break;
                }
                waitMs = int(std::min<long long>(left.count(), 1000));
            }
            Event e;
            if (!events.pop(e, waitMs))
                continue;
            switch (e.kind) {
            case Event::Info:
                if (const char* text = errorText(e.info)) {
                    err(QString("scanner error: %1").arg(text));
                    status = 1;
                    if (e.info == eError_Disconnected) {
                        connected = false;
                        dev.CloseDevice();
                    } else if (!started) {
                        ended = true; // the scan never began
                    } else if (!failed) {
                        failed = true;
                        endDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    }
                } else if (e.info == ePaperOn && !started) {
                    if (!dev.StartScan(0)) {
                        err("the scanner refused to start");
                        status = 1;
                        ended = true;
                    } else {
                        started = true;
                        out("Scanning...");
                    }
                }
                break;
            case Event::Image: {
                QString name = sheetName(number++);
                QStringList files;
                auto writeSide = [&](const uchar* bmp, int len, const char* suffix) {
                    if (!bmp)
                        return;
                    QString file = name + suffix;
                    if (!writeFile(dir.filePath(file), bmp, len)) {
                        err(QString("cannot write %1").arg(dir.filePath(file)));
                        status = 1;
                    }
                    files << QString("%1 (%2)").arg(file, bmpSize(bmp, len));
                };
                writeSide(e.front, e.frontLen, "_F.bmp");
                writeSide(e.back, e.backLen, "_B.bmp");
                delete[] e.front;
                delete[] e.back;
                ++sheets;
                out(QString("sheet %1: %2").arg(sheets).arg(files.isEmpty() ? "no side kept" : files.join(", ")));
                break;
            }
            case Event::End:
                ended = true;
                break;
            }
        }
        if (started)
            out(QString("Scan %1 ended: %2 sheet(s).").arg(scan).arg(sheets));
    }
    dev.Release();
    return status;
}
