#include "tiffwriter.h"

#include "atomicfile.h"

namespace savrin {

struct TiffWriter::State {
};

TiffWriter::TiffWriter() = default;
TiffWriter::~TiffWriter() = default;

bool TiffWriter::begin(AtomicFile*, bool, QString* error)
{
    if (error)
        *error = "TIFF: not implemented yet";
    return false;
}

bool TiffWriter::addPage(const DocumentPage&, int, bool, QString* error)
{
    if (error)
        *error = "TIFF: not implemented yet";
    return false;
}

bool TiffWriter::end(QString* error)
{
    if (error)
        *error = "TIFF: not implemented yet";
    return false;
}

} // namespace savrin
