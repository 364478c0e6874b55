#pragma once

// What a PDF says about itself: the document information dictionary, the
// same facts as XMP metadata, and the file identifier, all made once when
// the document begins. Archival (PDF/A-2b) documents also name their
// conformance in the metadata.

#include <QByteArray>
#include <QDateTime>

namespace savrin {

class PdfMetadata
{
public:
    // `created` is the document's creation (and modification) time.
    PdfMetadata(const QDateTime& created, bool pdfa);

    // The information dictionary, "<< ... >>".
    QByteArray infoDictionary() const;
    // The XMP packet, UTF-8, stored uncompressed.
    QByteArray xmpPacket() const;
    // The trailer's /ID value: "[<hex> <hex>]".
    QByteArray fileIdentifier() const;

    static QByteArray producer();

private:
    QDateTime _created;
    bool _pdfa = false;
    QByteArray _id; // 16 bytes
};

} // namespace savrin
