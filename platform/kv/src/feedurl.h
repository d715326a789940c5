#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kvupd {

bool isFileUrl(const std::string& url);
std::filesystem::path fileUrlToPath(const std::string& url);
std::string pathToFileUrl(const std::filesystem::path& path);

// A feed entry as kvupd.json, kvctl or the build give it: a file://, http:// or https:// URL as it is, or a path
// without a scheme, which names a directory relative to root. The base URL has no trailing '/'; nullopt for an
// entry of another scheme or an empty one.
std::optional<std::string> feedBaseUrl(const std::string& entry, const std::filesystem::path& root);

} // namespace kvupd
