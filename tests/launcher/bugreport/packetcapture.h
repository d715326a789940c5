#pragma once

#include <QByteArray>
#include <QSemaphore>
#include <QThread>

// A peer on its own thread (the sender blocks the test's thread) that takes one connection on 127.0.0.1 and
// either keeps every byte that arrives until the sender closes, or hangs up as soon as the first bytes arrive.
class PacketCapture : public QThread
{
public:
    enum class Mode { KeepBytes, HangUpEarly };

    explicit PacketCapture(Mode captureMode = Mode::KeepBytes)
        : mode(captureMode)
    { }
    ~PacketCapture() override { wait(); }

    // Starts listening and returns the port.
    quint16 listen();
    // Waits for the connection to end and returns what arrived.
    QByteArray received();

protected:
    void run() override;

private:
    Mode mode;
    QSemaphore ready;
    quint16 port = 0;
    QByteArray bytes;
};
