#include "mainwindow/mainwindow.h"

#include "menudialog/menudialog.h"

void MainWindow::openMenuDialog(int page)
{
    if (!menuDialog) {
        menuDialog = new MenuDialog();
        // Only the main window keeps the process alive: closing it ends the launcher even with the dialog open.
        menuDialog->setAttribute(Qt::WA_QuitOnClose, false);
        connect(menuDialog, &MenuDialog::warningWindowRequested, this, &MainWindow::showWarningWindow);
        connect(menuDialog, &MenuDialog::onRemovingSimulatorSucceed, this, &MainWindow::refreshVersionsView);
        connect(menuDialog, &MenuDialog::isProgressStateIDLE, this, &MainWindow::isProgressStateIDLE);
        connect(menuDialog, &MenuDialog::reloadConfigRequired, this, &MainWindow::reloadVersionCatalogue);
    }
    menuDialog->setVisible(true);
    if (menuDialog->openPage(page)) {
        menuDialog->move(pos().x() + width() / 2 - menuDialog->width() / 2,
                         pos().y() + height() / 2 - menuDialog->height() / 2);
    }
}
