#include "documentpage.h"

namespace savrin {

// Not implemented yet: every page counts as having content.
double inkCoverage(const DocumentPage&, const BlankPageOptions&)
{
    return 1.0;
}

bool isBlankPage(const DocumentPage& page, const BlankPageOptions& options)
{
    return inkCoverage(page, options) < options.maxInkCoverage;
}

} // namespace savrin
