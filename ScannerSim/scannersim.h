#pragma once

// Control interface of the simulated scanner. The simulator defines the
// libusb-1.0 functions the library calls; a test links it ahead of the
// library (programs load it with LD_PRELOAD) and drives the simulated world
// through the functions below. Every function is thread-safe.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scansim {

// ---------------------------------------------------------------- sheets

enum class Side { Front, Back };

// When a sheet's error is reported: while it feeds (before any image data is
// ready), or in the very reply that announces its image data.
enum class ErrorTiming { WhileFeeding, WithImageReady };

struct Sheet {
    // Number drawn on the generated chart; 0 = the sheet's 1-based position
    // among all sheets fed since reset().
    int number = 0;
    double widthMm = 210.0; // A4 by default
    double heightMm = 297.0;
    // Slant of the sheet on the backing, in degrees; positive turns it
    // clockwise as seen on the front page.
    double tiltDeg = 0.0;
    // Horizontal shift of the sheet's centre from the centre of the scan line.
    double offsetMm = 0.0;
    // Image files printed on the sides instead of the chart (optional).
    std::string frontImage;
    std::string backImage;
    // >= 0: the sheet's raw data is this many bytes of a fixed pseudo-random
    // pattern instead of an encoded page.
    long long rawLength = -1;
    // A sheet whose data is an exact multiple of the host's read size ends
    // with an empty packet (true) or with nothing, so that the host's read
    // times out (false).
    bool zeroLengthEnd = true;
    // Error byte reported for this sheet (bits of the state reply's byte 1).
    // 0x40 (double feed) is only reported while double-feed detection is on;
    // with the check off the sheet scans normally.
    uint8_t errorBits = 0;
    ErrorTiming errorTiming = ErrorTiming::WhileFeeding;
    // >= 0: the scanner vanishes from the bus once this many bytes of this
    // sheet's image data have been read (the rest of the sheet is lost).
    long long unplugAfterBytes = -1;
};

Sheet a4();
Sheet letter();    // 215.9 x 279.4 mm
Sheet card();      // 85.6 x 54 mm, fed long edge first

// ---------------------------------------------------------------- world

// Scanner plugged in and alone on the bus, empty tray, no faults, no
// scripted replies, empty transcript, settings of a powered-up device
// (200 dpi, grey, white light, double-feed check on), not scanning, no
// leftover data, refill off, rate unthrottled.
void reset();

uint16_t scannerVid();
uint16_t scannerPid();

// ---------------------------------------------------------------- bus

struct OtherDevice {
    uint16_t vid = 0x1d6b;
    uint16_t pid = 0x0002;
    bool descriptorFails = false; // libusb_get_device_descriptor fails (LIBUSB_ERROR_IO)
};
// Other devices listed before and after the scanner, in this order.
void setOtherDevices(std::vector<OtherDevice> before, std::vector<OtherDevice> after);

void plug();   // the scanner appears on the bus (a fresh power-up: no scan, no leftover data; the tray stays)
void unplug(); // the scanner vanishes: every call on its handles fails with LIBUSB_ERROR_NO_DEVICE
bool isPlugged();
// The scanner vanishes once this many further bytes of image data have been read.
void unplugAfterImageBytes(long long bytes);
// The scanner vanishes when the n-th further state query is written (n >= 1).
void unplugAtQuery(int n);

// ---------------------------------------------------------------- calls

enum class Call { Init, GetDeviceList, Open, ClaimInterface };
// Makes every following call of this kind fail with the libusb error code
// (0 clears the fault).
void failCall(Call call, int libusbError);

void setKernelDriverActive(bool active);
bool kernelDriverDetached();
bool kernelDriverActive(); // attached (again) to interface 0
bool deviceOpen();          // a handle on the scanner is open
bool interfaceClaimed();
int deviceListsOutstanding(); // lists got and not yet freed
int openHandles();          // handles opened and not yet closed (all devices)
// Message level last set on the default context through
// libusb_set_option(LIBUSB_OPTION_LOG_LEVEL) or libusb_set_debug (-1 when
// never set).
int libusbLogLevel();
// libusb_init calls on the default context not yet matched by libusb_exit.
int libusbInits();
// Contexts of their own made by libusb_init and not yet ended by libusb_exit.
int libusbContexts();
// Message level last set on such a context (-1 when never set).
int libusbContextLogLevel();

// ---------------------------------------------------------------- commands

// Every bulk OUT transfer to endpoint 0x01 since reset() or clearCommands(),
// with its bytes, state queries included.
std::vector<std::vector<uint8_t>> commands();
// The same without the state queries (1A 1B 43).
std::vector<std::vector<uint8_t>> commandsExceptQueries();
void clearCommands();
int stateQueries(); // state queries received since reset()

struct DeviceSettings {
    int dpi = 200;
    bool colour = false;
    uint8_t light = 7;
    bool doubleCheck = true;
};
DeviceSettings settings();

