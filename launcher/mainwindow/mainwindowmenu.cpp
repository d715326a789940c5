#include "mainwindow/mainwindow.h"

// The menu dialog opens here once it exists.
void MainWindow::openMenuDialog(int page)
{
    Q_UNUSED(page);
}
