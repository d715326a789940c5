#pragma once

#include <filesystem>

namespace kvsys {

// True when the entry at path is itself a link: a symbolic link, or on Windows a junction or any other
// name-surrogate reparse point. Cloud placeholders and deduplicated files are reparse points that are not links.
// The last component is not followed; a missing entry is false.
bool isLink(const std::filesystem::path& path);

} // namespace kvsys
