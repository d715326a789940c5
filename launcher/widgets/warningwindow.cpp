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
    // A minimum hint counts one line of a word-wrapped label, so the height comes from the layout at that width.
    ensurePolished();
    QSize size = minimumSizeHint();
    if (hasHeightForWidth()) {
        size.setHeight(qMax(size.height(), heightForWidth(size.width())));
    }
    setMinimumSize(size);
    setMaximumSize(size);
    return QDialog::exec();
}
