// Placeholder until the library lands: every operation fails cleanly.
#include "kvupd.h"

namespace kvupd {

struct KVUPD::Impl
{ };

KVUPD::KVUPD(const std::filesystem::path&, bool, std::streambuf*)
    : d(std::make_unique<Impl>())
{ }
KVUPD::~KVUPD() = default;
bool KVUPD::cleanDownloads(std::chrono::minutes)
{
    return true;
}
void KVUPD::setLogBuf(std::streambuf*) { }
nlohmann::json KVUPD::getAvailableVersions()
{
    return nullptr;
}
std::map<std::string, UpdaterData_InstalledVersion> KVUPD::getInstalledVersions()
{
    return {};
}
UPD_RESULT KVUPD::installVersion(const std::string&, ProgressCallback, StageCallback)
{
    return UNKNOWN_ERROR;
}
UPD_RESULT KVUPD::checkFiles(const std::string&, std::optional<std::string>)
{
    return NOT_FOUND;
}
UPD_RESULT KVUPD::removeVersion(const std::string&)
{
    return NOT_FOUND;
}
std::optional<std::filesystem::path> KVUPD::getAppExecutablePath(const std::string&, const std::string&)
{
    return {};
}

} // namespace kvupd
