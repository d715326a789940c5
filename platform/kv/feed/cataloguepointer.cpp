#include "cataloguepointer.h"

#include "sha256.h"

#include <vector>

namespace kvfeed {

namespace {

constexpr std::string_view catalogueKey = "catalogue:";
constexpr std::string_view serialKey = "serial:";
constexpr std::string_view trustedPrefix = "trusted comment: ";

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of(" \t", pos);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > pos) {
            result.push_back(text.substr(pos, stop - pos));
        }
        pos = stop + 1;
    }
    return result;
}

std::optional<uint64_t> parseSerial(std::string_view digits)
{
    if (digits.empty() || digits.size() > 19 || digits[0] == '0') {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

kvsys::Status malformed(const std::string& why)
{
    return {kvsys::Errc::Invalid, "the signature's catalogue pointer is malformed: " + why};
}

} // namespace

std::string cataloguePath(std::string_view sha256)
{
    return "catalogs/" + std::string(sha256) + ".json";
}

std::string cataloguePointerComment(std::string_view sha256, uint64_t serial)
{
    return std::string(catalogueKey) + cataloguePath(sha256) + " " + std::string(serialKey) + std::to_string(serial);
}

kvsys::Result<std::optional<CataloguePointer>> parseCataloguePointer(std::string_view trustedComment)
{
    std::optional<std::string_view> path;
    std::optional<std::string_view> serial;
    for (const std::string_view word : words(trustedComment)) {
        if (word.substr(0, catalogueKey.size()) == catalogueKey) {
            if (path) {
                return malformed("it names two catalogues");
            }
            path = word.substr(catalogueKey.size());
        } else if (word.substr(0, serialKey.size()) == serialKey) {
            if (serial) {
                return malformed("it gives two serials");
            }
            serial = word.substr(serialKey.size());
        }
    }
    if (!path) {
        return std::optional<CataloguePointer>();
    }
    constexpr std::string_view folder = "catalogs/";
    constexpr std::string_view extension = ".json";
    const bool shaped = path->size() == folder.size() + 64 + extension.size()
        && path->substr(0, folder.size()) == folder && path->substr(folder.size() + 64) == extension
        && isSha256Hex(path->substr(folder.size(), 64));
    if (!shaped) {
        return malformed("\"" + std::string(*path) + "\" is not catalogs/<sha256>.json");
    }
    const std::optional<uint64_t> serialValue = serial ? parseSerial(*serial) : std::nullopt;
    if (!serialValue) {
        return malformed("it has no positive serial");
    }
    return std::optional<CataloguePointer>(
        CataloguePointer{std::string(*path), std::string(path->substr(folder.size(), 64)), *serialValue});
}

std::optional<std::string> trustedCommentOf(std::string_view signatureText)
{
    std::size_t pos = 0;
    while (pos < signatureText.size()) {
        const std::size_t end = signatureText.find('\n', pos);
        std::string_view line = signatureText.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.substr(0, trustedPrefix.size()) == trustedPrefix) {
            return std::string(line.substr(trustedPrefix.size()));
        }
        if (end == std::string_view::npos) {
            break;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

} // namespace kvfeed
