#include "launcherdatadir.h"

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "descriptions/descriptionsfile.h"
#include "updater/updatergateway.h"

#include <QFile>
#include <QJsonDocument>

namespace {

void startOver()
{
    resetUpdaterForTesting();
    LauncherSettings::instance().reopenForTesting();
    resetDescriptionsFileForTesting();
}

} // namespace

LauncherDataDir::LauncherDataDir(const QString& subdirectory)
    : dataPath(subdirectory.isEmpty() ? directory.path() : directory.filePath(subdirectory))
{
    QDir().mkpath(dataPath);
    FileSystemUtility::setApplicationDirForTesting(dataPath);
    startOver();
}

LauncherDataDir::~LauncherDataDir()
{
    // Written out while the directory still exists, so that nothing is pending once it is gone.
    startOver();
}

bool LauncherDataDir::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool LauncherDataDir::writeDescriptions(const QJsonObject& descriptions) const
{
    return writeFile("descriptions.json", QJsonDocument(descriptions).toJson());
}
