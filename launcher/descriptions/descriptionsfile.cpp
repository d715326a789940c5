#include "descriptions/descriptionsfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>

#include "app/filesystemutility.h"
#include "updater/updatergateway.h"

namespace {

QString currentDescriptionsFilePath()
{
    return FileSystemUtility::instance().appDataDir().absolutePath() + QDir::separator()
        + QStringLiteral("descriptions.json");
}

} // namespace

DescriptionsFile::DescriptionsFile()
    : descriptionsFilePath(currentDescriptionsFilePath())
{ }

bool DescriptionsFile::load()
{
    QFile file(descriptionsFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug("Descriptions file is corrupted or not exists!");
        return false;
    }
    document = QJsonDocument::fromJson(file.readAll());
    loaded = true;
    file.close();
    return true;
}

std::optional<QStringList> DescriptionsFile::versions()
{
    if (!load()) {
        qDebug("Failed to load descriptions JSON file!");
        return std::nullopt;
    }
    return document.object().keys();
}

std::optional<QJsonValue> DescriptionsFile::description(const QString& version)
{
    if (!loaded && !load()) {
        qDebug("Failed to load descriptions JSON file!");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (!object.contains(version)) {
        return std::nullopt;
    }
    return object.value(version);
}

DescriptionsFile& descriptionsFile()
{
    static DescriptionsFile file;
    return file;
}

std::optional<QJsonDocument> requestDescriptions()
{
    const std::optional<QJsonDocument> catalogue = fetchAvailableVersions(true, false);
    if (!catalogue) {
        return std::nullopt;
    }
    const QJsonObject versions = catalogue->object();
    QJsonObject result;
    for (auto member = versions.begin(); member != versions.end(); ++member) {
        if (!member.value().isObject()) {
            continue;
        }
        const QJsonObject version = member.value().toObject();
        QJsonObject entry;
        const QJsonValue changelog = version.value(QStringLiteral("changelog"));
        if (changelog.isObject()) {
            const QJsonObject lists = changelog.toObject();
            for (const QString& key :
                 {QStringLiteral("features"), QStringLiteral("changes"), QStringLiteral("fixes")}) {
                if (lists.contains(key)) {
                    entry[key] = lists.value(key);
                }
            }
        }
        result.insert(member.key(), entry);
    }
    if (result.isEmpty()) {
        return std::nullopt;
    }
    return QJsonDocument(result);
}

void resetDescriptionsFileForTesting()
{
    DescriptionsFile& file = descriptionsFile();
    file.descriptionsFilePath = currentDescriptionsFilePath();
    file.loaded = false;
    file.document = QJsonDocument();
}
