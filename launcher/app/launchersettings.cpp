#include "app/launchersettings.h"

#include "app/filesystemutility.h"
#include "app/settingskeys.h"
#include "app/verifiedsettings.h"

#include <QDebug>
#include <QSettings>
#include <QVariant>

namespace {

bool settingsMissing(const QSettings* settings)
{
    if (settings) {
        return false;
    }
    qDebug() << "Attempting to access invalid settings instance!";
    return true;
}

} // namespace

LauncherSettings& LauncherSettings::instance()
{
    static LauncherSettings store;
    return store;
}

LauncherSettings::LauncherSettings()
{
    open();
}

LauncherSettings::~LauncherSettings()
{
    delete settings;
}

void LauncherSettings::open()
{
    settingsFilePath = FileSystemUtility::instance().appDataDir().absolutePath() + QDir::separator() + "config.ini";
    settings = new VerifiedSettings(settingsFilePath);
    writeConstructorDefaults();
}

void LauncherSettings::writeConstructorDefaults()
{
    using namespace settingskeys;
    readSetting(vcsGroup, availableVersions, true, QStringList{QString()});
    readSetting(filesystemGroup, installationSize, true, qulonglong(0));
    readSetting(stateGroup, shouldRequestDescriptions, true, true);
}

void LauncherSettings::reopenForTesting()
{
    delete settings;
    settings = nullptr;
    open();
}

template<typename T>
std::optional<T> LauncherSettings::read(const QString& group, const QString& key, bool writeDefault,
                                        const T& defaultValue)
{
    if (settingsMissing(settings)) {
        return std::nullopt;
    }

    settings->beginGroup(group);
    if (settings->contains(key)) {
        const QVariant stored = settings->value(key);
        T value{};
        if (stored.metaType() == QMetaType::fromType<T>()) {
            value = stored.value<T>();
        } else {
            QMetaType::convert(stored.metaType(), stored.constData(), QMetaType::fromType<T>(), &value);
        }
        settings->endGroup();
        return value;
    }
    if (!writeDefault) {
        settings->endGroup();
        return std::nullopt;
    }
    writeSetting(group, key, defaultValue);
    while (!settings->group().isEmpty()) {
        settings->endGroup();
    }
    return std::nullopt;
}

template<typename T> void LauncherSettings::write(const QString& group, const QString& key, const T& value)
{
    if (settingsMissing(settings)) {
        return;
    }
    if (!settings->group().isEmpty()) {
        settings->endGroup();
    }
    settings->beginGroup(group);
    settings->setValue(key, QVariant::fromValue(value));
    settings->endGroup();
}

std::optional<QStringList> LauncherSettings::readSetting(const QString& group, const QString& key, bool writeDefault,
                                                         const QStringList& defaultValue)
{
    return read(group, key, writeDefault, defaultValue);
}

std::optional<qulonglong> LauncherSettings::readSetting(const QString& group, const QString& key, bool writeDefault,
                                                        qulonglong defaultValue)
{
    return read(group, key, writeDefault, defaultValue);
}

std::optional<bool> LauncherSettings::readSetting(const QString& group, const QString& key, bool writeDefault,
                                                  bool defaultValue)
{
    return read(group, key, writeDefault, defaultValue);
}

void LauncherSettings::writeSetting(const QString& group, const QString& key, const QStringList& value)
{
    write(group, key, value);
}

void LauncherSettings::writeSetting(const QString& group, const QString& key, qulonglong value)
{
    write(group, key, value);
}

void LauncherSettings::writeSetting(const QString& group, const QString& key, bool value)
{
    write(group, key, value);
}
