#pragma once

// The one updater library instance, the permits of its users and the catalogue cache.

#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QSemaphore>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "updater/kvupd.h"

struct InstalledVersion
{
    QString version;
    QDir directory;
};

// Every library call is made while its caller holds one permit (see UpdaterPermit).
constexpr int updaterPermitCount = 3;
extern QSemaphore updaterSemaphore;

// checkFiles' answer when a listed file is missing or damaged; kvupd.h gives this result no name.
constexpr kvupd::UPD_RESULT damagedFilesResult = static_cast<kvupd::UPD_RESULT>(12);

// The last catalogue the library returned as an object, unfiltered.
extern nlohmann::json availableVersionsCache;

kvupd::KVUPD* updaterInstance();

std::optional<QJsonDocument> fetchAvailableVersions(bool useCache, bool includeSpecial);
std::optional<InstalledVersion> findInstalledVersion();
std::optional<QDate> versionReleaseDate(const QString& version);
std::optional<QString> versionDisplayName(const QString& version);

// Deletes the instance and clears the catalogue cache; the next updaterInstance() makes a fresh one
// for the current data directory. Only for tests, with no window or worker using the old instance.
void resetUpdaterForTesting();

// The gateway's rules over plain values, kept apart from the library so that they can be checked on any input.
namespace updatergateway {

// A member whose value is an object with a non-empty string "name".
bool isSpecialVersion(const nlohmann::json& value);

// The catalogue without its special versions; other members keep their values.
nlohmann::json withoutSpecialVersions(nlohmann::json catalogue);

// Compact UTF-8 JSON text read back as a Qt document; no value when the catalogue holds text that is not UTF-8.
std::optional<QJsonDocument> toJsonDocument(const nlohmann::json& catalogue);

// The greatest installed version by SemanticVersion and its directory (UTF-8), when the map holds it under
// its canonical text.
std::optional<std::pair<std::string, std::string>>
greatestInstalledVersion(const std::map<std::string, kvupd::UpdaterData_InstalledVersion>& installed);

} // namespace updatergateway
