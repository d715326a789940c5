#pragma once

#include <QDialog>

namespace Ui {
class WarningWindow;
}

// A frameless message with one close button; its size is fixed to fit the text when it is shown.
class WarningWindow : public QDialog
{
    Q_OBJECT

public:
    explicit WarningWindow(QWidget* parent = nullptr);
    ~WarningWindow() override;

    void setErrorText(const QString& text);
    int exec() override;

private:
    Ui::WarningWindow* ui = nullptr;
};
