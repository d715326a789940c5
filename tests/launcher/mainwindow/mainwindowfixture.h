#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "testfeed.h"
#include "updater/kvupd.h"

class MainWindow;
class QAbstractButton;
class QComboBox;
class QLabel;
class QProgressBar;

// A data directory and a feed made by kvpublish in a temporary directory, with the process-wide stores pointed
// at them, as if the launcher had been started there.
class MainWindowFixture
{
public:
    MainWindowFixture();
    ~MainWindowFixture();

    bool isValid() const { return valid; }
    QString dataDir() const;
    QString path(const QString& relative) const;
    testsupport::TestFeed& feed() { return *testFeed; }

    // The files of a version that korvane-sim-demo can run from: korvane-sim-demo, data/version.txt and
    // payloadBytes of random data.
    static QMap<QString, QByteArray> simulatorFiles(const QString& version, int payloadBytes = 4096);
    bool publish(const QString& version, const QString& name = QString(), int payloadBytes = 4096);

    // Installs a version through the library, outside any window.
    kvupd::UPD_RESULT installDirectly(const QString& version);

    // What a new start of the launcher would find: no instance, no cached catalogue, the settings read afresh.
    void restart();

private:
    QTemporaryDir root;
    std::unique_ptr<testsupport::TestFeed> testFeed;
    bool valid = false;
};

// The main window's widgets, found by their object names.
QComboBox* versionsComboBox(MainWindow& window);
QAbstractButton* windowButton(MainWindow& window, const char* name);
QLabel* windowLabel(MainWindow& window, const char* name);
QProgressBar* progressBar(MainWindow& window);
QStringList comboTexts(MainWindow& window);
QStringList comboData(MainWindow& window);
