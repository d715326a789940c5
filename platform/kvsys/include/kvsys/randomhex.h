#pragma once

#include <cstddef>
#include <string>

namespace kvsys {

// Lower-case hex digits from a per-thread generator seeded by the OS, for unique names (not for secrets).
std::string randomHex(std::size_t digits);

} // namespace kvsys
