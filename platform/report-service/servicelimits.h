#pragma once

#include <QtGlobal>

#include <chrono>

// What keeps the service's memory, disk and connections bounded whatever senders do. Tests make them small.
struct ServiceLimits
{
    // Silence after which a connection is closed (a whole packet is stored, anything less refused).
    std::chrono::milliseconds idleTimeout{30000};
    // A connection that has not sent its length field by then is closed.
    std::chrono::milliseconds lengthTimeout{5000};
    // A packet must arrive whole within the longer of minimumTime and its size at minimumRate.
    std::chrono::milliseconds minimumTime{30000};
    qint64 minimumRate = 64 * 1024; // bytes per second
    // When this many are open, a new connection closes the one that has gone longest without a byte.
    int maxConnections = 64;
    // The bytes that packets being received may hold in the spool's unfinished folders, all together.
    qint64 incomingRoom = qint64(256) * 1024 * 1024;
    // What a connection may hold in memory at once.
    qint64 readBufferSize = 64 * 1024;
};
