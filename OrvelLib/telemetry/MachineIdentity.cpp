/*
 * Gathers the model, processor name and memory size from Linux system files and sysconf, once, on
 * the first call of current(). A source that cannot be read leaves its field empty or zero instead
 * of failing.
 */
#include "telemetry/MachineIdentity.h"

#include <QFile>

#include <cmath>
#include <unistd.h>

namespace orvel {

namespace {

QByteArray readSmallFile(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(1 << 20);
}

QString textUpToZero(const QByteArray& bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));  // invalid sequences become U+FFFD
}

} // namespace

QString MachineIdentity::cpuInfoValue(const QByteArray& cpuinfo, const QByteArray& key)
{
    // The whole trimmed key must match, so "model" does not pick up the "model name" line. The
    // first match wins.
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != key)
            continue;
        return textUpToZero(line.mid(colon + 1).trimmed());
    }
    return {};
}

qint64 MachineIdentity::gibibytesRounded(double bytes)
{
    // For example, 16500000000 bytes are about 15.37 GiB and give 15.
    return qint64(std::llround(bytes * std::ldexp(1.0, -30)));
}

const MachineIdentity& MachineIdentity::current()
{
    static const MachineIdentity machine = [] {
        MachineIdentity m;
        // The firmware's product name stands in for the hardware model identifier.
        m.model = textUpToZero(readSmallFile("/sys/devices/virtual/dmi/id/product_name")).trimmed();
        m.chip = cpuInfoValue(readSmallFile("/proc/cpuinfo"), "model name");
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGE_SIZE);
        // sysconf returns -1 on failure, which leaves the size at 0. Multiplying as doubles avoids
        // integer overflow.
        if (pages > 0 && pageSize > 0)
            m.memoryGB = gibibytesRounded(double(pages) * double(pageSize));
        return m;
    }();
    return machine;
}

} // namespace orvel
