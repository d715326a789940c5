#include "settings.h"

#include <mutex>
#include <optional>

#include <kvoverrides.h>
#include <kvsys/file.h>
#include <nlohmann/json.hpp>

#include "jsonparse.h"
#include "logger.h"

namespace kvupd {

namespace {

std::mutex overridesMutex;
std::optional<std::string> feedOverride;
std::optional<std::string> keyOverride;

constexpr uint64_t maxSettingsBytes = 1 << 20;

bool readUnsigned(const nlohmann::json& object, const char* key, uint64_t low, uint64_t high, uint64_t& out,
                  Logger& log)
{
    const auto it = object.find(key);
    if (it == object.end())
        return false;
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
    if (it == object.end())
        return false;
    if (!it->is_string() || it->get<std::string>().empty()) {
        log.write(std::string("kvupd.json: \"") + key + "\" must be a non-empty string; ignored");
        return false;
    }
    out = it->get<std::string>();
    return true;
}

void applyFile(const std::filesystem::path& file, Settings& settings, Logger& log)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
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
    readString(json, "feed", settings.feedUrl, log);
    readString(json, "public_key", settings.publicKey, log);
    uint64_t value = 0;
    if (readUnsigned(json, "max_download_rate", 0, UINT64_MAX, value, log))
        settings.transfer.maxBytesPerSecond = value;
    if (readUnsigned(json, "connections", 1, 64, value, log))
        settings.transfer.connections = static_cast<unsigned>(value);
    if (readUnsigned(json, "retries", 0, 100, value, log))
        settings.transfer.retries = static_cast<unsigned>(value);
    if (readUnsigned(json, "low_speed_seconds", 1, 3600, value, log))
        settings.transfer.lowSpeedSeconds = static_cast<unsigned>(value);
}

} // namespace

void setSettingsOverrides(std::optional<std::string> feedUrl, std::optional<std::string> publicKey)
{
    std::lock_guard lock(overridesMutex);
    feedOverride = std::move(feedUrl);
    keyOverride = std::move(publicKey);
}

Settings loadSettings(const std::filesystem::path& root, Logger& log)
{
    Settings settings;
    settings.feedUrl = KV_DEFAULT_FEED_URL;
    settings.publicKey = KV_DEFAULT_PUBLIC_KEY;
    try {
        applyFile(root / "kvupd.json", settings, log);
    } catch (...) {
        log.write("kvupd.json could not be read; using the built-in settings");
    }
    {
        std::lock_guard lock(overridesMutex);
        if (feedOverride)
            settings.feedUrl = *feedOverride;
        if (keyOverride)
            settings.publicKey = *keyOverride;
    }
    while (!settings.feedUrl.empty() && settings.feedUrl.back() == '/')
        settings.feedUrl.pop_back();
    return settings;
}

} // namespace kvupd
