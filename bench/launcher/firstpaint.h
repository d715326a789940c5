#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Prints "painted" once the watched widget has handled its first paint event, then runs the optional check (which
// may print more) and ends the program with the check's status.
class FirstPaintReporter : public QObject
{
public:
    explicit FirstPaintReporter(QObject* watched, std::function<int()> check = {})
        : QObject(watched)
        , afterPaint(std::move(check))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !reported) {
            reported = true;
            // Reported after the paint event has been handled, from the next event-loop turn.
            QTimer::singleShot(0, this, [this] {
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                const int status = afterPaint ? afterPaint() : 0;
                std::fflush(stdout);
                std::_Exit(status);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<int()> afterPaint;
    bool reported = false;
};
