/*
 * Encodes pages by letting the documents library write a file in a scratch folder, then reading
 * that file back into memory and deleting it. open must succeed first, because nextPath builds
 * each file name on the folder it makes. Single pages go through encode in one call; a PDF of many
 * pages is begun by startPdf, filled by add and closed by finish, and its file lives as long as
 * the Pdf object.
 */
#include "pageencoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "documentwriter.h"

namespace savrinescl {

namespace {

savrin::DocumentFormat documentFormat(DocFormat f)
{
    switch (f) {
    case DocFormat::Png:
        return savrin::DocumentFormat::Png;
    case DocFormat::Pdf:
        return savrin::DocumentFormat::Pdf;
    case DocFormat::Jpeg:
        break;
    }
    return savrin::DocumentFormat::Jpeg;
}

savrin::WriteOptions writeOptions()
{
    savrin::WriteOptions o;
    o.overwrite = true; // the encoder's own names, each used once
    o.threads = 1;
    return o;
}

} // namespace

bool readWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Replaces what bytes held before; an empty file gives an empty string and still counts as
    // read.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

PageEncoder::~PageEncoder()
{
    if (!_folder.empty()) {
        std::error_code ec;
        // The form with an error code does not throw for a file it cannot remove, which matters in
        // a destructor.
        std::filesystem::remove_all(_folder, ec);
    }
}

bool PageEncoder::open(std::string& error)
{
    const char* base = std::getenv("RUNTIME_DIRECTORY");
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    if (!base || !*base)
        base = "/tmp";
    std::string templ = std::string(base) + "/savrin-escl.XXXXXX";
    // mkdtemp makes the folder for this process alone (mode 0700).
    if (!mkdtemp(&templ[0])) {
        error = "cannot make a scratch folder in " + std::string(base);
        return false;
    }
    // mkdtemp has put the real name in place of the X's. The member is set only on success, so
    // after a failure the destructor has nothing to remove.
    _folder = templ;
    return true;
}

std::string PageEncoder::nextPath(const char* ending)
{
    // The atomic counter gives each call its own number, even from several threads: the first PDF
    // path ends in /doc0.pdf if nothing was encoded before.
    return _folder + "/doc" + std::to_string(_counter.fetch_add(1)) + ending;
}

bool PageEncoder::encode(const savrin::core::Page& page, DocFormat format, std::string& bytes, std::string& error)
{
    savrin::DocumentPage doc;
    QString why;
    if (!savrin::DocumentPage::fromPage(page, doc, &why)) {
        error = why.toStdString();
        return false;
    }
    return encode(doc, format, bytes, error);
}

bool PageEncoder::encode(const savrin::DocumentPage& doc, DocFormat format, std::string& bytes, std::string& error)
{
    if (doc.isNull()) {
        error = "the page has no pixels";
        return false;
    }
    QString why;
    const savrin::DocumentFormat f = documentFormat(format);
    const std::string path = nextPath(savrin::documentFormatSuffix(f).toStdString().c_str());
    const bool written = savrin::writePageFile(QString::fromStdString(path), f, doc, writeOptions(), &why);
    // The file is read only if it was written, but it is unlinked either way, so a failed write
    // leaves no partial file behind.
    const bool read = written && readWholeFile(path, bytes);
    ::unlink(path.c_str());
    if (!written)
        error = why.toStdString();
    else if (!read)
        error = "the encoded page could not be read back";
    return written && read;
}

std::unique_ptr<PageEncoder::Pdf> PageEncoder::startPdf(std::string& error)
{
    auto pdf = std::unique_ptr<Pdf>(new Pdf);
    pdf->_doc = std::make_unique<savrin::MultiPageDocument>();
    pdf->_path = nextPath(".pdf");
    QString why;
    if (!pdf->_doc->open(QString::fromStdString(pdf->_path), savrin::DocumentFormat::Pdf, writeOptions(), &why)) {
        error = why.toStdString();
        // Dropping the object here runs its destructor, which cancels the document and unlinks the
        // path.
        return nullptr;
    }
    return pdf;
}

// Also runs after a successful finish; the bytes are in the caller's string by then, so the file
// can go.
PageEncoder::Pdf::~Pdf()
{
    if (_doc)
        _doc->cancel();
    ::unlink(_path.c_str());
}

bool PageEncoder::Pdf::add(const savrin::core::Page& page)
{
    savrin::DocumentPage doc;
    if (!savrin::DocumentPage::fromPage(page, doc))
        return false;
    // A page that could not be converted has returned above and is not counted.
    ++_pages;
    return _doc->addPage(std::move(doc));
}

bool PageEncoder::Pdf::finish(std::string& bytes, std::string& error)
{
    QString why;
    // The writer has to complete the file before it is read back; reading earlier could give a
    // document without its end.
    if (!_doc->finish(&why)) {
        error = why.toStdString();
        return false;
    }
    if (!readWholeFile(_path, bytes)) {
        error = "the document could not be read back";
        return false;
    }
    return true;
}

} // namespace savrinescl
