#pragma once

// A key pair for the fuzz targets only: they sign what they are given, so that the parsers behind the signature
// check are reached.

#include <cstdlib>

#include "minisign.h"

namespace fuzzkey {

inline const char* const secretKeyText
    = "untrusted comment: minisign encrypted secret key\n"
      "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAWU6ZM9/cYMi7wONsjt"
      "vGvwWbXn4aFlwPLbfbDirEy9zzyjYW4fgeptrKHf3RjoyfVVCN5auPxoXPGO9lKeFx/MPHxFcyIWN1AAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

inline const kvsig::KeyPair& keyPair()
{
    static const kvsig::KeyPair pair = [] {
        const std::optional<kvsig::SecretKey> secret = kvsig::parseSecretKey(secretKeyText);
        if (!secret) {
            std::abort();
        }
        return kvsig::KeyPair{*secret, kvsig::publicKeyOf(*secret)};
    }();
    return pair;
}

} // namespace fuzzkey
