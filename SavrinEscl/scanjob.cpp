/*
 * Copies a waiting page out of the scanner core's memory and names job states for clients.
 */
#include "scanjob.h"

namespace savrinescl {

void HeldPage::keepCopy()
{
    // A second call finds no page and leaves the first copy alone.
    if (!page)
        return;
    savrin::DocumentPage::fromPage(*page, copy);
    page.reset();
}

const char* jobStateName(JobState state)
{
    switch (state) {
    case JobState::Pending:
        return "Pending";
    case JobState::Processing:
        return "Processing";
    case JobState::Completed:
        return "Completed";
    case JobState::Canceled:
        return "Canceled";
    case JobState::Aborted:
        return "Aborted";
    }
    return "Aborted";
}

} // namespace savrinescl
