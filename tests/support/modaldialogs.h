#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace testsupport {

// What the answered dialog was and what it showed; filled in when the dialog appears.
struct ModalDialogRecord
{
    bool answered = false;
    QString className;
    QString objectName;
    QString text;
};
using ModalDialogAnswer = std::shared_ptr<const ModalDialogRecord>;

constexpr int modalDialogTimeoutMs = 10000;

// Arms a timer that waits for the next modal dialog (one that is not already open at this call), records it and
// runs action on it. Call it before the code that runs the dialog with exec. Nothing happens after timeoutMs.
ModalDialogAnswer answerNextModalDialog(std::function<void(QWidget*)> action, int timeoutMs = modalDialogTimeoutMs);

// Ready-made answers for the launcher's own dialogs: press the accept or decline button of a ReplyWindow, or the
// close button of a WarningWindow. A dialog of another class is rejected, so the test never hangs on it; check
// className to see that the expected one came.
ModalDialogAnswer acceptNextReplyWindow(int timeoutMs = modalDialogTimeoutMs);
ModalDialogAnswer declineNextReplyWindow(int timeoutMs = modalDialogTimeoutMs);
ModalDialogAnswer closeNextWarningWindow(int timeoutMs = modalDialogTimeoutMs);

// The text a dialog shows: its replyLabel or errorLabel, else its first label with text.
QString shownDialogText(const QWidget* dialog);

// Presses the button with this object name inside the dialog; false when there is none.
bool clickDialogButton(QWidget* dialog, const QString& buttonName);

} // namespace testsupport
