#pragma once

#include <QWidget>

// The demo simulator's one window: its version and where it runs, in the launcher's dark, orange look.
class DemoWindow : public QWidget
{
    Q_OBJECT

public:
    DemoWindow(const QString& version, const QString& workingDirectory, QWidget* parent = nullptr);
};
