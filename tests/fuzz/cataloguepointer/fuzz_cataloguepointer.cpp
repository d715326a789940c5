// The catalogue pointer: the trusted comment of a signature in minisign's text form, read before the signature is
// checked, and the pointer parsed from it. The input is a signature file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cataloguepointer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto comment = kvfeed::trustedCommentOf(text)) {
        (void)kvfeed::parseCataloguePointer(*comment);
    }
    (void)kvfeed::parseCataloguePointer(text);
    return 0;
}
