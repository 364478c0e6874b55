/*
 * Builds the texts by which a PDF describes itself, from one creation time and one random 16-byte
 * identifier. The constructor fixes both, and the const methods only format them, so the
 * information dictionary and the XMP packet agree on the dates whatever the order of calls. The
 * trailer identifier and the XMP document UUID both come from the same bytes.
 */
#include "pdfmetadata.h"

#include <QCryptographicHash>
#include <QUuid>

#include <atomic>
#include <random>

#include <unistd.h>

namespace savrin {

namespace {

// The offset from UTC as "+01:00" (XMP) or "+01'00" (PDF).
QByteArray utcOffset(const QDateTime& t, char separator)
{
    // The sign is written separately and the rest uses the absolute value, so -12600 seconds gives
    // 210 minutes and "-03:30".
    const int seconds = t.offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return QByteArray(1, seconds < 0 ? '-' : '+') + QByteArray::number(minutes / 60).rightJustified(2, '0') +
           separator + QByteArray::number(minutes % 60).rightJustified(2, '0');
}

QByteArray pdfDate(const QDateTime& t)
{
    return "D:" + t.toString("yyyyMMddHHmmss").toLatin1() + utcOffset(t, '\'');
}

QByteArray xmpDate(const QDateTime& t)
{
    return t.toString("yyyy-MM-ddTHH:mm:ss").toLatin1() + utcOffset(t, ':');
}

// Unique for every document: the time, the process and a random number.
QByteArray newIdentifier(const QDateTime& created)
{
    // Tells apart documents that one process begins within the same millisecond; atomic because
    // several threads may create them.
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    QByteArray seed = created.toString(Qt::ISODateWithMs).toLatin1();
    seed += QByteArray::number(static_cast<qlonglong>(::getpid())) + "-" + QByteArray::number(++serial) + "-" +
            QByteArray::number(random()) + "-" + QByteArray::number(random());
    // The digest is 16 bytes long, the size that the UUID in xmpPacket() needs.
    return QCryptographicHash::hash(seed, QCryptographicHash::Md5);
}

} // namespace

// The time is pinned to its current UTC offset, so later formatting does not depend on the time
// zone settings. The identifier is made from the argument, which still has its milliseconds.
PdfMetadata::PdfMetadata(const QDateTime& created, bool pdfa)
    : _created(created.toOffsetFromUtc(created.offsetFromUtc()))
    , _pdfa(pdfa)
    , _id(newIdentifier(created))
{
    // Whole seconds: both dates say the same time.
    _created = _created.addMSecs(-_created.time().msec());
}

// Goes unescaped into both a PDF string in parentheses and XML text, so it must stay free of
// backslashes, unbalanced parentheses, "<" and "&".
QByteArray PdfMetadata::producer()
{
    return "Savrin scanner stack";
}

QByteArray PdfMetadata::infoDictionary() const
{
    const QByteArray date = pdfDate(_created);
    return "<< /Producer (" + producer() + ") /CreationDate (" + date + ") /ModDate (" + date + ") >>";
}

QByteArray PdfMetadata::fileIdentifier() const
{
    // The first part names the document, the second this version of it;
    // both are new with a new file.
    const QByteArray hex = _id.toHex().toUpper();
    return "[<" + hex + "> <" + hex + ">]";
}

QByteArray PdfMetadata::xmpPacket() const
{
    const QByteArray date = xmpDate(_created);
    // A copy, since the next two lines overwrite the UUID's version and variant bits: 0xA7 becomes
    // 0x47 in byte 6, and 0xFF becomes 0xBF in byte 8. The trailer keeps the unchanged `_id`.
    QByteArray random = _id;
    random[6] = static_cast<char>((random[6] & 0x0f) | 0x40); // a random UUID (version 4)
    random[8] = static_cast<char>((random[8] & 0x3f) | 0x80);
    const QByteArray uuid = QUuid::fromRfc4122(random).toByteArray(QUuid::WithoutBraces);
    QByteArray x = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                   " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                   "  <rdf:Description rdf:about=\"\"\n"
                   "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                   "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                   "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
                   "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";
    // The prefix is declared only when the pdfaid elements further down use it; both tests must
    // stay in step.
    if (_pdfa)
        x += "\n    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
    x += ">\n"
         "   <dc:format>application/pdf</dc:format>\n"
         "   <xmp:CreateDate>" +
         date + "</xmp:CreateDate>\n   <xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n   <xmp:MetadataDate>" + date +
         "</xmp:MetadataDate>\n   <pdf:Producer>" + producer() + "</pdf:Producer>\n   <xmpMM:DocumentID>uuid:" + uuid +
         "</xmpMM:DocumentID>\n   <xmpMM:InstanceID>uuid:" + uuid + "</xmpMM:InstanceID>\n";
    if (_pdfa)
        x += "   <pdfaid:part>2</pdfaid:part>\n   <pdfaid:conformance>B</pdfaid:conformance>\n";
    x += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    // Room for a program that edits the metadata in place.
    for (int i = 0; i < 20; ++i)
        x += QByteArray(99, ' ') + "\n";
    // The "w" marks the packet as writable, which goes with the 2000 bytes of padding before it.
    x += "<?xpacket end=\"w\"?>";
    return x;
}

} // namespace savrin
