#pragma once

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

// A fresh launcher data directory for one test: the settings store, the updater library instance and the
// descriptions file all start over in it, and nothing of an earlier test is left in memory.
class LauncherDataDir
{
public:
    // The data directory is `subdirectory` inside a fresh temporary directory (the latter itself when empty).
    explicit LauncherDataDir(const QString& subdirectory = QString());
    ~LauncherDataDir();
    LauncherDataDir(const LauncherDataDir&) = delete;
    LauncherDataDir& operator=(const LauncherDataDir&) = delete;

    bool isValid() const { return directory.isValid() && QDir(dataPath).exists(); }
    QString path() const { return dataPath; }
    QString filePath(const QString& name) const { return QDir(dataPath).filePath(name); }

    bool writeFile(const QString& name, const QByteArray& content) const;
    bool writeDescriptions(const QJsonObject& descriptions) const;

private:
    QTemporaryDir directory;
    QString dataPath;
};
