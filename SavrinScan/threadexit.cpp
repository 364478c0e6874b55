#include "threadexit.h"

namespace savrin {
namespace threadexit {

namespace {
thread_local bool tl_requested = false;
}

void request()
{
    tl_requested = true;
}

bool requested()
{
    return tl_requested;
}

void clear()
{
    tl_requested = false;
}

} // namespace threadexit
} // namespace savrin
