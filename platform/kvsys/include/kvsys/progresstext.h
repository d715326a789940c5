#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvsys {

// Sizes for a person: "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string formatBytes(std::uint64_t bytes);

// A duration as M:SS or H:MM:SS ("0:08", "12:34", "1:02:03").
std::string formatDuration(std::chrono::seconds duration);

} // namespace kvsys
