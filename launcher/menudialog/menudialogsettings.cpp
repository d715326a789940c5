#include "menudialog/menudialog.h"

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "app/settingskeys.h"
#include "ui_menudialog.h"
#include "updater/updatergateway.h"
#include "updater/updaterpermit.h"
#include "widgets/dialogs.h"

#include <QDebug>
#include <QPlainTextEdit>
#include <QScreen>
#include <QtMath>

#include <iostream>

void MenuDialog::prepareSettingsPage()
{
    hideSettingsStatus();
    auto& settings = LauncherSettings::instance();
    const std::optional<bool> showSpecial
        = settings.readSetting(settingskeys::vcsGroup, settingskeys::showSpecialVersions, true, false);
    ui->showSpecialCheckBox->setChecked(showSpecial.value_or(false));

    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        return;
    }
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    permit.release();

    if (installed && !installed->version.isEmpty() && !installed->directory.isEmpty()) {
        const std::optional<qulonglong> size
            = settings.readSetting(settingskeys::filesystemGroup, settingskeys::installationSize, true, qulonglong(0));
        if (size) {
            setSettingsActionsEnabled(emit isProgressStateIDLE());
            showInstallation(FileSystemUtility::instance().formatSize(*size), installed->directory.absolutePath());
            return;
        }
    }
    showInstallation("0 байт", "Не установлено");
    setSettingsActionsEnabled(false);
}

void MenuDialog::showInstallation(const QString& sizeText, const QString& path)
{
    ui->installationSizeLabel->setText(sizeText);
    ui->installationPathTextEdit->setPlainText(path);
    fitPathFieldToText();
    fitToCurrentPage();
}

void MenuDialog::fitPathFieldToText()
{
    // The one-line field does not grow with its text by itself. A path too long for the screen shows in the tooltip.
    QPlainTextEdit* field = ui->installationPathTextEdit;
    field->ensurePolished();
    const QString text = field->toPlainText();
    const int margins = 2 * qCeil(field->document()->documentMargin()) + field->contentsMargins().left()
        + field->contentsMargins().right() + field->cursorWidth();
    const int wanted = field->fontMetrics().horizontalAdvance(text) + margins;
    const QScreen* shownOn = screen();
    const int limit = shownOn ? shownOn->availableGeometry().width() * 2 / 3 : wanted;
    field->setMinimumWidth(qMin(wanted, limit));
    field->setToolTip(wanted > limit ? text : QString());
}

void MenuDialog::setSettingsActionsEnabled(bool enabled)
{
    ui->checkFilesButton->setEnabled(enabled);
    ui->deleteSimulatorButton->setEnabled(enabled);
}

void MenuDialog::hideSettingsStatus()
{
    ui->settingsStatusLabel->setVisible(false);
    fitToCurrentPage();
}

void MenuDialog::showSettingsStatus(const QString& text)
{
    ui->settingsStatusLabel->setVisible(true);
    ui->settingsStatusLabel->setText(text);
    fitToCurrentPage();
}

void MenuDialog::checkFilesBtnHandler()
{
    // The page may have been prepared before the main window started an installation.
    if (!emit isProgressStateIDLE()) {
        showSettingsStatus("Внутренняя ошибка.");
        return;
    }
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    if (!installed) {
        return;
    }
    // Held until the status is shown.
    const UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        showSettingsStatus("Внутренняя ошибка.");
        return;
    }

    const kvupd::UPD_RESULT result = updater->checkFiles(installed->version.toStdString(), std::nullopt);
    if (result == kvupd::OK) {
        showSettingsStatus("Ошибки не найдены.");
    } else if (result == damagedFilesResult) {
        qDebug("[checkFiles] Installed app files is broken. Please reinstall or fix.");
        showSettingsStatus("Файлы повреждены. Возможно, требуется переустановка.");
    } else {
        qDebug("[checkFiles] Cause an internal libupd error");
        showSettingsStatus("Неизвестная ошибка.");
    }
}

bool MenuDialog::confirmRemoval() const
{
    return askQuestion("Вы уверены, что хотите удалить текущую версию?");
}

void MenuDialog::deleteSimulatorBtnHandler()
{
    // Refused while an installation runs, which may have started after the page was prepared.
    if (!emit isProgressStateIDLE()) {
        qDebug("The app is not installed or some operation is in progress, please wait\n");
        return;
    }
    if (!confirmRemoval()) {
        return;
    }
    UpdaterPermit lookupPermit = UpdaterPermit::tryTake();
    if (!lookupPermit) {
        return;
    }
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    lookupPermit.release();

    if (!installed || updaterSemaphore.available() == 0) {
        qDebug("The app is not installed or some operation is in progress, please wait\n");
        return;
    }
    UpdaterPermit removalPermit = UpdaterPermit::tryTake();
    if (!removalPermit) {
        return;
    }
    const kvupd::UPD_RESULT result = updater->removeVersion(installed->version.toStdString());
    removalPermit.release();

    if (result == kvupd::OK) {
        LauncherSettings::instance().writeSetting(settingskeys::filesystemGroup, settingskeys::installationSize,
                                                  qulonglong(0));
        emit onRemovingSimulatorSucceed();
        prepareSettingsPage();
        return;
    }
    qDebug() << QString("Causing an error while removing the current " + installed->version + " version.\n");
    std::cerr << "Exit code: " << kvupd::resultName(result);
}

void MenuDialog::showSpecialCheckBoxHandler(Qt::CheckState state)
{
    switch (state) {
    case Qt::Unchecked:
    case Qt::Checked:
        LauncherSettings::instance().writeSetting(settingskeys::vcsGroup, settingskeys::showSpecialVersions,
                                                  state == Qt::Checked);
        emit reloadConfigRequired();
        break;
    case Qt::PartiallyChecked:
        qDebug("PartiallyChecked is not implemented");
        break;
    }
}
