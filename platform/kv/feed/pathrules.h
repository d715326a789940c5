#pragma once

#include <kvsys/status.h>

#include <string>
#include <string_view>
#include <vector>

namespace kvfeed {

// Whether a manifest path keeps the feed's path rules; the message says which it breaks.
kvsys::Status checkFeedPath(std::string_view path);

// Rules over a whole set of paths: no two equal when compared ASCII-case-insensitively, and no file path that is
// also a directory of another path. Assumes every path passed checkFeedPath.
kvsys::Status checkFeedPathSet(const std::vector<std::string>& paths);

} // namespace kvfeed
