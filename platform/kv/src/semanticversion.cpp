#include "kvupd.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace {

bool isDigits(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool parseNumber(std::string_view text, uint64_t& out)
{
    if (!isDigits(text) || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::vector<std::string_view> splitDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

bool isIdentifierList(std::string_view text, bool forbidLeadingZeros)
{
    for (auto part : splitDots(text)) {
        if (part.empty()) {
            return false;
        }
        for (char c : part) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) {
                return false;
            }
        }
        if (forbidLeadingZeros && isDigits(part) && part.size() > 1 && part[0] == '0') {
            return false;
        }
    }
    return true;
}

// Semantic Versioning 2.0 precedence of two pre-release texts (both non-empty).
int comparePrerelease(std::string_view a, std::string_view b)
{
    const auto left = splitDots(a);
    const auto right = splitDots(b);
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const bool leftNumeric = isDigits(left[i]);
        const bool rightNumeric = isDigits(right[i]);
        if (leftNumeric && rightNumeric) {
            if (left[i].size() != right[i].size()) {
                return left[i].size() < right[i].size() ? -1 : 1;
            }
        } else if (leftNumeric != rightNumeric) {
            return leftNumeric ? -1 : 1;
        }
        if (const int c = left[i].compare(right[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

} // namespace

SemanticVersion::SemanticVersion(const std::string& text)
{
    std::string_view rest(text);
    std::string_view buildText;
    std::string_view prereleaseText;
    bool hasBuild = false;
    bool hasPrerelease = false;
    if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
        buildText = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        hasBuild = true;
    }
    if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
        prereleaseText = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        hasPrerelease = true;
    }
    if ((hasBuild && !isIdentifierList(buildText, false))
        || (hasPrerelease && !isIdentifierList(prereleaseText, true))) {
        return;
    }
    const auto numbers = splitDots(rest);
    if (numbers.size() > 3) {
        return;
    }
    uint64_t parsed[3] = {0, 0, 0};
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (!parseNumber(numbers[i], parsed[i])) {
            return;
        }
    }
    majorPart = parsed[0];
    minorPart = parsed[1];
    patchPart = parsed[2];
    prereleasePart = std::string(prereleaseText);
    buildPart = std::string(buildText);
    valid = true;
}

std::string SemanticVersion::String() const
{
    if (!valid) {
        return {};
    }
    std::string text = std::to_string(majorPart) + '.' + std::to_string(minorPart) + '.' + std::to_string(patchPart);
    if (!prereleasePart.empty()) {
        text += '-' + prereleasePart;
    }
    if (!buildPart.empty()) {
        text += '+' + buildPart;
    }
    return text;
}

bool SemanticVersion::operator<(const SemanticVersion& other) const
{
    if (valid != other.valid) {
        return !valid;
    }
    if (!valid) {
        return false;
    }
    if (majorPart != other.majorPart) {
        return majorPart < other.majorPart;
    }
    if (minorPart != other.minorPart) {
        return minorPart < other.minorPart;
    }
    if (patchPart != other.patchPart) {
        return patchPart < other.patchPart;
    }
    if (prereleasePart.empty() || other.prereleasePart.empty()) {
        return !prereleasePart.empty() && other.prereleasePart.empty();
    }
    return comparePrerelease(prereleasePart, other.prereleasePart) < 0;
}

bool SemanticVersion::operator==(const SemanticVersion& other) const
{
    return !(*this < other) && !(other < *this);
}
