#pragma once

#include <QProcess>

// Starts the simulator as a detached process, so that it outlives the launcher.
class SimulatorProcessHelper : public QProcess
{
    Q_OBJECT

public:
    explicit SimulatorProcessHelper(QObject* parent = nullptr);
    ~SimulatorProcessHelper() override;
};
