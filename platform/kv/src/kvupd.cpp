#include "kvupd.h"

#include "updater.h"

namespace kvupd {

struct KVUPD::Impl
{
    Impl(const std::filesystem::path& root, bool offline, std::streambuf* logBuf)
        : updater(root, offline, logBuf)
    { }
    Updater updater;
};

namespace {

// Nothing may escape the library: an unforeseen exception becomes UNKNOWN_ERROR (or the neutral value) and a log line.
template<typename Result, typename Function>
Result guarded(Logger& log, const char* operation, Result fallback, Function&& function)
{
    try {
        return function();
    } catch (const std::exception& e) {
        log.write(std::string(operation) + " failed unexpectedly: " + e.what());
    } catch (...) {
        log.write(std::string(operation) + " failed unexpectedly");
    }
    return fallback;
}

} // namespace

KVUPD::KVUPD(const std::filesystem::path& root, bool offline, std::streambuf* logBuf)
    : d(std::make_unique<Impl>(root, offline, logBuf))
{ }

KVUPD::~KVUPD() = default;

bool KVUPD::cleanDownloads(std::chrono::minutes olderThan)
{
    return guarded(d->updater.log(), "cleanDownloads", false, [&] { return d->updater.clean(olderThan); });
}

void KVUPD::setLogBuf(std::streambuf* logBuf)
{
    d->updater.log().setBuffer(logBuf);
}

nlohmann::json KVUPD::getAvailableVersions()
{
    return guarded(d->updater.log(), "getAvailableVersions", nlohmann::json(nullptr),
                   [&] { return d->updater.availableVersions(); });
}

std::map<std::string, UpdaterData_InstalledVersion> KVUPD::getInstalledVersions()
{
    return guarded(d->updater.log(), "getInstalledVersions", std::map<std::string, UpdaterData_InstalledVersion>(),
                   [&] { return d->updater.installedVersions(); });
}

UPD_RESULT KVUPD::installVersion(const std::string& version, ProgressCallback progress, StageCallback stage)
{
    return guarded(d->updater.log(), "installVersion", UNKNOWN_ERROR,
                   [&] { return d->updater.install(version, progress, stage); });
}

UPD_RESULT KVUPD::checkFiles(const std::string& version, std::optional<std::string> path)
{
    return guarded(d->updater.log(), "checkFiles", UNKNOWN_ERROR, [&] { return d->updater.check(version, path); });
}

UPD_RESULT KVUPD::removeVersion(const std::string& version)
{
    return guarded(d->updater.log(), "removeVersion", UNKNOWN_ERROR, [&] { return d->updater.remove(version); });
}

std::optional<std::filesystem::path> KVUPD::getAppExecutablePath(const std::string& version,
                                                                 const std::string& definition)
{
    return guarded(d->updater.log(), "getAppExecutablePath", std::optional<std::filesystem::path>(),
                   [&] { return d->updater.executablePath(version, definition); });
}

} // namespace kvupd
