#pragma once

#include <QDialog>
#include <QPoint>

class QMouseEvent;

namespace Ui {
class ReplyWindow;
}

// A frameless yes/no question. Callers read the answer from isAccepted(): every button closes the dialog,
// so exec() returns the rejected code whatever was pressed.
class ReplyWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ReplyWindow(QWidget* parent = nullptr);
    ~ReplyWindow() override;

    void setReplyText(const QString& text);
    bool isAccepted() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void growToFitText();

    bool accepted = false;
    Ui::ReplyWindow* ui = nullptr;
    QPoint dragStartPosition;
};
