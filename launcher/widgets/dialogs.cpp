#include "widgets/dialogs.h"

#include "widgets/replywindow.h"
#include "widgets/warningwindow.h"

bool askQuestion(const QString& text)
{
    ReplyWindow question;
    question.setReplyText(text);
    question.exec();
    return question.isAccepted();
}

void showMessage(const QString& text)
{
    WarningWindow message;
    message.setErrorText(text);
    message.exec();
}
