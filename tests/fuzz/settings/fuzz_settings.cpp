// kvupd.json: the library's settings file, read at every start.

#include <cstddef>
#include <cstdint>

#include "logger.h"
#include "scratchfile.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvupd::Logger log;
    (void)kvupd::loadSettings(fuzzfiles::folderWith("kvupd.json", data, size), log);
    return 0;
}
