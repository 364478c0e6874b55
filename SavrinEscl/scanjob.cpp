#include "scanjob.h"

namespace savrinescl {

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
