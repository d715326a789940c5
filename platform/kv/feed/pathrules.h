#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvfeed {

// Why a manifest path breaks the feed's path rules, or no value when it is fine.
std::optional<std::string> feedPathError(std::string_view path);

// Rules over a whole set of paths: no two equal when compared ASCII-case-insensitively, and no file path that is
// also a directory of another path. Assumes every path passed feedPathError.
std::optional<std::string> feedPathSetError(const std::vector<std::string>& paths);

} // namespace kvfeed
