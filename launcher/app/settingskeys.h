#pragma once

#include <QLatin1String>

// The groups and keys of config.ini. The names are those of files already written: never rename one.
namespace settingskeys {

constexpr QLatin1String vcsGroup("VCS");
constexpr QLatin1String stateGroup("STATE");
constexpr QLatin1String filesystemGroup("FILESYSTEM");

// VCS
constexpr QLatin1String availableVersions("availableVersions");
constexpr QLatin1String showSpecialVersions("showSpecialVersions");
// FILESYSTEM
constexpr QLatin1String installationSize("installationSize");
// STATE
constexpr QLatin1String shouldRequestDescriptions("bShouldRequestDescriptions");
constexpr QLatin1String shouldHideNewUpdateNotification("bShouldHideNewUpdateNotification");

} // namespace settingskeys
