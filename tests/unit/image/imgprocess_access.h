#pragma once

// Reaches the private image steps of ImgProcess for tests, fuzzing and
// benchmarks. An ImgProcess built with a null facade is enough: the steps
// read only the device constants.
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

#include "deviceconfig.h"
#include "dibfile.h"
#include "page.h"
#include "imgprocess.h"
#include "loghelper.h"
#include "pagebuffer.h"

namespace savrin {

class ImgProcessTestAccess
{
public:
    static void split(ImgProcess& p, ImgProcess::DataInfo* info, uchar*& front, int& wFront, int& hFront, uchar*& back,
                      int& wBack, int& hBack)
    {
        p.extractFrontAndBackImageData(info, front, wFront, hFront, back, wBack, hBack);
    }
    static uchar* yuv442ToRGB(ImgProcess& p, uchar* yuv, int w, int h) { return p.yuv442ToRGB(yuv, w, h); }
    static void reverse(ImgProcess& p, uchar*& arr, int len) { p.reverse(arr, len); }
    static uchar* tiltCorrection(ImgProcess& p, uchar* pixel, int& w, int& h, int channels)
    {
        return p.imageTiltCorrection(pixel, w, h, channels);
    }
    static void binarize(ImgProcess& p, uchar* grey, int w, int h, int threshold)
    {
        p.imageBinarization(grey, w, h, threshold);
    }
    // The worker's whole-sheet call, into pages.
    static ImgProcess::SheetResult processPages(ImgProcess& p, ImgProcess::DataInfo* info, int scanSide,
                                                int imageType, int threshold, ImgProcess::SheetPages& out)
    {
        return p.processSheet(info, scanSide, imageType, threshold, out);
    }
    // The same, with the pages encoded as the BMP files the facade delivers;
    // the buffers go to the caller.
    static bool processSheet(ImgProcess& p, ImgProcess::DataInfo* info, int scanSide, int imageType, int threshold,
                             uchar*& front, int& frontLen, uchar*& back, int& backLen)
    {
        ImgProcess::SheetPages out;
        const bool ok = p.processSheet(info, scanSide, imageType, threshold, out) == ImgProcess::SheetResult::Made;
        front = back = nullptr;
        frontLen = backLen = 0;
        if (out.front)
            front = core::newBmpFile(*out.front, frontLen);
        if (out.back)
            back = core::newBmpFile(*out.back, backLen);
        return ok;
    }
};

// A device configuration and an ImgProcess that uses it.
struct ImageSteps {
    DeviceConfig cfg;
    ImgProcess proc{nullptr, &cfg};
};

// Collects the library's log lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        LogHelper::SetSink([this](const QString& line) {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back(line);
        });
    }
    ~LogCapture() { LogHelper::SetSink(LogHelper::Sink()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<QString> lines()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    int count(const QString& prefix)
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    std::mutex _mutex;
    std::vector<QString> _lines;
};

// A raw sheet record owning a copy of the bytes, in a buffer of the kind the
// polling thread reads sheets into.
inline std::unique_ptr<ImgProcess::DataInfo> makeSheet(const std::vector<uchar>& raw, int dpi, int channels)
{
    auto info = std::make_unique<ImgProcess::DataInfo>();
    info->Data = detail::newRawSheetBuffer(raw.size());
    std::copy(raw.begin(), raw.end(), info->Data);
    info->DataLen = int(raw.size());
    info->ImgDPI = dpi;
    info->ImgChannel = channels;
    return info;
}

} // namespace savrin
