#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

// A fresh launcher data directory for one test: the settings store, the updater library instance and the
// descriptions file all start over in it, and nothing of an earlier test is left in memory.
class LauncherDataDir
{
public:
    LauncherDataDir();
    ~LauncherDataDir();
    LauncherDataDir(const LauncherDataDir&) = delete;
    LauncherDataDir& operator=(const LauncherDataDir&) = delete;

    bool isValid() const { return directory.isValid(); }
    QString path() const { return directory.path(); }
    QString filePath(const QString& name) const { return directory.filePath(name); }

    bool writeFile(const QString& name, const QByteArray& content) const;
    bool writeDescriptions(const QJsonObject& descriptions) const;

private:
    QTemporaryDir directory;
};
