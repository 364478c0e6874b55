#include "pdfwriter.h"

#include "atomicfile.h"

namespace savrin {

bool makePdfImage(const DocumentPage&, int, bool, PdfImage&, QString* error)
{
    if (error)
        *error = "PDF: not implemented yet";
    return false;
}

bool PdfWriter::begin(AtomicFile* file)
{
    _file = file;
    file->setError("PDF: not implemented yet");
    return false;
}

bool PdfWriter::addPage(const PdfImage&, const std::vector<RecognizedWord>&)
{
    return false;
}

bool PdfWriter::end()
{
    return false;
}

} // namespace savrin
