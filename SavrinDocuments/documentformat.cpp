/*
 * Turns format and compression names into enum values, and formats into file endings. Both name
 * parsers write their output argument only on a match, so after false the caller's earlier value
 * still stands.
 */
#include "documentwriter.h"

namespace savrin {

bool documentFormatFromName(const QString& name, DocumentFormat& format)
{
    // Spaces around the name and its letter case do not count: " PDF " is compared as "pdf".
    const QString n = name.trimmed().toLower();
    if (n == "bmp")
        format = DocumentFormat::Bmp;
    else if (n == "png")
        format = DocumentFormat::Png;
    else if (n == "jpeg" || n == "jpg")
        format = DocumentFormat::Jpeg;
    else if (n == "tiff" || n == "tif")
        format = DocumentFormat::Tiff;
    else if (n == "pdf")
        format = DocumentFormat::Pdf;
    else
        return false;
    return true;
}

QString documentFormatSuffix(DocumentFormat format)
{
    switch (format) {
    case DocumentFormat::Bmp:
        return ".bmp";
    case DocumentFormat::Png:
        return ".png";
    case DocumentFormat::Jpeg:
        return ".jpg";
    case DocumentFormat::Tiff:
        return ".tif";
    case DocumentFormat::Pdf:
        return ".pdf";
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets a compiler
    // warn when a new format has no ending here.
    return QString();
}

bool documentFormatIsMultiPage(DocumentFormat format)
{
    return format == DocumentFormat::Tiff || format == DocumentFormat::Pdf;
}

bool pageCompressionFromName(const QString& name, PageCompression& compression)
{
    const QString n = name.trimmed().toLower();
    if (n == "jpeg" || n == "jpg")
        compression = PageCompression::Jpeg;
    else if (n == "mrc")
        compression = PageCompression::Mrc;
    else if (n == "auto")
        compression = PageCompression::Auto;
    else
        return false;
    return true;
}

} // namespace savrin
