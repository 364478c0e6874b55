// Settings for the demo and manual runs, read once when the simulator is
// loaded. Tests call reset() first, which ignores them.

#include "simworld.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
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