// ---------------------------------------------------------------- faults

enum class Fault {
    CommandWriteError,   // a command write other than the state query fails (LIBUSB_ERROR_IO)
    CommandWriteTimeout, // ... waits its whole time-out and fails with LIBUSB_ERROR_TIMEOUT, 0 bytes moved
    CommandWriteShort,   // ... moves one byte less than asked, without error
    QueryWriteError,     // a state query write fails (LIBUSB_ERROR_IO)
    QueryWriteShort,     // a state query write moves 2 of its 3 bytes
    StateReplyTimeout,   // a state reply never comes: the read times out
    StateReplyShort,     // a state reply of 11 bytes
    ImageReadTimeout,    // an image-data read times out; the device drops the rest of that sheet
    StateReplyLong,      // a state reply of 64 bytes (one packet): a host buffer shorter than that overflows
    ImageReadTimeoutAfterPart, // an image-data read moves half its bytes, then times out; the rest stays
    QueryWriteStall,     // the command endpoint halts at a state query (LIBUSB_ERROR_PIPE until cleared)
    StateReplyStall,     // the state endpoint halts at a reply read; that reply is lost
    ImageReadStall,      // the image endpoint halts at a read; no data is lost
    ImageReadStallAfterPart, // an image-data read moves half its bytes, then the endpoint halts; the rest stays
};
// After `skip` further operations of the fault's kind have gone normally,
// the next `count` of them fail as described.
void injectFault(Fault fault, int skip = 0, int count = 1);

// ---------------------------------------------------------------- wire rules

// Maximum packet size of every bulk endpoint (high speed). A read shorter than
// what the device has to send in its current packet overflows, as on a real
// bus: the host gets what fitted and LIBUSB_ERROR_OVERFLOW, the rest of that
// packet is lost.
constexpr int kMaxPacketSize = 512;

// Commands (other than state queries) written while a state reply was still
// due: the order fault of a host that does not keep a query and its reply
// together. In the order they arrived.
std::vector<std::vector<uint8_t>> protocolFaults();

// A state reply can be read only this many milliseconds after its query
// (default 0): a slow device, which widens the window between the two.
void setReplyDelay(int ms);

// An endpoint halted by a stall fault, not yet cleared by libusb_clear_halt.
bool endpointHalted(uint8_t endpoint);

// ---------------------------------------------------------------- device model

// Sheets placed in the tray (appended behind those already there).
void loadTray(const std::vector<Sheet>& sheets);
void addSheets(int count, const Sheet& proto = Sheet());
int traySheets();
// Sheets whose data the host has read to the end since reset().
int sheetsDelivered();
// Sheets that left the tray since reset(), also those stuck by an error.
int sheetsFed();
// Seconds after which an empty tray is refilled with the last loaded count
// of sheets (0 = never).
void setRefillSeconds(double seconds);
// Image data rate in MB/s (0 = unthrottled).
void setRate(double megabytesPerSecond);
// Number of state queries for which an error is reported before the device
// recovers into standby (default 4).
void setErrorDuration(int queries);

// Image data held in the device as if left over from an interrupted scan:
// the device reports image-ready (and no scan) until it has been read.
void setLeftoverData(long long bytes);
long long leftoverData(); // image bytes still held by the device

// Replies (bytes 0 to 3, the rest 0) given to the next state queries, one
// each, before the device model answers again.
void scriptStateReplies(const std::vector<std::array<uint8_t, 4>>& replies);

// ---------------------------------------------------------------- pages

// An image as a viewer displays it: top row first, 1 byte per pixel (grey)
// or 3 bytes in the order R, G, B.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

// One side of a sheet as printed, upright, at `dpi`, sheet-sized, without the
// backing: what a straightened page should look like. A grey page is seen in
// the lamp's light (1 red, 2 green, 4 blue, 7 white): ink of the lamp's
// colour drops out; colour pages always see all three lamps.
Image renderSheetSide(const Sheet& sheet, Side side, int dpi, bool colour, int position = 1, uint8_t light = 7);

// Reads back the sheet number and side written into a chart page (upright,
// cropped to the sheet within a few pixels, grey or colour). Returns false
// when no chart code is found.
bool readChartCode(const Image& page, int& number, Side& side);

// The raw data the device sends for a sheet, at the given settings.
std::vector<uint8_t> encodeSheet(const Sheet& sheet, int dpi, bool colour, int position = 1, uint8_t light = 7);

// Encodes two page images (each as wide as a page at `dpi`: 1728, 2592 or
// 5184 pixels, equal heights, as a viewer displays them) into the raw line
// layout. Grey pages need 1 channel, colour pages 3.
std::vector<uint8_t> encodePages(const Image& front, const Image& back, int dpi, bool colour);

} // namespace scansim
