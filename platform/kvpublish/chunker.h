#pragma once

#include <cstddef>
#include <cstdint>

namespace kvpublish {

// Content-defined chunking in the FastCDC manner: a gear rolling hash picks cut points from the content itself,
// so an edit inside a large file moves only the cut points near it. Normalised chunking (a stricter mask before
// the normal size, a looser one after) keeps chunk sizes close to the average.
class ContentChunker
{
public:
    static constexpr std::size_t minimumSize = 256 * 1024;
    static constexpr std::size_t normalSize = 768 * 1024; // with the masks below, about 1 MiB on average
    static constexpr std::size_t maximumSize = 4 * 1024 * 1024;

    // Length of the chunk that starts at data. The caller passes at least maximumSize bytes, or all that is
    // left of the file.
    static std::size_t nextChunkLength(const std::uint8_t* data, std::size_t size);
};

} // namespace kvpublish
