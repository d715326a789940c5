#pragma once

// For kvctl: feed and key given on its command line take precedence over kvupd.json and the compiled-in
// defaults for every KVUPD made afterwards in this process. feeds: mirrors, most preferred first, each a URL or a
// directory relative to the data directory; empty keeps the configured feed.

#include <optional>
#include <string>
#include <vector>

#include "kvupd.h"

namespace kvupd {

KV_EXPORT void setSettingsOverrides(std::vector<std::string> feeds, std::optional<std::string> publicKey);

} // namespace kvupd
