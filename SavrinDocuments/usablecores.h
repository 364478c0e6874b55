#pragma once

namespace savrin {

// The cores this process may run on (taskset, a container's CPU set), not
// every core of the machine; at least 1.
int usableCores();

} // namespace savrin
