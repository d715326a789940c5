#include "widgets/replywindow.h"

#include "ui_replywindow.h"

#include <QDebug>
#include <QMouseEvent>

ReplyWindow::ReplyWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ReplyWindow)
    , dragStartPosition(0, 0)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    connect(ui->closeButton, &QPushButton::clicked, this, [this] { close(); });
    connect(ui->declineButton, &QPushButton::clicked, this, [this] { close(); });
    connect(ui->acceptButton, &QPushButton::clicked, this, [this] {
        accepted = true;
        close();
    });
}

ReplyWindow::~ReplyWindow()
{
    delete ui;
}

void ReplyWindow::setReplyText(const QString& text)
{
    if (text.isEmpty()) {
        qDebug() << "Attempting to set an empty reply text!";
        return;
    }
    ui->replyLabel->setText(text);
    growToFitText();
}

void ReplyWindow::growToFitText()
{
    // The form's height leaves room for one line of the question; a wrapped question needs its height at this width.
    ensurePolished();
    const int fittedWidth = qMax(width(), minimumSizeHint().width());
    const int fittedHeight = heightForWidth(fittedWidth);
    if (fittedHeight > height()) {
        resize(fittedWidth, fittedHeight);
    }
}

bool ReplyWindow::isAccepted() const
{
    return accepted;
}

void ReplyWindow::mousePressEvent(QMouseEvent* event)
{
    dragStartPosition = event->pos();
}

void ReplyWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        move(pos() - dragStartPosition + event->pos());
    }
}
