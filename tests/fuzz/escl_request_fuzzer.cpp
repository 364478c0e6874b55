// libFuzzer target: arbitrary requests through the eSCL server's handler.
#include "escl_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    esclfuzz::runInput(data, size);
    return 0;
}
