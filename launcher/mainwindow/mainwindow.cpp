#include "mainwindow/mainwindow.h"

#include <QDebug>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

#include "app/filesystemutility.h"
#include "mainwindow/backgroundcache.h"
#include "menudialog/menudialog.h"
#include "ui_mainwindow.h"
#include "updater/installationhelper.h"
#include "updater/updatergateway.h"
#include "widgets/dialogs.h"

const QString supportPageUrl = QStringLiteral(KORVANE_SUPPORT_URL);

namespace {

// The part of the first show that does not need the background image: styling the widgets inside the central
// widget and measuring them. Each widget is polished once either way.
void prepareContentsForFirstShow(QWidget* centralWidget)
{
    for (QWidget* child : centralWidget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->ensurePolished();
        child->sizeHint();
    }
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // Frameless before the form exists: changing the flags of a built window re-polishes every styled widget,
    // which decodes the large background image a second time.
    setWindowFlag(Qt::FramelessWindowHint, true);
    ui->setupUi(this);
    connectButtons();
    stageText(IDLE);
    updater = updaterInstance();
    updater->setLogBuf(&logBuffer);
    checkForNewVersions();
    refreshVersionsView();
    // Last, so that the background decodes on its worker meanwhile; the central widget's first polish needs it.
    prepareContentsForFirstShow(ui->centralwidget);
    backgroundcache::installIntoPixmapCache();
}

MainWindow::~MainWindow()
{
    // The window system may close the window while an installation runs: the workers are children of this
    // window and the library writes into their buffers and ours, so all of them must be done first.
    finishInstallations();
    updater->setLogBuf(nullptr);
    delete ui;
    delete menuDialog;
}

void MainWindow::connectButtons()
{
    connect(ui->minimizeButton, &QPushButton::clicked, this, &MainWindow::showMinimized);
    connect(ui->expandButton, &QPushButton::clicked, this, &MainWindow::toggleMaximized);
    connect(ui->closeButton, &QPushButton::clicked, this, &MainWindow::exitApplication);
    connect(ui->settingsButton, &QPushButton::clicked, this, &MainWindow::openSettingsPage);
    connect(ui->bugreportButton, &QPushButton::clicked, this, &MainWindow::openBugReportPage);
    connect(ui->versionHistoryButton, &QPushButton::clicked, this, &MainWindow::openVersionHistoryPage);
    connect(ui->helpButton, &QPushButton::clicked, this, &MainWindow::openSupportPage);
    connect(ui->runSimulatorButton, &QPushButton::clicked, this, &MainWindow::runSimulatorBtnHandler);
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    QMainWindow::mousePressEvent(event);
    dragStartPosition = event->pos();
    dragging = true;
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    dragging = false;
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    QMainWindow::mouseMoveEvent(event);
    if (event->buttons().testFlag(Qt::LeftButton) && dragging) {
        move(pos() + event->pos() - dragStartPosition);
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shownBefore) {
        return;
    }
    shownBefore = true;
    // Queued, so that the window is on the screen before the warning's own event loop runs.
    QTimer::singleShot(0, this, &MainWindow::warnWhenDataDirectoryIsReadOnly);
}

void MainWindow::warnWhenDataDirectoryIsReadOnly()
{
    // Without write access nothing is logged, kept or installed; the user is told once why.
    const QDir directory = FileSystemUtility::instance().appDataDir();
    if (FileSystemUtility::instance().canCreateFilesIn(directory)) {
        return;
    }
    qDebug().noquote() << "No new file can be made in the data directory"
                       << QDir::toNativeSeparators(directory.absolutePath());
    showWarningWindow(QStringLiteral("Нет доступа на запись\nв папку лаунчера"));
}

void MainWindow::toggleMaximized()
{
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void MainWindow::exitApplication()
{
    // The library instance is destroyed by the exit handlers: no worker may still be inside it then.
    finishInstallations();
    std::exit(0);
}

void MainWindow::finishInstallations()
{
    const QList<InstallationHelper*> workers = findChildren<InstallationHelper*>(Qt::FindDirectChildrenOnly);
    for (InstallationHelper* worker : workers) {
        worker->requestCancellation();
    }
    for (InstallationHelper* worker : workers) {
        worker->wait();
    }
}

void MainWindow::openSettingsPage()
{
    openMenuDialog(MenuDialog::settingsPage);
}

void MainWindow::openBugReportPage()
{
    openMenuDialog(MenuDialog::bugReportPage);
}

void MainWindow::openVersionHistoryPage()
{
    openMenuDialog(MenuDialog::versionHistoryPage);
}

void MainWindow::showWarningWindow(QString aErrorText) const
{
    showMessage(aErrorText);
}

bool MainWindow::isProgressStateIDLE()
{
    return progressState == IDLE;
}

void MainWindow::openSupportPage()
{
    if (!askQuestion(QStringLiteral("Для обращения в поддержку требуется открыть браузер. Продолжить?"))) {
        return;
    }
    const QUrl url(supportPageUrl, QUrl::TolerantMode);
    // Only a secure web address is handed to the browser.
    if (url.scheme() != QStringLiteral("https") || url.host().isEmpty()) {
        qDebug().noquote() << "The support page address is not a secure web address:" << supportPageUrl;
        return;
    }
    QDesktopServices::openUrl(url);
}

void MainWindow::reloadVersionCatalogue()
{
    checkForNewVersions();
    refreshVersionsView();
}
