// kvupd/state.json: the installation state, read before every operation.

#include "scratchfile.h"
#include "state.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)kvupd::loadState(fuzzfiles::folderWith("state.json", data, size) / "state.json");
    return 0;
}
