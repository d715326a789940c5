#include "mainwindow/simulatorprocesshelper.h"

SimulatorProcessHelper::SimulatorProcessHelper(QObject* parent)
    : QProcess(parent)
{ }

SimulatorProcessHelper::~SimulatorProcessHelper() = default;
