#include "mainwindow/mainwindow.h"

#include <QDebug>
#include <QIcon>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "app/settingskeys.h"
#include "descriptions/descriptionsfile.h"
#include "ui_mainwindow.h"
#include "updater/updatergateway.h"
#include "updater/updaterpermit.h"

namespace {

using namespace settingskeys;

// The stored list is absent, empty, or the list a fresh settings file starts with: nothing was seen yet.
bool nothingSeenBefore(const std::optional<QStringList>& stored)
{
    return !stored || stored->isEmpty() || stored->first().isEmpty();
}

} // namespace

void MainWindow::checkForNewVersions()
{
    LauncherSettings& settings = LauncherSettings::instance();
    const std::optional<bool> showSpecial = settings.readSetting(vcsGroup, showSpecialVersions, true, false);
    const bool includeSpecial = showSpecial.has_value() && *showSpecial;

    const std::optional<QJsonDocument> catalogue = fetchAvailableVersions(true, includeSpecial);
    if (!catalogue || catalogue->isEmpty()) {
        settings.writeSetting(stateGroup, shouldHideNewUpdateNotification, true);
        settings.writeSetting(vcsGroup, availableVersions, QStringList());
        return;
    }
    const QStringList names = catalogue->object().keys();
    const std::optional<QStringList> stored = settings.readSetting(vcsGroup, availableVersions, true, QStringList());
    bool hide = false;
    if (!nothingSeenBefore(stored)) {
        const QSet<QString> seen(stored->begin(), stored->end());
        hide = std::all_of(names.begin(), names.end(), [&seen](const QString& name) { return seen.contains(name); });
    }
    settings.writeSetting(stateGroup, shouldHideNewUpdateNotification, hide);
    settings.writeSetting(vcsGroup, availableVersions, names);
}

void MainWindow::refreshVersionsView()
{
    saveDescriptions();

    LauncherSettings& settings = LauncherSettings::instance();
    const std::optional<bool> hideNotification
        = settings.readSetting(stateGroup, shouldHideNewUpdateNotification, true, true);
    if (!hideNotification || !*hideNotification) {
        QSizePolicy policy = ui->updateButton->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        ui->updateButton->setSizePolicy(policy);
        ui->updateButton->show();
        settings.writeSetting(stateGroup, shouldHideNewUpdateNotification, true);
    } else {
        setUpdateNotificationVisible(false);
    }

    fillVersionsComboBox();
    showInstalledVersion();
}

void MainWindow::setUpdateNotificationVisible(bool visible)
{
    QSizePolicy policy = ui->updateButton->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    ui->updateButton->setSizePolicy(policy);
    ui->updateButton->setVisible(visible);
}

void MainWindow::saveDescriptions()
{
    const std::optional<bool> shouldRequest
        = LauncherSettings::instance().readSetting(stateGroup, shouldRequestDescriptions, true, true);
    if (shouldRequest.has_value() && !*shouldRequest) {
        return;
    }
    const std::optional<QJsonDocument> descriptions = requestDescriptions();
    if (!descriptions) {
        qDebug("The requested list of changes corrupted.");
        return;
    }
    if (!FileSystemUtility::instance().writeToFile(descriptions->toJson(QJsonDocument::Indented),
                                                   descriptionsFile().descriptionsFilePath)) {
        qDebug("The list of changes could not be saved to a file. Try restarting the program as an administrator "
               "and try again.");
    }
}

void MainWindow::fillVersionsComboBox()
{
    ui->versionsComboBox->clear();
    const std::optional<QStringList> stored
        = LauncherSettings::instance().readSetting(vcsGroup, availableVersions, true, QStringList());
    const std::optional<InstalledVersion> installed = findInstalledVersion();

    std::vector<SemanticVersion> versions;
    if (stored) {
        QStringList texts = *stored;
        if (installed && !installed->version.isEmpty() && !texts.contains(installed->version)) {
            texts.append(installed->version);
        }
        for (const QString& text : std::as_const(texts)) {
            versions.emplace_back(text.toStdString());
        }
    }
    if (versions.empty()) {
        ui->versionsComboBox->addItem(QIcon(), QStringLiteral("Нет доступных версий"), QString());
        return;
    }
    std::sort(versions.begin(), versions.end());
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
        const QString text = QString::fromStdString(version->String());
        if (text.isEmpty()) {
            continue;
        }
        const std::optional<QString> displayName = versionDisplayName(text);
        const QString suffix = displayName ? QStringLiteral(" (") + *displayName + QStringLiteral(")") : QString();
        ui->versionsComboBox->addItem(QIcon(), versionPrefix + text + suffix, text);
    }
}

void MainWindow::showInstalledVersion()
{
    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        return;
    }
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    permit.release();
    ui->currentInstalledVersionLabel->setText(installed ? QStringLiteral("v. ") + installed->version
                                                        : QStringLiteral("Не установлен"));
}
