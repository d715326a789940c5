// Shows the launcher's windows as their forms build them and saves a picture of each:
//   korvane-form-preview [output directory]
// Run it on a real display or under xvfb-run; scripts/screenshots.sh does the latter.
#include "previewsupport.h"
#include "ui_mainwindow.h"
#include "ui_menudialog.h"
#include "widgets/replywindow.h"
#include "widgets/warningwindow.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>
#include <QTextStream>
#include <QTimer>

namespace {

// Long enough for polishing, layout and the 200 ms button animations to finish.
constexpr int settleMs = 500;

void settle()
{
    preview::settleFor(settleMs);
}

bool save(QWidget* window, const QDir& directory, const QString& fileName)
{
    return preview::savePicture(window->grab(), directory.filePath(fileName),
                                QStringLiteral(" (%1 x %2)").arg(window->width()).arg(window->height()));
}

void hover(QWidget* widget)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(widget, &enter);
}

bool shootMainWindow(const QDir& directory)
{
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.show();
    settle();
    bool ok = save(&window, directory, QStringLiteral("mainwindow.png"));

    // The same window with the pointer over the start button and over a menu button.
    hover(ui.runSimulatorButton);
    hover(ui.settingsButton);
    settle();
    ok = save(&window, directory, QStringLiteral("mainwindow-hover.png")) && ok;
    return ok;
}

// Sizes the dialog to the page shown, as the menu dialog does each time it switches pages.
void fitToCurrentPage(QDialog& dialog, const Ui::MenuDialog& ui)
{
    const QSize hint = ui.stackedWidget->currentWidget()->minimumSizeHint();
    const QSize size(hint.width(), ui.windowControlsFrame->height() + hint.height());
    dialog.setMinimumSize(size);
    dialog.setMaximumSize(size);
}

bool shootMenuDialog(const QDir& directory)
{
    QDialog dialog;
    Ui::MenuDialog ui;
    ui.setupUi(&dialog);
    dialog.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    dialog.show();
    settle();
    bool ok = save(&dialog, directory, QStringLiteral("menudialog-form.png"));

    const QStringList pages = {QStringLiteral("menudialog-settings.png"), QStringLiteral("menudialog-bugreport.png"),
                               QStringLiteral("menudialog-versionhistory.png")};
    for (int index = 0; index < pages.size(); ++index) {
        ui.stackedWidget->setCurrentIndex(index);
        fitToCurrentPage(dialog, ui);
        settle();
        ok = save(&dialog, directory, pages.at(index)) && ok;
    }
    return ok;
}

// Runs the dialog the way its callers do (exec), takes the picture from inside and closes it.
bool shootModal(QDialog* dialog, const QDir& directory, const QString& fileName)
{
    bool ok = false;
    QTimer::singleShot(settleMs, dialog, [&] {
        ok = save(dialog, directory, fileName);
        dialog->close();
    });
    dialog->exec();
    return ok;
}

bool shootDialogs(const QDir& directory)
{
    ReplyWindow reply;
    reply.setReplyText(QStringLiteral("Для обращения в поддержку требуется открыть браузер. Продолжить?"));
    bool ok = shootModal(&reply, directory, QStringLiteral("replywindow.png"));

    WarningWindow warning;
    warning.setErrorText(QStringLiteral("Произошла ошибка\nпри установке симулятора"));
    ok = shootModal(&warning, directory, QStringLiteral("warningwindow.png")) && ok;
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("windows")));
    QDir directory = preview::outputDirectory();
    if (!directory.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << directory.path() << "\n";
        return 1;
    }
    // Xvfb starts with the pointer in the middle of the screen, where it would hover over a centred dialog's button.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    bool ok = shootMainWindow(directory);
    ok = shootMenuDialog(directory) && ok;
    ok = shootDialogs(directory) && ok;
    return ok ? 0 : 1;
}
