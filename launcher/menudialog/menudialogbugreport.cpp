#include "menudialog/menudialog.h"

#include "bugreport/attachmentchooser.h"
#include "bugreport/bugreportlimits.h"
#include "bugreport/bugreportsender.h"
#include "ui_menudialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace {

using namespace bugreportlimits;

constexpr qint64 bytesPerMegabyte = 1024 * 1024;

QStringList chooseAttachments(QWidget* parent)
{
    if (const AttachmentChooser& chooser = attachmentChooserForTesting()) {
        return chooser(parent);
    }
    return QFileDialog::getOpenFileNames(parent, "Выберите файл(-ы)", QDir::currentPath(),
                                         "Input files (*.py *.jpg *.jpeg *.bmp *.png)");
}

// The first rule the texts break, in the order the user should fix them; empty when they are fine.
QString reportValidationError(const QString& header, const QString& body)
{
    if (header.isEmpty()) {
        return "Заголовок ошибки не может быть пустым!";
    }
    if (header.size() < minTitleUnits || header.size() > maxTitleUnits) {
        return QString("Длина заголовка не может быть меньше %1 символов и не может превышать %2 символов!")
            .arg(minTitleUnits)
            .arg(maxTitleUnits);
    }
    if (body.isEmpty()) {
        return "Описание ошибки не может быть пустым! Постарайтесь описать её настолько подробно, насколько возможно.";
    }
    if (body.size() < minDescriptionUnits || body.size() > maxDescriptionUnits) {
        return QString("Описание не может быть меньше, чем %1 символов, а также не должно превышать %2 символов!")
            .arg(minDescriptionUnits)
            .arg(maxDescriptionUnits);
    }
    return {};
}

} // namespace

void MenuDialog::attachFiles()
{
    const auto showReportStatus = [this](const QString& text) {
        ui->reportStatusLabel->setText(text);
        ui->reportStatusLabel->setVisible(true);
        fitToCurrentPage();
    };

    const QStringList chosen = chooseAttachments(this);
    if (chosen.isEmpty()) {
        if (attachedFiles.isEmpty()) {
            ui->reportStatusLabel->setVisible(false);
        }
        return;
    }
    if (chosen.size() > maxAttachments) {
        showReportStatus(QString("Возможно прикрепить не более %1 файлов.").arg(maxAttachments));
        return;
    }

    QStringList kept;
    int dropped = 0;
    for (const QString& path : chosen) {
        if (QFile(path).size() > maxAttachmentSize) {
            ++dropped;
        } else {
            kept.append(path);
        }
    }
    attachedFiles = kept;
    if (dropped > 0) {
        showReportStatus(QString("Максимальный размер файла %1 МБ. %2 файлов было откреплено.")
                             .arg(maxAttachmentSize / bytesPerMegabyte)
                             .arg(dropped));
    } else {
        showReportStatus(QString("Было прикреплено %1 файла (-ов).").arg(attachedFiles.size()));
    }
}

void MenuDialog::sendReport()
{
    const QString header = ui->reportHeaderTextEdit->toPlainText();
    const QString body = ui->reportBodyTextEdit->toPlainText();
    if (const QString error = reportValidationError(header, body); !error.isEmpty()) {
        emit warningWindowRequested(error);
        return;
    }

    if (!sendBugReport(BugReport{header, body, attachedFiles})) {
        // The texts and attachments stay for another try.
        emit warningWindowRequested("Не удалось отправить сообщение об ошибке. Проверьте подключение к интернету или "
                                    "повторите попытку позже.");
        return;
    }
    emit warningWindowRequested("Ваше сообщение было успешно отправлено команде разработчиков. Мы постараемся решить "
                                "проблему как можно скорее.");
    ui->reportHeaderTextEdit->clear();
    ui->reportBodyTextEdit->clear();
    ui->reportStatusLabel->setVisible(false);
    attachedFiles.clear();
}
