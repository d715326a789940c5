#pragma once

// For kvctl: feed and key given on its command line take precedence over kvupd.json and the compiled-in
// defaults for every KVUPD made afterwards in this process.

#include <optional>
#include <string>

#include "kvupd.h"

namespace kvupd {

KV_EXPORT void setSettingsOverrides(std::optional<std::string> feedUrl, std::optional<std::string> publicKey);

} // namespace kvupd
