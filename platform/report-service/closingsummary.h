#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Counts the connections the service closes on its own (to stay under its connection limit, or because no length
// field came in time) and prints one line a second about them, however many there were, instead of one each.
class ClosingSummary : public QObject
{
    Q_OBJECT

public:
    ClosingSummary(int maxConnections, std::chrono::milliseconds lengthTimeout, QObject* parent = nullptr);
    ~ClosingSummary() override;

    void countClosedForRoom();
    void countClosedWithoutLength();

private:
    void print();
    void startPeriod();

    QTimer period;
    int connectionLimit;
    std::chrono::milliseconds lengthWait;
    int closedForRoom = 0;
    int closedWithoutLength = 0;
};
