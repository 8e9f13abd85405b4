#pragma once

#include <QString>

namespace orvel {

// The computer a recording was made on, worked out once per process.
struct MachineIdentity {
    QString model;     // hardware model: the firmware's product name
    QString chip;      // processor brand text
    qint64 memoryGB = 0;  // physical memory in GiB, rounded halves away from zero

    bool operator==(const MachineIdentity&) const = default;

    static const MachineIdentity& current();

    // The first "<key>\t: <value>" line of a /proc/cpuinfo text with that key, or empty text.
    static QString cpuInfoValue(const QByteArray& cpuinfo, const QByteArray& key);
    static qint64 gibibytesRounded(double bytes);
};

} // namespace orvel
