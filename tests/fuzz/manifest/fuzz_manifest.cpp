// A version's manifest: every rule of its shape, the path rules of each file and of the set of files.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)kvupd::parseManifest(std::string_view(reinterpret_cast<const char*>(data), size), "1.2.0");
    return 0;
}
