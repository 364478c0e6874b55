// Measures how the main window answers while sheets arrive as fast as the
// library can make them: the real window on the simulated scanner, a tray of
// colour sheets, unthrottled. Every 10 ms a probe is posted to the GUI
// thread's event loop; the time until it runs is the window's answer time.
// Prints the answer times (median, 99th percentile, worst), the scan's
// duration and the process's peak resident memory.
//
//   QT_QPA_PLATFORM=offscreen measure_responsiveness [sheets] [dpi] [MB/s, 0 = unthrottled]
//
// Not a test: it takes as long as the scan does and its figures depend on
// the machine.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "savrinutility.h"
#include "scannersim.h"

namespace {

// A line of /proc/self/status in kB: "VmHWM" (peak resident), "VmRSS".
long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

long peakResidentKb()
{
    return statusKb("VmHWM");
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int sheets = argc > 1 ? atoi(argv[1]) : 100;
    const int dpi = argc > 2 ? atoi(argv[2]) : 300;
    const double rate = argc > 3 ? atof(argv[3]) : 0;

    // Colour at the chosen resolution, both sides, in the window's settings
    // file (resolution, side, type, threshold, light, double-feed check).
    {
        QByteArray cfg = QByteArray::fromHex("012c0002000000800701");
        cfg[0] = char(dpi >> 8);
        cfg[1] = char(dpi & 0xff);
        QFile file(QCoreApplication::applicationDirPath() + "/utility.cfg");
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(cfg);
    }
    scansim::reset();
    scansim::setRate(rate);
    scansim::addSheets(sheets);
    const long trayKb = statusKb("VmRSS");

    std::unique_ptr<SavrinUtility> window(new SavrinUtility(&app, nullptr));
    window->show();
    QListWidget* list = window->findChild<QListWidget*>("listWidget_ImageList");
    QPushButton* open = window->findChild<QPushButton*>("pushButton_Open");
    QPushButton* start = window->findChild<QPushButton*>("pushButton_StartScan");

    std::vector<double> answers;
    QElapsedTimer clock;
    clock.start();
    bool measuring = false;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 posted = clock.nsecsElapsed();
        QMetaObject::invokeMethod(
            &app, [&, posted] { answers.push_back((clock.nsecsElapsed() - posted) / 1e6); }, Qt::QueuedConnection);
    });

    qint64 scanStart = 0;
    QTimer step;
    step.setInterval(20);
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (open->isEnabled()) {
            open->click();
            return;
        }
        if (!measuring && start->isEnabled()) {
            measuring = true;
            scanStart = clock.elapsed();
            probe.start();
            start->click();
            return;
        }
        if (measuring && list->count() >= sheets) {
            probe.stop();
            step.stop();
            app.quit();
        }
    });
    step.start();
    QTimer::singleShot(600000, &app, [&] {
        std::fprintf(stderr, "gave up after 10 minutes with %d sheets listed\n", list->count());
        app.quit();
    });
    app.exec();
    const double seconds = (clock.elapsed() - scanStart) / 1000.0;

    std::printf("sheets listed: %d of %d (colour, %d dpi, both sides, %s)\n", list->count(), sheets, dpi,
                rate > 0 ? qPrintable(QString("%1 MB/s").arg(rate)) : "unthrottled");
    std::printf("scan time: %.1f s\n", seconds);
    std::printf("answer time over %zu probes: median %.1f ms, 99th percentile %.1f ms, worst %.1f ms\n",
                answers.size(), percentile(answers, 0.5), percentile(answers, 0.99),
                answers.empty() ? 0.0 : *std::max_element(answers.begin(), answers.end()));
    std::printf("peak resident memory: %.0f MB (%.0f MB before the window, the simulator's tray loaded)\n",
                peakResidentKb() / 1024.0, trayKb / 1024.0);
    window->CloseDeivce();
    window.reset();
    return 0;
}
