#pragma once

// The updater library's interface: installs, checks and removes simulator versions from a signed release feed.
// Plain C++ and nlohmann::json only; the layout of KVUPD never changes (its state lives behind a pointer).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include <nlohmann/json.hpp>

#if defined(_WIN32)
#if defined(KV_BUILDING_LIBRARY)
#define KV_EXPORT __declspec(dllexport)
#else
#define KV_EXPORT __declspec(dllimport)
#endif
#else
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// MAJOR[.MINOR[.PATCH]][-PRERELEASE][+BUILD]; missing parts are 0. Ordered as Semantic Versioning 2.0
// orders (build metadata ignored); a text that does not parse has an empty String() and orders first.
class KV_EXPORT SemanticVersion
{
public:
    SemanticVersion() = default;
    explicit SemanticVersion(const std::string& text);

    bool isValid() const { return valid; }
    std::string String() const;

    uint64_t majorNumber() const { return majorPart; }
    uint64_t minorNumber() const { return minorPart; }
    uint64_t patchNumber() const { return patchPart; }
    const std::string& prerelease() const { return prereleasePart; }
    const std::string& build() const { return buildPart; }

    bool operator<(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const;

private:
    bool valid = false;
    uint64_t majorPart = 0;
    uint64_t minorPart = 0;
    uint64_t patchPart = 0;
    std::string prereleasePart;
    std::string buildPart;
};

namespace kvupd {

enum UPD_RESULT : int32_t {
    OK = 0,
    SYSTEM_CALL_ERROR = 1,
    CREATE_DIR_ERROR = 2,
    RSYNC_ERROR = 3,
    NOT_FOUND = 4,
    FOUND_LOCALLY = 5,
    CONTENT_LEN_ERROR = 6,
    VERSION_CHAIN_ERROR = 7,
    APP_DEFINITION_ERROR = 8,
    UNKNOWN_ERROR = 9,
    BROKEN_OR_MISSING = 10,
    UPDATER_DATA_ERROR = 11,
    // 12, without a name: checkFiles found a listed file missing or damaged.
};

// The name of a result ("OK", "NOT_FOUND", ...), or its number for a value without a name ("12").
KV_EXPORT std::string resultName(UPD_RESULT result);

enum UPD_INSTALLATION_STAGE : int32_t {
    STAGE_PREPARING = 0, // catalogue and manifest
    STAGE_DOWNLOADING = 1,
    STAGE_UNPACKING = 2, // decompressing and assembling
    STAGE_APPLYING = 3, // switching the new installation into place
};

struct UpdaterData_InstalledVersion
{
    std::string installationDirectory; // absolute, UTF-8
};

using ProgressCallback = std::function<bool(uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes)>;
using StageCallback = std::function<void(UPD_INSTALLATION_STAGE stage)>;

class KV_EXPORT KVUPD
{
public:
    // root: the data directory the library owns (kvupd.json, kvupd/, versions/). offline: never touch the network,
    // serve the last verified catalogue. logBuf: where log text goes (may be null: no log).
    KVUPD(const std::filesystem::path& root, bool offline, std::streambuf* logBuf);
    ~KVUPD();
    KVUPD(const KVUPD&) = delete;
    KVUPD& operator=(const KVUPD&) = delete;

    // Deletes cached downloads older than the given age (partial downloads younger than 7 days are kept).
    bool cleanDownloads(std::chrono::minutes olderThan);

    void setLogBuf(std::streambuf* logBuf);

    // The verified catalogue's "versions" object, or null when no verified catalogue can be had.
    nlohmann::json getAvailableVersions();

    // Version text to its installation.
    std::map<std::string, UpdaterData_InstalledVersion> getInstalledVersions();

    // Blocks until done. A progress callback that returns false cancels (UNKNOWN_ERROR).
    UPD_RESULT installVersion(const std::string& version, ProgressCallback progress, StageCallback stage);

    // One file (relative, '/'-separated) or, with no path, every file of the installed version; 12 when damaged.
    UPD_RESULT checkFiles(const std::string& version, std::optional<std::string> path);

    UPD_RESULT removeVersion(const std::string& version);

    // Absolute path of an executable the version's manifest defines ("default_exec").
    std::optional<std::filesystem::path> getAppExecutablePath(const std::string& version,
                                                              const std::string& definition);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kvupd
