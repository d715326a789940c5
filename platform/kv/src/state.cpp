/*
 * Reads and writes the JSON record of the installed version and of the catalogue serial accepted
 * for a signing key. Loading bounds the text in size, parses it and checks the installation's
 * fields before handing out a State, because callers turn its paths into renames and deletions.
 * Saving builds the whole document from a State and replaces the file with it. Neither function
 * takes a lock, so a caller that loads, changes and saves must keep other threads out for the
 * whole sequence.
 */
#include "state.h"

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <nlohmann/json.hpp>

#include "jsonparse.h"
#include "pathrules.h"
#include "sha256.h"

namespace kvupd {

namespace {

constexpr uint64_t maxStateBytes = 1 << 20;

// Accepts exactly one segment below folder. With "versions", the path "versions/1.2-ab" leaves
// "1.2-ab" and goes on to checkFeedPath, while "versions/" leaves nothing and "versions/a/b" still
// holds a '/', so both fail. A record can thus name neither the folder itself nor something
// deeper.
bool isSingleSegmentUnder(const std::string& path, const std::string& folder)
{
    if (path.rfind(folder + "/", 0) != 0) {
        return false;
    }
    const std::string rest = path.substr(folder.size() + 1);
    return !rest.empty() && rest.find('/') == std::string::npos && kvfeed::checkFeedPath(path);
}

// Gives a complete record or none. An absent key becomes "" and fails the checks below; a key of
// another type makes value() throw, which loadState catches and reports.
std::optional<InstalledRecord> parseInstalled(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    InstalledRecord record;
    record.version = json.value("version", "");
    record.directory = json.value("directory", "");
    record.manifest = json.value("manifest", "");
    record.manifestSha256 = json.value("manifest_sha256", "");
    if (record.version.empty() || !isSingleSegmentUnder(record.directory, "versions")
        || !isSingleSegmentUnder(record.manifest, "manifests") || !kvfeed::isSha256Hex(record.manifestSha256)) {
        return std::nullopt;
    }
    return record;
}

} // namespace

Result<State> loadState(const std::filesystem::path& file)
{
    // Only a state.json that is really missing means nothing is installed: one that cannot be read (a dangling
    // link, a folder that cannot be searched) must not be taken as empty and then overwritten.
    const auto text = kvsys::readSmallFile(file, maxStateBytes);
    if (!text && text.status().code == kvsys::Errc::NotFound) {
        return State{};
    }
    if (!text) {
        return Status{UPDATER_DATA_ERROR, "state.json cannot be read: " + text.status().message};
    }
    try {
        const auto parsed = kvfeed::parseJson(*text);
        if (!parsed) {
            return Status{UPDATER_DATA_ERROR, "state.json is refused: " + parsed.status().message};
        }
        const nlohmann::json& json = *parsed;
        if (!json.is_object()) {
            return Status{UPDATER_DATA_ERROR, "state.json is not an object"};
        }
        State state;
        // Absent and null both mean that nothing is installed. An entry that is present but
        // malformed refuses the whole file, so that it is not mistaken for an empty state.
        if (const auto it = json.find("installed"); it != json.end() && !it->is_null()) {
            state.installed = parseInstalled(*it);
            if (!state.installed) {
                return Status{UPDATER_DATA_ERROR, "state.json names an installation that is malformed"};
            }
        }
        if (const auto it = json.find("serials"); it != json.end() && it->is_object()) {
            for (const auto& [keyId, value] : it->items()) {
                // A malformed serial is skipped alone: -1, 1.5 and "7" are not unsigned numbers. A
                // missing hash loads as "", which makes verifyAndKeep record the catalogue again.
                if (!value.is_object() || !value.contains("serial") || !value["serial"].is_number_unsigned()) {
                    continue;
                }
                state.serials[keyId] = {value["serial"].get<uint64_t>(), value.value("sha256", "")};
            }
        }
        return state;
    } catch (const std::exception&) {
        return Status{UPDATER_DATA_ERROR, "state.json is not valid JSON"};
    }
}

Status saveState(const std::filesystem::path& file, const State& state)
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
    // Starts as an object so that an empty map is written as {} and not as null.
    nlohmann::json serials = nlohmann::json::object();
    for (const auto& [keyId, record] : state.serials) {
        serials[keyId] = {{"serial", record.serial}, {"sha256", record.catalogueSha256}};
    }
    json["serials"] = serials;
    std::string text;
    try {
        // With replace, invalid UTF-8 becomes U+FFFD; the default handler would throw.
        text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {CREATE_DIR_ERROR, "the state cannot be written as JSON"};
    }
    if (const auto written = kvsys::writeFileAtomically(file, text); !written) {
        return {CREATE_DIR_ERROR, written.message};
    }
    return {};
}

} // namespace kvupd
