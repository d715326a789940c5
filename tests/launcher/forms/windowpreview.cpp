// Starts the real launcher windows on the demo feed, in a data directory of its own with one version installed,
// and saves a picture of the main window and of each page of the menu dialog:
//   korvane-window-preview [output directory]
// Run it on a real display or under xvfb-run; scripts/screenshots.sh does the latter.
#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "app/settingskeys.h"
#include "mainwindow/mainwindow.h"
#include "menudialog/menudialog.h"
#include "previewsupport.h"
#include "updater/updatergateway.h"
#include "updater/updaterpermit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>
#include <QTextStream>
#include <QTimer>
#include <QVersionNumber>

#include <algorithm>

namespace {

constexpr int settleMs = 800;

void settle()
{
    preview::settleFor(settleMs);
}

// Taken from the screen, not rendered again, so that the picture shows what the window system shows.
bool save(QWidget* window, const QDir& directory, const QString& fileName)
{
    const QRect area = window ? window->frameGeometry() : QRect();
    const QPixmap picture
        = window ? window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap();
    return preview::savePicture(picture, directory.filePath(fileName));
}

// The second greatest version of the catalogue, so that the window has one installed and a newer one to offer.
QString versionToInstall()
{
    updaterInstance();
    const std::optional<QJsonDocument> catalogue = fetchAvailableVersions(false, false);
    if (!catalogue || !catalogue->isObject()) {
        return {};
    }
    QStringList versions = catalogue->object().keys();
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    return versions.value(versions.size() > 1 ? 1 : 0);
}

bool install(const QString& version)
{
    if (version.isEmpty()) {
        return false;
    }
    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        return false;
    }
    const kvupd::UPD_RESULT result = updaterInstance()->installVersion(
        version.toStdString(), [](uint64_t, uint64_t, uint64_t) { return true; }, [](kvupd::UPD_INSTALLATION_STAGE) {});
    permit.release();
    if (result != kvupd::UPD_RESULT::OK) {
        return false;
    }
    // What the main window stores after an installation, so that the settings page shows the size.
    if (const std::optional<InstalledVersion> installed = findInstalledVersion()) {
        const qint64 size = FileSystemUtility::instance().directorySize(installed->directory.absolutePath());
        LauncherSettings::instance().writeSetting(settingskeys::filesystemGroup, settingskeys::installationSize,
                                                  qulonglong(qMax<qint64>(size, 0)));
    }
    return true;
}

MenuDialog* menuDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<MenuDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

bool shootWindows(const QDir& directory)
{
    MainWindow window;
    window.show();
    settle();
    bool ok = save(&window, directory, QStringLiteral("launcher-mainwindow.png"));

    window.findChild<QAbstractButton*>(QStringLiteral("settingsButton"))->click();
    settle();
    ok = save(menuDialog(), directory, QStringLiteral("launcher-settings.png")) && ok;

    window.findChild<QAbstractButton*>(QStringLiteral("versionHistoryButton"))->click();
    settle();
    ok = save(menuDialog(), directory, QStringLiteral("launcher-versionhistory.png")) && ok;

    // The main window's form keeps the bug report button disabled; the page is opened directly.
    if (MenuDialog* dialog = menuDialog()) {
        dialog->openPage(MenuDialog::bugReportPage);
        settle();
        ok = save(dialog, directory, QStringLiteral("launcher-bugreport.png")) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("windows")));
    QDir directory = preview::outputDirectory();
    // A fixed place rather than a random one: the settings page shows the path, and the pictures stay the same.
    QDir data(QDir::temp().filePath(QStringLiteral("korvane-preview")));
    data.removeRecursively();
    if (!directory.mkpath(QStringLiteral(".")) || !data.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << directory.path() << " or a data directory\n";
        return 1;
    }
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    FileSystemUtility::setApplicationDirForTesting(data.absolutePath());
    LauncherSettings::instance().reopenForTesting();

    // A message the windows show (a failed page, for example) is saved too and closed, so nothing waits for a user.
    QTimer closeMessages;
    int messages = 0;
    QObject::connect(&closeMessages, &QTimer::timeout, &app, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            save(modal, directory, QStringLiteral("launcher-message-%1.png").arg(++messages));
            modal->close();
        }
    });
    closeMessages.start(settleMs);

    const QString version = versionToInstall();
    if (!install(version)) {
        QTextStream(stderr) << "could not install version '" << version << "' from the demo feed\n";
    }
    const bool ok = shootWindows(directory);
    resetUpdaterForTesting();
    data.removeRecursively();
    return ok ? 0 : 1;
}
