#include "widgets/warningwindow.h"

#include "ui_warningwindow.h"

WarningWindow::WarningWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::WarningWindow)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    connect(ui->closeButton, &QPushButton::clicked, this, [this] { close(); });
    connect(ui->secondCloseButton, &QPushButton::clicked, this, [this] { close(); });
}

WarningWindow::~WarningWindow()
{
    delete ui;
}

void WarningWindow::setErrorText(const QString& text)
{
    ui->errorLabel->setText(text);
}

int WarningWindow::exec()
{
    // The hint is taken with the caller's text already in the label, so the dialog fits it and cannot be resized.
    const QSize hint = minimumSizeHint();
    setMinimumSize(hint);
    setMaximumSize(hint);
    return QDialog::exec();
}
