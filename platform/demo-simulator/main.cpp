// korvane-sim-demo: a stand-in for the simulator. It reports that it was started (launched.json in its working
// directory) and shows its version, which it reads from data/version.txt of its installation, so one binary
// serves every demo version.

#include "demowindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>
#include <memory>

namespace {

QString installedVersion()
{
    QFile file(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/version.txt")));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("неизвестна");
    }
    const QString version = QString::fromUtf8(file.read(256)).trimmed();
    return version.isEmpty() ? QStringLiteral("неизвестна") : version;
}

bool writeLaunchRecord(const QString& version)
{
    QJsonArray arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) {
        arguments.append(all.at(i));
    }
    const QJsonObject record{{QStringLiteral("version"), version},
                             {QStringLiteral("working_directory"), QDir::currentPath()},
                             {QStringLiteral("arguments"), arguments},
                             {QStringLiteral("executable"), QCoreApplication::applicationFilePath()}};
    QSaveFile file(QDir::current().filePath(QStringLiteral("launched.json")));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(record).toJson()) >= 0 && file.commit();
}

} // namespace

int main(int argc, char* argv[])
{
    // Tests start it only to see that it ran: they need no window and may have no display.
    const bool exitAfterRecord = qEnvironmentVariable("KORVANE_SIM_DEMO_EXIT") == QLatin1String("1");
    std::unique_ptr<QCoreApplication> application;
    if (exitAfterRecord) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        application = std::make_unique<QApplication>(argc, argv);
    }
    const QString version = installedVersion();
    if (!writeLaunchRecord(version)) {
        std::fprintf(stderr, "korvane-sim-demo: cannot write launched.json in %s\n", qPrintable(QDir::currentPath()));
        if (exitAfterRecord) {
            return 1;
        }
    }
    if (exitAfterRecord) {
        return 0;
    }
    DemoWindow window(version, QDir::currentPath());
    window.show();
    return application->exec();
}
