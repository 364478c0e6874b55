#pragma once

#include <cstdint>

namespace savrin {

// Every fixed fact about the scanner: USB identifiers, endpoints, time-outs,
// the command templates and the image-processing constants. The settings
// object patches the settings templates, the facade the start command;
// everything else keeps its constructor value.
class DeviceConfig
{
public:
    DeviceConfig();
    ~DeviceConfig();

    uint16_t USB_VID;
    uint16_t USB_PID;
    uint8_t BulkOut_CmdSend;
    uint8_t BulkIn_DeviceState;
    uint8_t BulkIn_ImageData;
    int32_t Cmd_SendTimeOut;
    uint8_t Cmd_QueryState[3];
    int32_t Cmd_QueryStateLen;
    int32_t State_QueryInterval;
    uint8_t Cmd_StartScan[5];
    int32_t Cmd_StartScanLen;
    uint8_t Cmd_AbortScan[4];
    int32_t Cmd_AbortScanLen;
    uint8_t Cmd_SetDPI[14];
    int32_t Cmd_SetDPILen;
    uint8_t Cmd_SetImageType[7];
    int32_t Cmd_SetImageTypeLen;
    uint8_t Cmd_SetDoubleCheck[10];
    int32_t Cmd_SetDoubleCheckLen;
    int32_t Cmd_FeedbackTimeOut;
    int32_t Image_DataTransferTimeOut;
    int32_t Image_DataReadBufLen;
    // Bound of the raw sheets the library holds (queued, or being processed
    // by the worker), in bytes. A sheet is read when none is held or the held
    // sheets plus one of the size of the last one stay within it; otherwise
    // the polling thread goes on polling and the scanner holds the sheet
    // until there is room. 256 MiB keeps one 600 dpi colour sheet at a time
    // and many smaller ones.
    int64_t Image_QueueMaxBytes;
    int32_t Image_OuterContourThreshold;
    float Dev_ImageDataPixelPerInch;
};

// The command templates carry the settings that reach the scanner. Each
// setter patches its template for a legal value and returns false, leaving
// it unchanged, for any other.
bool setResolutionCommand(DeviceConfig& cfg, int dpi);     // 200, 300, 600
bool setImageTypeCommand(DeviceConfig& cfg, int imageType); // 0 black-and-white, 1 grey, 2 colour
bool setLightCommand(DeviceConfig& cfg, int light);         // 1 red, 2 green, 4 blue, 7 white
void setDoubleCheckCommand(DeviceConfig& cfg, bool check);
// All four at once; an illegal value leaves its template as it is.
void applyScanSettings(DeviceConfig& cfg, int dpi, int imageType, int light, bool doubleCheck);

} // namespace savrin
