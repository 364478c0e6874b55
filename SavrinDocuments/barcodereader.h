#pragma once

// Barcodes and QR codes on a scanned page, such as those printed on the
// separator sheets between documents.

#include <QString>

namespace savrin {

class DocumentPage;

// The text of the first barcode or QR code found on the page (top to
// bottom); false when the page carries none that can be read.
bool readPageBarcode(const DocumentPage& page, QString& text);

} // namespace savrin
