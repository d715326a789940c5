#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <cstdint>

#include "app/windowbuf.h"
#include "updater/kvupd.h"

class MenuDialog;
class QMouseEvent;
class QShowEvent;

namespace Ui {
class MainWindow;
}

// The installation display's state; IDLE means that no installation runs.
enum ProgressState : int32_t {
    IDLE = 0,
    DOWNLOADING = 1,
    UNPACKING = 2,
    APPLYING_CHANGES = 4,
    UNRECOGNISED_STAGE = 5,
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the close button does: cancels a running installation, waits for it and ends the process with status 0.
    void exitApplication();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void showWarningWindow(QString aErrorText) const;
    void onProgressUnitPassed(uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes);
    bool isProgressStateIDLE();

private:
    void connectButtons();
    void warnWhenDataDirectoryIsReadOnly();
    void toggleMaximized();
    void openMenuDialog(int page);
    void openSettingsPage();
    void openBugReportPage();
    void openVersionHistoryPage();
    void openSupportPage();

    void reloadVersionCatalogue();
    void checkForNewVersions();
    void refreshVersionsView();
    void setUpdateNotificationVisible(bool visible);
    void saveDescriptions();
    void fillVersionsComboBox();
    void showInstalledVersion();

    void runSimulatorBtnHandler();
    void startSimulator(const QString& version, const QString& workingDirectory);

    void installVersion(const QString& version);
    void stageText(ProgressState state);
    void onInstallationStage(kvupd::UPD_INSTALLATION_STAGE stage);
    void onInstallationFinished(const QString& installedVersion, kvupd::UPD_RESULT result);
    void storeInstallationSize();
    // Cancels the installations that still run and waits for them, so that none outlives the library instance.
    void finishInstallations();

    bool dragging = false;
    bool shownBefore = false;
    Ui::MainWindow* ui;
    MenuDialog* menuDialog = nullptr;
    kvupd::KVUPD* updater = nullptr;
    QPoint dragStartPosition;
    QString sizeText;
    QString timeLeftText;
    double percentDone = 0;
    ProgressState progressState = IDLE;
    QString versionPrefix = QStringLiteral("v. ");
    windowbuf logBuffer;
};

// The address of the maker's support page.
extern const QString supportPageUrl;
