// kvupd/state.json: the installation state, read before every operation.

#include <cstddef>
#include <cstdint>
#include <string>

#include "scratchfile.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    (void)kvupd::loadState(fuzzfiles::folderWith("state.json", data, size) / "state.json", error);
    return 0;
}
