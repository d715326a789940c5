#include "catalogue.h"

#include <cctype>
#include <cstring>

#include "jsonparse.h"
#include "sha256.h"

namespace kvupd {

namespace {

bool readDigits(const std::string& text, size_t& pos, size_t count, int& out)
{
    if (pos + count > text.size())
        return false;
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(const std::string& text, size_t& pos, const char* options)
{
    if (pos >= text.size() || !std::strchr(options, text[pos]))
        return false;
    ++pos;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::optional<std::time_t> parseRfc3339(const std::string& text)
{
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, "-") || !readDigits(text, pos, 2, month)
        || !expect(text, pos, "-") || !readDigits(text, pos, 2, day) || !expect(text, pos, "Tt ")
        || !readDigits(text, pos, 2, hour) || !expect(text, pos, ":") || !readDigits(text, pos, 2, minute)
        || !expect(text, pos, ":") || !readDigits(text, pos, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos == start)
            return std::nullopt;
    }
    int64_t offsetSeconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, ":")
            || !readDigits(text, pos, 2, offsetMinutes))
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds);
}

Status verifyCatalogue(const std::string& bytes, const std::string& signature, const kvsig::PublicKey& key,
                       const std::map<std::string, SerialRecord>& serials, std::time_t now, Catalogue& out)
{
    if (bytes.size() > maxCatalogueBytes || signature.size() > maxSignatureBytes)
        return {UPDATER_DATA_ERROR, "the catalogue or its signature is over its size limit"};
    std::string error;
    if (!kvsig::verify(key, bytes, signature, &error))
        return {UPDATER_DATA_ERROR, "the catalogue's signature does not verify with the trusted key: " + error};
    std::optional<nlohmann::json> parsed = kvfeed::parseJson(bytes, &error);
    if (!parsed)
        return {UPDATER_DATA_ERROR, "the catalogue is refused: " + error};
    nlohmann::json& json = *parsed;
    if (!json.is_object())
        return {UPDATER_DATA_ERROR, "the catalogue is not a JSON object"};
    const auto format = json.find("format");
    if (format == json.end() || !format->is_number_unsigned() || format->get<uint64_t>() != 1)
        return {UPDATER_DATA_ERROR, "the catalogue's format is not 1"};
    const auto serial = json.find("serial");
    if (serial == json.end() || !serial->is_number_unsigned() || serial->get<uint64_t>() == 0)
        return {UPDATER_DATA_ERROR, "the catalogue's serial is not a positive integer"};
    const auto versions = json.find("versions");
    if (versions == json.end() || !versions->is_object())
        return {UPDATER_DATA_ERROR, "the catalogue has no \"versions\" object"};
    if (const auto expires = json.find("expires"); expires != json.end()) {
        const auto when = expires->is_string() ? parseRfc3339(expires->get<std::string>()) : std::nullopt;
        if (!when)
            return {UPDATER_DATA_ERROR, "the catalogue's \"expires\" is not an RFC 3339 time"};
        if (*when <= now)
            return {UPDATER_DATA_ERROR, "the catalogue expired at " + expires->get<std::string>()};
    }
    const std::string keyId = kvsig::keyIdText(key.keyId);
    const uint64_t serialValue = serial->get<uint64_t>();
    const std::string digest = kvfeed::sha256Hex(bytes);
    if (const auto known = serials.find(keyId); known != serials.end()) {
        if (serialValue < known->second.serial)
            return {UPDATER_DATA_ERROR,
                    "the catalogue's serial " + std::to_string(serialValue) + " is lower than the "
                        + std::to_string(known->second.serial) + " accepted before (rollback)"};
        if (serialValue == known->second.serial && !known->second.catalogueSha256.empty()
            && digest != known->second.catalogueSha256)
            return {UPDATER_DATA_ERROR,
                    "the catalogue differs from the one accepted before at the same serial "
                        + std::to_string(serialValue)};
    }
    out.bytes = bytes;
    out.signature = signature;
    out.versions = *versions;
    out.keyId = keyId;
    out.serial = serialValue;
    return {};
}

} // namespace kvupd
