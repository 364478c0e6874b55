#pragma once

// A TIFF file of one or more pages through libtiff, written into an
// AtomicFile: black-and-white pages 1 bit per pixel with CCITT Group 4, grey
// and colour pages with JPEG (colour as YCbCr) or Deflate when lossless;
// every page with its resolution in dots per inch.

#include <QString>

#include <memory>

#include "documentpage.h"

namespace savrin {

class AtomicFile;
struct WriteOptions;

class TiffWriter
{
public:
    TiffWriter();
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // `file` stays the caller's and must outlive the writer.
    bool begin(AtomicFile* file, bool multiPage, QString* error);
    bool addPage(const DocumentPage& page, int jpegQuality, bool lossless, QString* error);
    // Writes the last directory and closes the TIFF (not the file).
    bool end(QString* error);

    struct State;

private:
    std::unique_ptr<State> _s;
};

} // namespace savrin
