#include "settings.h"

#include <mutex>
#include <optional>

#include <kvdefaults.h>
#include <kvoverrides.h>
#include <kvsys/file.h>
#include <nlohmann/json.hpp>

#include "feedurl.h"
#include "jsonparse.h"
#include "logger.h"

namespace kvupd {

namespace {

std::mutex overridesMutex;
std::vector<std::string> feedOverride;
std::optional<std::string> keyOverride;

constexpr uint64_t maxSettingsBytes = 1 << 20;

bool readUnsigned(const nlohmann::json& object, const char* key, uint64_t low, uint64_t high, uint64_t& out,
                  Logger& log)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    if (!it->is_number_unsigned() || it->get<uint64_t>() < low || it->get<uint64_t>() > high) {
        log.write(std::string("kvupd.json: \"") + key + "\" must be a whole number from " + std::to_string(low) + " to "
                  + std::to_string(high) + "; ignored");
        return false;
    }
    out = it->get<uint64_t>();
    return true;
}

bool readString(const nlohmann::json& object, const char* key, std::string& out, Logger& log)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    if (!it->is_string() || it->get<std::string>().empty()) {
        log.write(std::string("kvupd.json: \"") + key + "\" must be a non-empty string; ignored");
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Base URLs of entries, in order; an entry of an unknown scheme is logged and left out.
std::vector<std::string> feedBaseUrls(const std::vector<std::string>& entries, const std::filesystem::path& root,
                                      const std::string& source, Logger& log)
{
    std::vector<std::string> urls;
    for (const auto& entry : entries) {
        if (auto url = feedBaseUrl(entry, root)) {
            urls.push_back(std::move(*url));
        } else {
            log.write(source + ": the feed \"" + entry
                      + "\" is not a file://, http:// or https:// URL nor a path; ignored");
        }
    }
    return urls;
}

// "feed": one entry or an array of them, most preferred first.
void readFeed(const nlohmann::json& object, const std::filesystem::path& root, Settings& settings, Logger& log)
{
    const auto it = object.find("feed");
    if (it == object.end()) {
        return;
    }
    std::vector<std::string> entries;
    if (it->is_string()) {
        entries.push_back(it->get<std::string>());
    } else if (it->is_array()) {
        for (const auto& element : *it) {
            if (!element.is_string()) {
                log.write("kvupd.json: an entry of \"feed\" is not a string; ignored");
                continue;
            }
            entries.push_back(element.get<std::string>());
        }
    }
    auto urls = feedBaseUrls(entries, root, "kvupd.json", log);
    if (urls.empty()) {
        log.write("kvupd.json: \"feed\" must be a URL or a directory, or an array of them; ignored");
        return;
    }
    settings.feedUrls = std::move(urls);
}

void applyFile(const std::filesystem::path& file, Settings& settings, Logger& log)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return;
    }
    const auto text = kvsys::readSmallFile(file, maxSettingsBytes);
    if (!text) {
        log.write("kvupd.json cannot be read or is too large; using the built-in settings");
        return;
    }
    const auto parsed = kvfeed::parseJson(*text);
    if (!parsed) {
        log.write("kvupd.json is refused: " + parsed.status().message + "; using the built-in settings");
        return;
    }
    const nlohmann::json& json = *parsed;
    if (!json.is_object()) {
        log.write("kvupd.json is not a JSON object; using the built-in settings");
        return;
    }
    readFeed(json, file.parent_path(), settings, log);
    readString(json, "public_key", settings.publicKey, log);
    uint64_t value = 0;
    if (readUnsigned(json, "max_download_rate", 0, UINT64_MAX, value, log)) {
        settings.transfer.maxBytesPerSecond = value;
    }
    if (readUnsigned(json, "connections", 1, 64, value, log)) {
        settings.transfer.connections = static_cast<unsigned>(value);
    }
    if (readUnsigned(json, "retries", 0, 100, value, log)) {
        settings.transfer.retries = static_cast<unsigned>(value);
    }
    if (readUnsigned(json, "low_speed_seconds", 1, 3600, value, log)) {
        settings.transfer.lowSpeedSeconds = static_cast<unsigned>(value);
    }
}

} // namespace

const std::string& Settings::preferredFeedUrl() const
{
    static const std::string none;
    return feedUrls.empty() ? none : feedUrls.front();
}

void setSettingsOverrides(std::vector<std::string> feeds, std::optional<std::string> publicKey)
{
    std::lock_guard lock(overridesMutex);
    feedOverride = std::move(feeds);
    keyOverride = std::move(publicKey);
}

Settings loadSettings(const std::filesystem::path& root, Logger& log)
{
    Settings settings;
    std::vector<std::string> defaults;
    for (const char* const* entry = defaultFeedEntries; *entry != nullptr; ++entry) {
        defaults.emplace_back(*entry);
    }
    settings.feedUrls = feedBaseUrls(defaults, root, "the built-in feed", log);
    settings.publicKey = defaultPublicKey;
    try {
        applyFile(root / "kvupd.json", settings, log);
    } catch (...) {
        log.write("kvupd.json could not be read; using the built-in settings");
    }
    {
        std::lock_guard lock(overridesMutex);
        if (!feedOverride.empty()) {
            settings.feedUrls = feedBaseUrls(feedOverride, root, "the feed given", log);
        }
        if (keyOverride) {
            settings.publicKey = *keyOverride;
        }
    }
    return settings;
}

} // namespace kvupd
