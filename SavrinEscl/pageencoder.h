#pragma once

// Pages into the documents clients asked for (JPEG, PNG, PDF), through the
// documents library's writers. They write files, so each document is made
// in the server's own scratch folder (made private at start, removed at
// exit), read back into memory and removed: no name in it comes from a client.
#include <atomic>
#include <memory>
#include <string>

#include "page.h"
#include "scanrequest.h"

namespace savrin {
class DocumentPage;
class MultiPageDocument;
} // namespace savrin

namespace savrinescl {

class PageEncoder
{
public:
    PageEncoder() = default;
    ~PageEncoder();
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;

    // Makes the scratch folder ($RUNTIME_DIRECTORY, $TMPDIR or /tmp).
    bool open(std::string& error);

    // One page as a file of `format`, in `bytes`.
    bool encode(const savrin::core::Page& page, DocFormat format, std::string& bytes, std::string& error);
    bool encode(const savrin::DocumentPage& page, DocFormat format, std::string& bytes, std::string& error);

    // A PDF of many pages, taken one at a time while the scan runs.
    class Pdf
    {
    public:
        ~Pdf();
        bool add(const savrin::core::Page& page);
        // The whole document; the collector is done with afterwards.
        bool finish(std::string& bytes, std::string& error);
        int pages() const { return _pages; }

    private:
        friend class PageEncoder;
        std::unique_ptr<savrin::MultiPageDocument> _doc;
        std::string _path;
        int _pages = 0;
    };
    std::unique_ptr<Pdf> startPdf(std::string& error);

private:
    std::string nextPath(const char* ending);

    std::string _folder;
    std::atomic<unsigned> _counter{0};
};

// A file's bytes, read whole (the encoder's own files only).
bool readWholeFile(const std::string& path, std::string& bytes);

} // namespace savrinescl
