#include "chunker.h"

#include <algorithm>
#include <array>

namespace kvpublish {

namespace {

// A fixed table: chunk boundaries, and so chunk reuse between versions, depend on it.
constexpr std::array<std::uint64_t, 256> makeGearTable()
{
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x4b6f7276616e6543ULL;
    for (auto& entry : table) {
        // splitmix64
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        entry = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> gear = makeGearTable();

// The top bits of a gear hash depend on the most recent 64 bytes, so the masks take bits from the top.
constexpr std::uint64_t topBits(unsigned count)
{
    return ~std::uint64_t{0} << (64 - count);
}
constexpr std::uint64_t strictMask = topBits(22);
constexpr std::uint64_t looseMask = topBits(18);

} // namespace

std::size_t ContentChunker::nextChunkLength(const std::uint8_t* data, std::size_t size)
{
    if (size <= minimumSize) {
        return size;
    }
    const std::size_t limit = std::min(size, maximumSize);
    const std::size_t normal = std::min(limit, normalSize);
    std::uint64_t hash = 0;
    std::size_t i = minimumSize;
    for (; i < normal; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if ((hash & strictMask) == 0) {
            return i + 1;
        }
    }
    for (; i < limit; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if ((hash & looseMask) == 0) {
            return i + 1;
        }
    }
    return limit;
}

} // namespace kvpublish
