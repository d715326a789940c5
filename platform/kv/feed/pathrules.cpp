#include "pathrules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

namespace kvfeed {

namespace {

constexpr size_t maxPathBytes = 1024;
constexpr size_t maxSegmentBytes = 255;

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            codePoint = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            codePoint = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        static constexpr std::array<uint32_t, 4> minimum{0, 0x80, 0x800, 0x10000};
        if (codePoint < minimum[extra] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return asciiLower(c); });
    return out;
}

bool isReservedWindowsName(std::string_view segment)
{
    std::string stem = asciiLower(segment.substr(0, segment.find('.')));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return true;
    }
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1'
        && stem[3] <= '9';
}

kvsys::Status broken(std::string reason)
{
    return {kvsys::Errc::Invalid, std::move(reason)};
}

kvsys::Status checkSegment(std::string_view segment)
{
    if (segment.empty()) {
        return broken("it has an empty segment");
    }
    if (segment.size() > maxSegmentBytes) {
        return broken("a segment is longer than 255 bytes");
    }
    if (segment == "." || segment == "..") {
        return broken("it has a '.' or '..' segment");
    }
    if (segment.back() == '.' || segment.back() == ' ') {
        return broken("a segment ends in a dot or a space");
    }
    if (isReservedWindowsName(segment)) {
        return broken("a segment is a name Windows reserves");
    }
    return {};
}

} // namespace

kvsys::Status checkFeedPath(std::string_view path)
{
    if (path.empty()) {
        return broken("the path is empty");
    }
    if (path.size() > maxPathBytes) {
        return broken("the path is longer than 1024 bytes");
    }
    if (!isValidUtf8(path)) {
        return broken("the path is not valid UTF-8");
    }
    if (path.front() == '/') {
        return broken("the path is absolute");
    }
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            return broken("the path holds a control character");
        }
        if (std::string_view("\\:*?\"<>|").find(ch) != std::string_view::npos) {
            return broken(std::string("the path holds the character '") + ch + "'");
        }
    }
    size_t start = 0;
    while (true) {
        const size_t end = path.find('/', start);
        const auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (kvsys::Status rule = checkSegment(segment); !rule) {
            return rule;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

kvsys::Status checkFeedPathSet(const std::vector<std::string>& paths)
{
    std::unordered_set<std::string> files;
    for (const auto& path : paths) {
        if (!files.insert(asciiLower(path)).second) {
            return broken("the path '" + path + "' is listed twice (letter case ignored)");
        }
    }
    for (const auto& path : paths) {
        const std::string lower = asciiLower(path);
        for (size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1)) {
            if (files.count(lower.substr(0, slash))) {
                return broken("the file '" + path.substr(0, slash) + "' is also a directory of '" + path + "'");
            }
        }
    }
    return {};
}

} // namespace kvfeed
