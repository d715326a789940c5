#include "updater/updatergateway.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonValue>
#include <QSharedPointer>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/filesystemutility.h"
#include "updater/updaterpermit.h"

QSemaphore updaterSemaphore(updaterPermitCount);
nlohmann::json availableVersionsCache;

namespace {

QSharedPointer<kvupd::KVUPD> instance;

std::filesystem::path toFilesystemPath(const QString& path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

// The instance outlives every window; at exit nothing may log into a buffer that is already gone.
void destroyInstance(kvupd::KVUPD* updater)
{
    updater->setLogBuf(nullptr);
    delete updater;
}

std::optional<QJsonValue> catalogueMember(const QString& version, const QString& member)
{
    const std::optional<QJsonDocument> catalogue = fetchAvailableVersions(true, true);
    if (!catalogue || !catalogue->isObject()) {
        return std::nullopt;
    }
    const QJsonValue entry = catalogue->object().value(version);
    if (!entry.isObject()) {
        return std::nullopt;
    }
    const QJsonObject entryObject = entry.toObject();
    if (!entryObject.contains(member)) {
        return std::nullopt;
    }
    return entryObject.value(member);
}

} // namespace

kvupd::KVUPD* updaterInstance()
{
    if (instance) {
        return instance.data();
    }
    const UpdaterPermit permit = UpdaterPermit::take();
    if (!instance) {
        const QString root = FileSystemUtility::instance().appDataDir().absolutePath();
        instance
            = QSharedPointer<kvupd::KVUPD>(new kvupd::KVUPD(toFilesystemPath(root), false, nullptr), destroyInstance);
        instance->cleanDownloads(std::chrono::minutes(30));
    }
    return instance.data();
}

std::optional<QJsonDocument> fetchAvailableVersions(bool useCache, bool includeSpecial)
{
    nlohmann::json catalogue;
    if (useCache && availableVersionsCache.is_object()) {
        catalogue = availableVersionsCache;
    } else {
        if (!instance) {
            return std::nullopt;
        }
        UpdaterPermit permit = UpdaterPermit::tryTake();
        if (!permit) {
            return std::nullopt;
        }
        catalogue = instance->getAvailableVersions();
        permit.release();
        if (!catalogue.is_object()) {
            return std::nullopt;
        }
        availableVersionsCache = catalogue;
    }
    if (!includeSpecial) {
        catalogue = updatergateway::withoutSpecialVersions(std::move(catalogue));
    }
    return updatergateway::toJsonDocument(catalogue);
}

std::optional<InstalledVersion> findInstalledVersion()
{
    if (!instance) {
        return std::nullopt;
    }
    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        return std::nullopt;
    }
    const std::map<std::string, kvupd::UpdaterData_InstalledVersion> installed = instance->getInstalledVersions();
    permit.release();

    const auto greatest = updatergateway::greatestInstalledVersion(installed);
    if (!greatest) {
        return std::nullopt;
    }
    const QDir directory(QString::fromStdString(greatest->second));
    if (!directory.exists()) {
        return std::nullopt;
    }
    return InstalledVersion{QString::fromStdString(greatest->first), directory};
}

std::optional<QDate> versionReleaseDate(const QString& version)
{
    const std::optional<QJsonValue> date = catalogueMember(version, QStringLiteral("date"));
    if (!date || !date->isString()) {
        return std::nullopt;
    }
    return QDate::fromString(date->toString(), QStringLiteral("yyyy-MM-dd"));
}

std::optional<QString> versionDisplayName(const QString& version)
{
    const std::optional<QJsonValue> name = catalogueMember(version, QStringLiteral("name"));
    if (!name || !name->isString()) {
        return std::nullopt;
    }
    return name->toString();
}

void resetUpdaterForTesting()
{
    instance.reset();
    availableVersionsCache = nlohmann::json();
}

namespace updatergateway {

bool isSpecialVersion(const nlohmann::json& value)
{
    if (!value.is_object()) {
        return false;
    }
    const auto name = value.find("name");
    return name != value.end() && name->is_string() && !name->get_ref<const std::string&>().empty();
}

nlohmann::json withoutSpecialVersions(nlohmann::json catalogue)
{
    if (!catalogue.is_object()) {
        return catalogue;
    }
    for (auto member = catalogue.begin(); member != catalogue.end();) {
        if (isSpecialVersion(member.value())) {
            member = catalogue.erase(member);
        } else {
            ++member;
        }
    }
    return catalogue;
}

std::optional<QJsonDocument> toJsonDocument(const nlohmann::json& catalogue)
{
    std::string text;
    try {
        text = catalogue.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        qDebug().noquote() << "The version catalogue could not be read:" << error.what();
        return std::nullopt;
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(text));
}

std::optional<std::pair<std::string, std::string>>
greatestInstalledVersion(const std::map<std::string, kvupd::UpdaterData_InstalledVersion>& installed)
{
    if (installed.empty()) {
        return std::nullopt;
    }
    std::vector<SemanticVersion> versions;
    versions.reserve(installed.size());
    for (const auto& entry : installed) {
        versions.emplace_back(entry.first);
    }
    std::sort(versions.begin(), versions.end());
    const auto found = installed.find(versions.back().String());
    if (found == installed.end()) {
        return std::nullopt;
    }
    return std::make_pair(found->first, found->second.installationDirectory);
}

} // namespace updatergateway
