// Settings for the demo and manual runs, read once when the simulator is
// loaded. Tests call reset() first, which ignores them.

#include "simworld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace scansim {

namespace {

bool readNumber(const char* name, double& value)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

std::vector<std::string> imageFiles(const char* folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file(ec) &&
            (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".ppm" || ext == ".pgm"))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Bytes of a sheet read before an "unplug" fault pulls the cable: well inside
// the first chunk the host reads of any page size and resolution.
constexpr long long unplugAfterBytes = 100000;

// SCANSIM_FAULTS: comma-separated faults at the n-th sheet of the tray (and
// of every refill), e.g. "jam@3,double@5,cover@7,unplug@9". An entry that
// cannot be read is reported on standard error and ignored.
void applyFaults(std::vector<Sheet>& sheets)
{
    const char* text = std::getenv("SCANSIM_FAULTS");
    if (!text || !*text)
        return;
    static const std::map<std::string, uint8_t> errorBits = {
        {"tray", 0x01},   {"cover", 0x02}, {"jam", 0x04}, {"feed", 0x08},
        {"lift", 0x20},   {"double", 0x40}, {"fpga", 0x80},
    };
    std::stringstream list(text);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry.empty())
            continue;
        const size_t at = entry.find('@');
        const std::string kind = entry.substr(0, at);
        const char* number = at == std::string::npos ? "" : entry.c_str() + at + 1;
        char* end = nullptr;
        const long n = std::strtol(number, &end, 10);
        const bool known = kind == "unplug" || errorBits.count(kind) != 0;
        if (!known || end == number || *end != '\0' || n < 1 || n > static_cast<long>(sheets.size())) {
            std::fprintf(stderr, "ScannerSim: ignoring SCANSIM_FAULTS entry '%s' (%s)\n", entry.c_str(),
                         !known ? "unknown fault" : "no such sheet in the tray");
            continue;
        }
        Sheet& sheet = sheets[static_cast<size_t>(n - 1)];
        if (kind == "unplug")
            sheet.unplugAfterBytes = unplugAfterBytes;
        else
            sheet.errorBits |= errorBits.at(kind);
    }
}

// Stops the background thread before the process tears itself down.
struct Lifetime {
    Lifetime() { World::get().applyEnvironment(); }
    ~Lifetime() { World::get().stopBackground(); }
};

const Lifetime lifetime;

} // namespace

void World::applyEnvironment()
{
    double count = 5;
    readNumber("SCANSIM_SHEETS", count);
    double tilt = 0;
    readNumber("SCANSIM_TILT", tilt);
    double value = 0;
    const char* folder = std::getenv("SCANSIM_IMAGES");
    const std::vector<std::string> files = folder && *folder ? imageFiles(folder) : std::vector<std::string>();

    std::vector<Sheet> sheets;
    const int n = static_cast<int>(std::max(0.0, std::min(count, 10000.0)));
    for (int i = 0; i < n; ++i) {
        Sheet s;
        // Tilts spread over [-tilt, +tilt] without a pattern a reader would notice, the same in every run.
        s.tiltDeg = tilt * std::sin(1.0 + i * 2.399963);
        if (!files.empty()) {
            s.frontImage = files[(2 * i) % files.size()];
            s.backImage = files[(2 * i + 1) % files.size()];
        }
        sheets.push_back(s);
    }
    applyFaults(sheets);
    std::lock_guard<std::mutex> guard(lock);
    loadLocked(sheets);
    if (readNumber("SCANSIM_RATE", value))
        rate = std::max(0.0, value);
    if (readNumber("SCANSIM_REFILL", value)) {
        refillSeconds = std::max(0.0, value);
        noteTrayEmpty();
    }
}

} // namespace scansim
