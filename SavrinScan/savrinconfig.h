#pragma once

#include <QString>
#include <QtGlobal>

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

    ushort getDPI() const { return Dev_DPI; }
    void setDPI(ushort dpi);

    uchar getScanSide() const { return Img_ScanSide; }
    void setScanSide(uchar side) { Img_ScanSide = side; }

    uchar getImageType() const { return Dev_ImageType; }
    void setImageType(uchar type);

    int getWhiteBlackThreshold() const { return Img_WhiteBlackThreshold; }
    void setWhiteBlackThreshold(int threshold);

    uchar getLightColor() const { return Dev_LightColor; }
    void setLightColor(uchar color);

    bool isDoublePaperCheck() const { return Dev_DoublePaperCheck; }
    void setDoublePaperCheck(bool check);

    void SaveToFile(QString& filePath);
    void ReadFromFile(QString& filePath);

private:
    DeviceConfig* _devCfg;
    ushort Dev_DPI;
    uchar Img_ScanSide;
    uchar Dev_ImageType;
    int Img_WhiteBlackThreshold;
    uchar Dev_LightColor;
    bool Dev_DoublePaperCheck;
};

} // namespace savrin
