#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

#include "savrinscan_global.h"

namespace savrin {

class DeviceConfig;

// The operator's six scan settings and the 10-byte settings file. The
// setters of the four settings that reach the scanner patch the matching
// command template; the facade sends the templates when it opens the device.
class SAVRINSCAN_EXPORT SavrinConfig
{
public:
    explicit SavrinConfig(DeviceConfig* devCfg);
    ~SavrinConfig();

    ushort getDPI() const { return Dev_DPI.load(std::memory_order_relaxed); }
    void setDPI(ushort dpi);

    uchar getScanSide() const { return Img_ScanSide.load(std::memory_order_relaxed); }
    void setScanSide(uchar side) { Img_ScanSide.store(side, std::memory_order_relaxed); }

    uchar getImageType() const { return Dev_ImageType.load(std::memory_order_relaxed); }
    void setImageType(uchar type);

    int getWhiteBlackThreshold() const { return Img_WhiteBlackThreshold.load(std::memory_order_relaxed); }
    void setWhiteBlackThreshold(int threshold);

    uchar getLightColor() const { return Dev_LightColor.load(std::memory_order_relaxed); }
    void setLightColor(uchar color);

    bool isDoublePaperCheck() const { return Dev_DoublePaperCheck.load(std::memory_order_relaxed); }
    void setDoublePaperCheck(bool check);

    // Writes the 10-byte settings file through a temporary file renamed
    // into place; false when it could not be written (the old file, if any,
    // is then unchanged).
    bool SaveToFile(const QString& filePath);
    // Reads the settings file if it exists. Every field is checked against
    // its legal values; a missing or illegal one takes its default (and is
    // logged). True when the file held six legal values; false when it is
    // missing (nothing changes) or a field had to take its default. What is
    // not a regular file (a pipe, a device) is not read, without blocking:
    // every field takes its default.
    bool ReadFromFile(const QString& filePath);

private:
    // The settings are written on the owner's thread and read on the
    // library's polling and worker threads, hence atomic.
    DeviceConfig* _devCfg;
    std::atomic<ushort> Dev_DPI;
    std::atomic<uchar> Img_ScanSide;
    std::atomic<uchar> Dev_ImageType;
    std::atomic<int> Img_WhiteBlackThreshold;
    std::atomic<uchar> Dev_LightColor;
    std::atomic<bool> Dev_DoublePaperCheck;
};

} // namespace savrin
