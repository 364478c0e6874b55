#include "documentwriter.h"

namespace savrin {

class MultiPageDocument::Impl
{
};

MultiPageDocument::MultiPageDocument() = default;
MultiPageDocument::~MultiPageDocument() = default;

bool MultiPageDocument::open(const QString&, DocumentFormat, const WriteOptions&, QString* error)
{
    if (error)
        *error = "multi-page documents: not implemented yet";
    return false;
}

bool MultiPageDocument::addPage(DocumentPage)
{
    return false;
}

bool MultiPageDocument::addBmp(const uint8_t*, long long, int, PageKind)
{
    return false;
}

bool MultiPageDocument::finish(QString* error)
{
    if (error)
        *error = "multi-page documents: not implemented yet";
    return false;
}

void MultiPageDocument::cancel() {}

bool MultiPageDocument::isOpen() const
{
    return false;
}

int MultiPageDocument::pagesWritten() const
{
    return 0;
}

int MultiPageDocument::pagesAdded() const
{
    return 0;
}

QString MultiPageDocument::errorString() const
{
    return "multi-page documents: not implemented yet";
}

long long MultiPageDocument::bytesWritten() const
{
    return 0;
}

} // namespace savrin
