#include "incomingroom.h"

IncomingRoom::IncomingRoom(qint64 capacity, QObject* parent)
    : QObject(parent)
    , total(capacity)
{ }

bool IncomingRoom::take(qint64 bytes)
{
    if (bytes > total - used) {
        return false;
    }
    used += bytes;
    return true;
}

void IncomingRoom::giveBack(qint64 bytes)
{
    used -= bytes;
    emit freed();
}
