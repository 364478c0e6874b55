#pragma once

// A client's scan settings (the body of POST ScanJobs), read with libexpat
// and checked: values the scanner has are taken, near values (another
// resolution, 16-bit colour, a region larger than the sheet) become the
// nearest it has, anything else is refused.
#include <string>

#include "scannercore.h"

namespace savrinescl {

enum class DocFormat { Jpeg, Png, Pdf };
const char* mimeType(DocFormat format);

struct ScanRequest {
    savrin::core::ScanSettings settings; // resolution, image type, sides, threshold
    DocFormat format = DocFormat::Jpeg;
    bool concatenate = false;            // one PDF of every page
    std::string intent = "Document";
    std::string colorMode = "Grayscale8";
};

// The largest body taken; a longer one is refused before it is read.
constexpr size_t kMaxScanSettingsBytes = 64 * 1024;

enum class RequestVerdict {
    Ok,
    Invalid,     // not a scan settings document, or a value that means nothing here (400)
    Unsupported, // an input source this scanner does not have (409)
};

// Reads `body`; on Invalid or Unsupported `error` says why.
RequestVerdict parseScanRequest(const std::string& body, ScanRequest& out, std::string& error);

} // namespace savrinescl
