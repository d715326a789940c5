#pragma once

#include <kvsys/status.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvfeed {

// What catalog.json.minisig's trusted comment names: the signed catalogue under its content-addressed path
// ("catalogue:catalogs/<sha256>.json serial:<n>"), so that a cache cannot pair one publication's catalogue with
// another's signature.
struct CataloguePointer
{
    std::string path; // catalogs/<sha256>.json
    std::string sha256;
    uint64_t serial = 0;
};

std::string cataloguePath(std::string_view sha256);

// The trusted comment kvpublish signs.
std::string cataloguePointerComment(std::string_view sha256, uint64_t serial);

// An empty optional when the comment names no catalogue (signed by hand, or before pointers): the client reads
// catalog.json. Invalid when it names one in a malformed way.
kvsys::Result<std::optional<CataloguePointer>> parseCataloguePointer(std::string_view trustedComment);

// The trusted comment of a signature in minisign's text form, read before the signature is checked (to find the
// catalogue it is to be checked against); nothing of it counts until kvsig::verify passes.
std::optional<std::string> trustedCommentOf(std::string_view signatureText);

} // namespace kvfeed
