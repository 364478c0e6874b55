#pragma once

// The browser page's files, built into the program from SavrinEscl/web, and
// the scanner's icon. Served from memory by name only: no request reaches
// the file system.
#include <cstddef>
#include <string>

namespace savrinescl {

struct EmbeddedFile {
    const char* name; // relative to the page's folder: "index.html", "images/logo.png"
    const unsigned char* data;
    size_t size;
};

// The built-in files, ended by an entry whose name is null.
const EmbeddedFile* embeddedWebFiles();
EmbeddedFile embeddedScannerIcon();

// The built-in file of this exact name, or null.
const EmbeddedFile* findWebFile(const std::string& name);
// The Content-Type for a file name, from its ending.
const char* contentTypeFor(const std::string& name);

} // namespace savrinescl
