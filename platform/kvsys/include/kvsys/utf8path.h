#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kvsys {

// Paths as UTF-8 on every platform (MSVC would read a narrow string in the ANSI code page).
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);
// With '/' separators on every platform.
std::string pathToGenericUtf8(const std::filesystem::path& path);

} // namespace kvsys
