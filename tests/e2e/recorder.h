#pragma once

// Collects what the library reports, on whatever thread it reports it, and
// lets a test wait for a condition with a bound. Every bound is a base time
// on a quiet machine, scaled here by the suite's one time scale (testtime.h):
// callers pass the base. A wait that runs out is a failure of the test, so
// the bounds are generous; they never measure speed.

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "loghelper.h"
#include "savrinscan.h"
#include "scannersim.h"
#include "testtime.h"

namespace e2e {

struct Sheet {
    std::vector<uchar> front; // BMP file bytes; empty when the side was not delivered
    std::vector<uchar> back;
    bool frontNull = true;
    bool backNull = true;
};

class Recorder
{
public:
    explicit Recorder(savrin::SavrinScan& dev)
        : _start(std::chrono::steady_clock::now())
    {
        // Direct connections: the lambdas run on the library's threads.
        _connections[0] = QObject::connect(&dev, &savrin::SavrinScan::InfoChanged, [this](savrin::eDeviceInfo info) {
            std::lock_guard<std::mutex> lock(_m);
            _infos.push_back(info);
            _events.push_back(QString("info %1").arg(int(info)));
            noteLocked("info " + QString::number(int(info)));
            _cv.notify_all();
        });
        _connections[1] = QObject::connect(&dev, &savrin::SavrinScan::ImageGenerated, [this](uchar* f, int fl, uchar* b, int bl) {
            Sheet s;
            s.frontNull = f == nullptr;
            s.backNull = b == nullptr;
            if (f)
                s.front.assign(f, f + fl);
            if (b)
                s.back.assign(b, b + bl);
            delete[] f;
            delete[] b;
            std::lock_guard<std::mutex> lock(_m);
            _sheets.push_back(std::move(s));
            _events.push_back("image");
            noteLocked(QString("image %1 + %2 bytes").arg(fl).arg(bl));
            _cv.notify_all();
        });
        _connections[2] = QObject::connect(&dev, &savrin::SavrinScan::ScanEnd, [this]() {
            std::lock_guard<std::mutex> lock(_m);
            ++_scanEnds;
            _events.push_back("scanend");
            noteLocked("scanend");
            _cv.notify_all();
        });
        _connections[3] = QObject::connect(&dev, &savrin::SavrinScan::SheetLost, [this](int sheet, QString reason) {
            std::lock_guard<std::mutex> lock(_m);
            _events.push_back(QString("lost %1").arg(sheet));
            noteLocked(QString("lost %1: %2").arg(sheet).arg(reason));
            _cv.notify_all();
        });
        savrin::LogHelper::SetSink([this](const QString& line) {
            std::lock_guard<std::mutex> lock(_m);
            _log << line;
            noteLocked("log: " + line);
            _cv.notify_all();
        });
    }
    ~Recorder()
    {
        for (const QMetaObject::Connection& c : _connections)
            QObject::disconnect(c);
        savrin::LogHelper::SetSink({});
    }

    // Waits until pred() holds (called under the lock); false when it still
    // does not after the scaled ceiling of baseMs.
    bool waitFor(const std::function<bool()>& pred, int baseMs = 20000)
    {
        // Woken by every report, and every few milliseconds for conditions
        // on the simulator's side, which reports nothing.
        const auto deadline = std::chrono::steady_clock::now() + testtime::ceiling(baseMs);
        std::unique_lock<std::mutex> lock(_m);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            _cv.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }
    bool waitForInfo(savrin::eDeviceInfo info, int baseMs = 20000)
    {
        return waitFor([&] { return std::find(_infos.begin(), _infos.end(), info) != _infos.end(); }, baseMs);
    }
    bool waitForScanEnds(int n, int baseMs = 60000)
    {
        return waitFor([&] { return _scanEnds >= n; }, baseMs);
    }
    bool waitForLog(const QString& line, int baseMs = 20000)
    {
        return waitFor([&] { return _log.contains(line); }, baseMs);
    }

    // What was seen, for the message of a failing check: the reports and
    // the library's log lines in arrival order, each with the milliseconds
    // since the recorder began (or since the last clear), the last `lines`.
    std::string timeline(int lines = 80)
    {
        std::lock_guard<std::mutex> lock(_m);
        const int from = std::max(0, int(_timeline.size()) - lines);
        QString out = QString("%1 reports and log lines, the last %2:\n").arg(_timeline.size()).arg(_timeline.size() - from);
        out += _timeline.mid(from).join("\n");
        return out.toStdString();
    }

    std::vector<savrin::eDeviceInfo> infos()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _infos;
    }
    std::vector<Sheet> sheets()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _sheets;
    }
    // Copies of their own, not shares of the recorder's lists: a shared
    // list that the caller detaches while a library thread appends to the
    // original would race on the list's memory.
    QStringList events()
    {
        std::lock_guard<std::mutex> lock(_m);
        return ownCopy(_events);
    }
    QStringList log()
    {
        std::lock_guard<std::mutex> lock(_m);
        return ownCopy(_log);
    }
    int scanEnds()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _scanEnds;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_m);
        _infos.clear();
        _sheets.clear();
        _events.clear();
        _log.clear();
        _timeline.clear();
        _scanEnds = 0;
        _start = std::chrono::steady_clock::now();
    }

    // Access for waitFor predicates (the lock is held while they run).
    const std::vector<savrin::eDeviceInfo>& infosLocked() const { return _infos; }
    const std::vector<Sheet>& sheetsLocked() const { return _sheets; }
    const QStringList& logLocked() const { return _log; }

private:
    static QStringList ownCopy(const QStringList& list)
    {
        QStringList copy;
        copy.reserve(list.size());
        for (const QString& s : list)
            copy << QString(s.constData(), s.size());
        return copy;
    }
    void noteLocked(const QString& what)
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _start).count();
        _timeline << QString("%1 ms  %2").arg(ms, 7).arg(what);
    }

    std::chrono::steady_clock::time_point _start;
    QMetaObject::Connection _connections[4];
    std::mutex _m;
    std::condition_variable _cv;
    std::vector<savrin::eDeviceInfo> _infos;
    std::vector<Sheet> _sheets;
    QStringList _events;
    QStringList _log;
    QStringList _timeline;
    int _scanEnds = 0;
};

// A clean simulated world, an initialized facade and a recorder on it;
// afterwards the library is released and no handle is left open.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scansim::reset();
        rec = std::make_unique<Recorder>(dev);
        ASSERT_TRUE(dev.Initialize());
    }
    void TearDown() override
    {
        // A failure shows what the library reported and logged before it
        // (E2E_DUMP: all of it, and for every test).
        if (HasFailure() || getenv("E2E_DUMP"))
            fprintf(stderr, "%s\n", rec->timeline(getenv("E2E_DUMP") ? 100000 : 80).c_str());
        dev.Release();
        rec.reset();
        EXPECT_EQ(scansim::openHandles(), 0);
    }

    savrin::SavrinScan dev;
    std::unique_ptr<Recorder> rec;
};

} // namespace e2e
