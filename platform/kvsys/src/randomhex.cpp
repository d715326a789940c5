#include <kvsys/randomhex.h>

#include <cstdint>
#include <random>

namespace kvsys {

std::string randomHex(std::size_t digits)
{
    static thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digits);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (i % 16 == 0) {
            value = generator();
        }
        text.push_back(hex[value & 0x0f]);
        value >>= 4;
    }
    return text;
}

} // namespace kvsys
