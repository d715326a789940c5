// The reference for the start-up figure: a minimal Qt Widgets program showing an empty window.
// Prints "painted" at its first paint and ends.

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

#include "firstpaint.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(970, 523);
    FirstPaintReporter reporter(&window);
    window.show();
    return application.exec();
}
