#include "modaldialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace testsupport {

namespace {

constexpr int pollIntervalMs = 10;

void rejectOrClose(QWidget* dialog)
{
    if (auto* asDialog = qobject_cast<QDialog*>(dialog)) {
        asDialog->reject();
    } else {
        dialog->close();
    }
}

// Presses buttonName when the dialog is of dialogClass; anything else is rejected so that exec returns.
ModalDialogAnswer pressInNext(const char* dialogClass, const QString& buttonName, int timeoutMs)
{
    return answerNextModalDialog(
        [dialogClass, buttonName](QWidget* dialog) {
            if (!dialog->inherits(dialogClass) || !clickDialogButton(dialog, buttonName)) {
                qWarning() << "Expected a" << dialogClass << "with" << buttonName << "but got"
                           << dialog->metaObject()->className() << dialog->objectName();
                rejectOrClose(dialog);
            }
        },
        timeoutMs);
}

} // namespace

ModalDialogAnswer answerNextModalDialog(std::function<void(QWidget*)> action, int timeoutMs)
{
    auto record = std::make_shared<ModalDialogRecord>();
    const QPointer<QWidget> alreadyOpen = QApplication::activeModalWidget();
    auto* timer = new QTimer(qApp);
    timer->setInterval(pollIntervalMs);
    auto remainingTicks = std::make_shared<int>(timeoutMs / pollIntervalMs + 1);

    QObject::connect(timer, &QTimer::timeout, timer, [timer, record, alreadyOpen, remainingTicks, action] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog == alreadyOpen.data() || !dialog->isVisible()) {
            if (--*remainingTicks <= 0) {
                qWarning() << "No modal dialog appeared to answer";
                timer->deleteLater();
                timer->stop();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        record->answered = true;
        record->className = QString::fromLatin1(dialog->metaObject()->className());
        record->objectName = dialog->objectName();
        record->text = shownDialogText(dialog);
        action(dialog);
    });
    timer->start();
    return record;
}

ModalDialogAnswer acceptNextReplyWindow(int timeoutMs)
{
    return pressInNext("ReplyWindow", QStringLiteral("acceptButton"), timeoutMs);
}

ModalDialogAnswer declineNextReplyWindow(int timeoutMs)
{
    return pressInNext("ReplyWindow", QStringLiteral("declineButton"), timeoutMs);
}

ModalDialogAnswer closeNextWarningWindow(int timeoutMs)
{
    return pressInNext("WarningWindow", QStringLiteral("secondCloseButton"), timeoutMs);
}

QString shownDialogText(const QWidget* dialog)
{
    for (const char* name : {"replyLabel", "errorLabel"}) {
        if (const auto* label = dialog->findChild<const QLabel*>(QString::fromLatin1(name))) {
            return label->text();
        }
    }
    const QList<const QLabel*> labels = dialog->findChildren<const QLabel*>();
    for (const QLabel* label : labels) {
        if (!label->text().isEmpty()) {
            return label->text();
        }
    }
    return {};
}

bool clickDialogButton(QWidget* dialog, const QString& buttonName)
{
    auto* button = dialog->findChild<QAbstractButton*>(buttonName);
    if (!button || !button->isEnabled()) {
        return false;
    }
    button->click();
    return true;
}

} // namespace testsupport
