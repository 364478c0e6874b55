#include "savrinconfig.h"

#include <QDataStream>
#include <QFile>

#include "deviceconfig.h"

namespace savrin {

SavrinConfig::SavrinConfig(DeviceConfig* devCfg)
    : _devCfg(devCfg)
    , Dev_DPI(200)
    , Img_ScanSide(0)
    , Dev_ImageType(1)
    , Img_WhiteBlackThreshold(128)
    , Dev_LightColor(7)
    , Dev_DoublePaperCheck(true)
{
}

SavrinConfig::~SavrinConfig() {}

void SavrinConfig::setDPI(ushort dpi)
{
    if (dpi != 200 && dpi != 300 && dpi != 600)
        return;
    // The resolution command carries the value twice, little-endian.
    _devCfg->Cmd_SetDPI[2] = dpi & 0xFF;
    _devCfg->Cmd_SetDPI[3] = dpi >> 8;
    _devCfg->Cmd_SetDPI[4] = dpi & 0xFF;
    _devCfg->Cmd_SetDPI[5] = dpi >> 8;
    Dev_DPI = dpi;
}

void SavrinConfig::setImageType(uchar type)
{
    // The scanner knows only colour or not; black-and-white is made from grey.
    if (type == 0 || type == 1)
        _devCfg->Cmd_SetImageType[3] = 0x00;
    else if (type == 2)
        _devCfg->Cmd_SetImageType[3] = 0x01;
    else
        return;
    Dev_ImageType = type;
}

void SavrinConfig::setWhiteBlackThreshold(int threshold)
{
    Img_WhiteBlackThreshold = (threshold >= 1 && threshold <= 254) ? threshold : -1;
}

void SavrinConfig::setLightColor(uchar color)
{
    if (color != 1 && color != 2 && color != 4 && color != 7)
        return;
    _devCfg->Cmd_SetImageType[5] = color;
    Dev_LightColor = color;
}

void SavrinConfig::setDoublePaperCheck(bool check)
{
    _devCfg->Cmd_SetDoubleCheck[2] = check ? 0x01 : 0x00;
    Dev_DoublePaperCheck = check;
}

void SavrinConfig::SaveToFile(QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QDataStream out(&file);
    out << quint16(Dev_DPI.load()) << quint8(Img_ScanSide.load()) << quint8(Dev_ImageType.load())
        << qint32(Img_WhiteBlackThreshold.load()) << quint8(Dev_LightColor.load()) << Dev_DoublePaperCheck.load();
    file.close();
}

void SavrinConfig::ReadFromFile(QString& filePath)
{
    if (!QFile::exists(filePath))
        return;
    // Values the file does not hold (short, empty or unreadable file) read
    // as zero, and as false for the last one.
    quint16 dpi = 0;
    quint8 side = 0;
    quint8 type = 0;
    qint32 threshold = 0;
    quint8 light = 0;
    bool doubleCheck = false;
    QFile file(filePath);
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream in(&file);
        in >> dpi >> side >> type >> threshold >> light >> doubleCheck;
        file.close();
    }
    // Stored as read: a value a setter refuses stays in the member while the
    // template keeps its previous bytes.
    Dev_DPI = dpi;
    Img_ScanSide = side;
    Dev_ImageType = type;
    Img_WhiteBlackThreshold = threshold;
    Dev_LightColor = light;
    Dev_DoublePaperCheck = doubleCheck;
    setDPI(dpi);
    setImageType(type);
    setLightColor(light);
    setDoublePaperCheck(doubleCheck);
}

} // namespace savrin
