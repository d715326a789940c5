#pragma once

#include <QStringList>

#include <functional>

class QWidget;

// Answers the report page's file chooser in place of the file dialog, so that tests never wait on it.
// An empty function restores the file dialog. Only tests use it.
using AttachmentChooser = std::function<QStringList(QWidget* parent)>;

void setAttachmentChooserForTesting(AttachmentChooser chooser);
const AttachmentChooser& attachmentChooserForTesting();
