#include "state.h"

#include <nlohmann/json.hpp>

#include "fsutil.h"
#include "jsonparse.h"
#include "pathrules.h"
#include "sha256.h"

namespace kvupd {

namespace {

constexpr uint64_t maxStateBytes = 1 << 20;

bool isSingleSegmentUnder(const std::string& path, const std::string& folder)
{
    if (path.rfind(folder + "/", 0) != 0)
        return false;
    const std::string rest = path.substr(folder.size() + 1);
    return !rest.empty() && rest.find('/') == std::string::npos && !kvfeed::feedPathError(path);
}

std::optional<InstalledRecord> parseInstalled(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    InstalledRecord record;
    record.version = json.value("version", "");
    record.directory = json.value("directory", "");
    record.manifest = json.value("manifest", "");
    record.manifestSha256 = json.value("manifest_sha256", "");
    if (record.version.empty() || !isSingleSegmentUnder(record.directory, "versions")
        || !isSingleSegmentUnder(record.manifest, "manifests") || !kvfeed::isSha256Hex(record.manifestSha256))
        return std::nullopt;
    return record;
}

} // namespace

std::optional<State> loadState(const std::filesystem::path& file, std::string& error)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return State{};
    const auto text = fsutil::readFile(file, maxStateBytes);
    if (!text) {
        error = "state.json cannot be read";
        return std::nullopt;
    }
    try {
        const std::optional<nlohmann::json> parsed = kvfeed::parseJson(*text, &error);
        if (!parsed) {
            error = "state.json is refused: " + error;
            return std::nullopt;
        }
        const nlohmann::json& json = *parsed;
        if (!json.is_object()) {
            error = "state.json is not an object";
            return std::nullopt;
        }
        State state;
        if (const auto it = json.find("installed"); it != json.end() && !it->is_null()) {
            state.installed = parseInstalled(*it);
            if (!state.installed) {
                error = "state.json names an installation that is malformed";
                return std::nullopt;
            }
        }
        if (const auto it = json.find("serials"); it != json.end() && it->is_object()) {
            for (const auto& [keyId, value] : it->items()) {
                if (!value.is_object() || !value.contains("serial") || !value["serial"].is_number_unsigned())
                    continue;
                state.serials[keyId] = {value["serial"].get<uint64_t>(), value.value("sha256", "")};
            }
        }
        return state;
    } catch (const std::exception&) {
        error = "state.json is not valid JSON";
        return std::nullopt;
    }
}

bool saveState(const std::filesystem::path& file, const State& state, std::string& error)
{
    nlohmann::json json = nlohmann::json::object();
    json["format"] = 1;
    if (state.installed) {
        json["installed"] = {{"version", state.installed->version},
                             {"directory", state.installed->directory},
                             {"manifest", state.installed->manifest},
                             {"manifest_sha256", state.installed->manifestSha256}};
    } else {
        json["installed"] = nullptr;
    }
    nlohmann::json serials = nlohmann::json::object();
    for (const auto& [keyId, record] : state.serials)
        serials[keyId] = {{"serial", record.serial}, {"sha256", record.catalogueSha256}};
    json["serials"] = serials;
    std::string text;
    try {
        text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        error = "the state cannot be written as JSON";
        return false;
    }
    return fsutil::writeFileAtomically(file, text, error);
}

} // namespace kvupd
