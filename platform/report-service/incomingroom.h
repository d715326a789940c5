#pragma once

#include <QObject>

// The bytes that reports being received may hold in the spool, shared by every connection. A connection takes
// room for its whole packet before it reads past the length field, so every packet that starts can finish: none
// waits for room another one holds while that one waits too.
class IncomingRoom : public QObject
{
    Q_OBJECT

public:
    explicit IncomingRoom(qint64 capacity, QObject* parent = nullptr);

    qint64 capacity() const { return total; }
    bool take(qint64 bytes);
    void giveBack(qint64 bytes);

signals:
    // Room was given back: those waiting may try again.
    void freed();

private:
    qint64 total;
    qint64 used = 0;
};
