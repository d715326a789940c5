#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class VerifiedSettings;

// The launcher's settings store: config.ini in the data directory, INI format, groups VCS, FILESYSTEM and STATE.
class LauncherSettings
{
public:
    static LauncherSettings& instance();

    ~LauncherSettings();
    LauncherSettings(const LauncherSettings&) = delete;
    LauncherSettings& operator=(const LauncherSettings&) = delete;

    // The stored value, converted to the type when stored as another (unconvertible: the type's empty value).
    // An absent key gives no value; with writeDefault the default is stored, so the next read returns it.
    std::optional<QStringList> readSetting(const QString& group, const QString& key, bool writeDefault,
                                           const QStringList& defaultValue);
    std::optional<qulonglong> readSetting(const QString& group, const QString& key, bool writeDefault,
                                          qulonglong defaultValue);
    std::optional<bool> readSetting(const QString& group, const QString& key, bool writeDefault, bool defaultValue);
    // Only the three types above are stored: pass qulonglong(0), not 0.
    template<typename T> std::optional<T> readSetting(const QString&, const QString&, bool, T) = delete;

    void writeSetting(const QString& group, const QString& key, const QStringList& value);
    void writeSetting(const QString& group, const QString& key, qulonglong value);
    void writeSetting(const QString& group, const QString& key, bool value);
    template<typename T> void writeSetting(const QString&, const QString&, T) = delete;

    // Tests only: writes the current file, then opens config.ini of the current data directory afresh.
    void reopenForTesting();

private:
    LauncherSettings();

    void open();
    void writeConstructorDefaults();
    template<typename T>
    std::optional<T> read(const QString& group, const QString& key, bool writeDefault, const T& defaultValue);
    template<typename T> void write(const QString& group, const QString& key, const T& value);

    VerifiedSettings* settings = nullptr;
    QString settingsFilePath;
};
