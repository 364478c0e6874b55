/*
 * Builds the byte templates of the scanner's commands and patches single settings into them. The
 * constructor copies constant defaults into the config object, and the setters then overwrite
 * fixed byte positions in that object's copy. Nothing is sent from here: a patched template takes
 * effect only when other code transmits it. The setters take no lock, so callers must not patch a
 * template while another thread reads it.
 */
#include "deviceconfig.h"

#include <cstring>

namespace savrin {

namespace {
const uint8_t kQueryState[3] = {0x1A, 0x1B, 0x43};
const uint8_t kStartScan[5] = {0x1A, 0x40, 0x00, 0x00, 0x00};
const uint8_t kAbortScan[4] = {0x1A, 0x1B, 0x41, 0x01};
// 200 dpi twice, little-endian.
const uint8_t kSetDPI[14] = {0x1A, 0x52, 0xC8, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Not colour, white light.
const uint8_t kSetImageType[7] = {0x1A, 0x53, 0x01, 0x00, 0x08, 0x07, 0x1A};
// Double-feed detection on.
const uint8_t kSetDoubleCheck[10] = {0x1A, 0x5D, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
} // namespace

DeviceConfig::DeviceConfig()
    : USB_VID(SAVRIN_USB_VID)
    , USB_PID(SAVRIN_USB_PID)
    , BulkOut_CmdSend(0x01)
    , BulkIn_DeviceState(0x83)
    , BulkIn_ImageData(0x84)
    , Cmd_SendTimeOut(2000)
    , Cmd_QueryStateLen(sizeof(kQueryState))
    , State_QueryInterval(50)
    , Cmd_StartScanLen(sizeof(kStartScan))
    , Cmd_AbortScanLen(sizeof(kAbortScan))
    , Cmd_SetDPILen(sizeof(kSetDPI))
    , Cmd_SetImageTypeLen(sizeof(kSetImageType))
    , Cmd_SetDoubleCheckLen(sizeof(kSetDoubleCheck))
    , Cmd_FeedbackTimeOut(2000)
    , Image_DataTransferTimeOut(2000)
    , Image_DataReadBufLen(3981312)
    , Image_QueueMaxBytes(int64_t(256) * 1024 * 1024)
    , Image_OuterContourThreshold(50)
    , Dev_ImageDataPixelPerInch(8.64f)
{
    // Each member array is as large as its constant, and the matching length field comes from the
    // same sizeof; a template that changes size needs its array in the class changed too.
    std::memcpy(Cmd_QueryState, kQueryState, sizeof(kQueryState));
    std::memcpy(Cmd_StartScan, kStartScan, sizeof(kStartScan));
    std::memcpy(Cmd_AbortScan, kAbortScan, sizeof(kAbortScan));
    std::memcpy(Cmd_SetDPI, kSetDPI, sizeof(kSetDPI));
    std::memcpy(Cmd_SetImageType, kSetImageType, sizeof(kSetImageType));
    std::memcpy(Cmd_SetDoubleCheck, kSetDoubleCheck, sizeof(kSetDoubleCheck));
}

DeviceConfig::~DeviceConfig() {}

bool setResolutionCommand(DeviceConfig& cfg, int dpi)
{
    // Checked before any byte is written, so a refused value cannot leave a half-patched template.
    if (dpi != 200 && dpi != 300 && dpi != 600)
        return false;
    // The resolution command carries the value twice, little-endian.
    cfg.Cmd_SetDPI[2] = dpi & 0xFF;
    // For 600 (0x0258) the low byte is 0x58 and this high byte 0x02.
    cfg.Cmd_SetDPI[3] = dpi >> 8;
    cfg.Cmd_SetDPI[4] = dpi & 0xFF;
    cfg.Cmd_SetDPI[5] = dpi >> 8;
    return true;
}

bool setImageTypeCommand(DeviceConfig& cfg, int imageType)
{
    // The scanner knows only colour or not; black-and-white is made from grey.
    if (imageType == 0 || imageType == 1)
        cfg.Cmd_SetImageType[3] = 0x00;
    else if (imageType == 2)
        cfg.Cmd_SetImageType[3] = 0x01;
    else
        return false;
    return true;
}

bool setLightCommand(DeviceConfig& cfg, int light)
{
    if (light != 1 && light != 2 && light != 4 && light != 7)
        return false;
    // Shares its template with the colour flag in byte 3; each setter writes only its own byte, so
    // they can run in either order.
    cfg.Cmd_SetImageType[5] = uint8_t(light);
    return true;
}

void setDoubleCheckCommand(DeviceConfig& cfg, bool check)
{
    cfg.Cmd_SetDoubleCheck[2] = check ? 0x01 : 0x00;
}

void applyScanSettings(DeviceConfig& cfg, int dpi, int imageType, int light, bool doubleCheck)
{
    // The results are ignored, so one illegal value does not stop the others: dpi 250 with light 2
    // keeps the earlier resolution but still changes the light.
    setResolutionCommand(cfg, dpi);
    setImageTypeCommand(cfg, imageType);
    setLightCommand(cfg, light);
    setDoubleCheckCommand(cfg, doubleCheck);
}

} // namespace savrin
