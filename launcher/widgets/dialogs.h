#pragma once

#include <QString>

// The launcher's question and message, each run modally by a dialog made without a parent and owned here, so
// that no path leaves one behind. Tests answer them as any modal dialog (tests/support/modaldialogs.h).

// Asks in a ReplyWindow; true when the user accepted.
bool askQuestion(const QString& text);

// Shows the text in a WarningWindow until the user closes it.
void showMessage(const QString& text);
