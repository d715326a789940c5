#include "manifest.h"

#include <set>

#include <nlohmann/json.hpp>

#include "jsonparse.h"
#include "pathrules.h"
#include "sha256.h"

namespace kvupd {

namespace {

using nlohmann::json;

Status refuse(const std::string& why)
{
    return {UPDATER_DATA_ERROR, "the manifest is refused: " + why};
}

bool readSize(const json& object, const char* key, uint64_t& out)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) {
        return false;
    }
    out = it->get<uint64_t>();
    return true;
}

bool readHash(const json& object, std::string& out)
{
    const auto it = object.find("sha256");
    if (it == object.end() || !it->is_string() || !kvfeed::isSha256Hex(it->get_ref<const std::string&>())) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

Result<ChunkRef> parseChunk(const json& value, const std::string& path)
{
    ChunkRef chunk;
    if (!value.is_object() || !readHash(value, chunk.sha256) || !readSize(value, "size", chunk.size)
        || !readSize(value, "zsize", chunk.zsize) || chunk.size == 0 || chunk.zsize == 0) {
        return refuse("a chunk of '" + path + "' lacks a valid sha256, size or zsize");
    }
    return chunk;
}

Result<ManifestFile> parseFile(const json& value)
{
    ManifestFile file;
    if (!value.is_object()) {
        return refuse("a file entry is not an object");
    }
    const auto path = value.find("path");
    if (path == value.end() || !path->is_string()) {
        return refuse("a file entry has no path");
    }
    file.path = path->get<std::string>();
    if (const kvsys::Status rule = kvfeed::checkFeedPath(file.path); !rule) {
        return refuse("the path '" + file.path + "' breaks the path rules: " + rule.message);
    }
    if (!readSize(value, "size", file.size) || !readHash(value, file.sha256)) {
        return refuse("'" + file.path + "' lacks a valid size or sha256");
    }
    if (const auto executable = value.find("executable"); executable != value.end()) {
        if (!executable->is_boolean()) {
            return refuse("'executable' of '" + file.path + "' is not a boolean");
        }
        file.executable = executable->get<bool>();
    }
    const auto chunks = value.find("chunks");
    if (chunks == value.end() || !chunks->is_array()) {
        return refuse("'" + file.path + "' has no chunk list");
    }
    uint64_t total = 0;
    for (const auto& item : *chunks) {
        auto chunk = parseChunk(item, file.path);
        if (!chunk) {
            return chunk.status();
        }
        if (total + chunk->size < total) {
            return refuse("the chunk sizes of '" + file.path + "' overflow");
        }
        total += chunk->size;
        file.chunks.push_back(std::move(*chunk));
    }
    if (total != file.size) {
        return refuse("the chunk sizes of '" + file.path + "' do not add up to its size");
    }
    return file;
}

Result<Manifest> parseDocument(const json& document, const std::string& expectedVersion)
{
    Manifest out;
    if (!document.is_object()) {
        return refuse("it is not a JSON object");
    }
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_unsigned() || format->get<uint64_t>() != 1) {
        return refuse("its format is not 1");
    }
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string() || version->get<std::string>() != expectedVersion) {
        return refuse("its version differs from the catalogue's " + expectedVersion);
    }
    out.version = expectedVersion;
    const auto files = document.find("files");
    if (files == document.end() || !files->is_array()) {
        return refuse("it has no file list");
    }
    std::vector<std::string> paths;
    for (const auto& item : *files) {
        auto file = parseFile(item);
        if (!file) {
            return file.status();
        }
        paths.push_back(file->path);
        out.files.push_back(std::move(*file));
    }
    if (const kvsys::Status rule = kvfeed::checkFeedPathSet(paths); !rule) {
        return refuse(rule.message);
    }
    const std::set<std::string> listed(paths.begin(), paths.end());
    if (const auto executables = document.find("executables"); executables != document.end()) {
        if (!executables->is_object()) {
            return refuse("'executables' is not an object");
        }
        for (const auto& [name, target] : executables->items()) {
            if (!target.is_string() || !listed.count(target.get<std::string>())) {
                return refuse("the executable '" + name + "' is not a listed file");
            }
            out.executables[name] = target.get<std::string>();
        }
    }
    return out;
}

} // namespace

Result<Manifest> parseManifest(std::string_view bytes, const std::string& expectedVersion)
{
    try {
        const auto document = kvfeed::parseJson(bytes);
        if (!document) {
            return refuse(document.status().message);
        }
        return parseDocument(*document, expectedVersion);
    } catch (const std::exception& e) {
        return refuse(std::string("it cannot be read: ") + e.what());
    }
}

} // namespace kvupd
