#include "menudialog/menudialog.h"

#include "bugreport/attachmentchooser.h"
#include "bugreport/bugreportsender.h"
#include "ui_menudialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace {

constexpr qsizetype maxAttachedFiles = 5;
constexpr qint64 maxAttachedFileSize = 10 * 1024 * 1024;
constexpr qsizetype minHeaderLength = 10;
constexpr qsizetype maxHeaderLength = 100;
constexpr qsizetype minBodyLength = 50;
constexpr qsizetype maxBodyLength = 1000;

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
    if (header.size() < minHeaderLength || header.size() > maxHeaderLength) {
        return "Длина заголовка не может быть меньше 10 символов и не может превышать 100 символов!";
    }
    if (body.isEmpty()) {
        return "Описание ошибки не может быть пустым! Постарайтесь описать её настолько подробно, насколько возможно.";
    }
    if (body.size() < minBodyLength || body.size() > maxBodyLength) {
        return "Описание не может быть меньше, чем 50 символов, а также не должно превышать 1000 символов!";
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
    if (chosen.size() > maxAttachedFiles) {
        showReportStatus("Возможно прикрепить не более 5 файлов.");
        return;
    }

    QStringList kept;
    int dropped = 0;
    for (const QString& path : chosen) {
        if (QFile(path).size() > maxAttachedFileSize) {
            ++dropped;
        } else {
            kept.append(path);
        }
    }
    attachedFiles = kept;
    if (dropped > 0) {
        showReportStatus(QString("Максимальный размер файла 10 МБ. %1 файлов было откреплено.").arg(dropped));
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
