// libFuzzer target: arbitrary raw sheets through the image steps.
#include "image_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::runInput(data, size);
    return 0;
}
