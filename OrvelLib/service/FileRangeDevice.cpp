/*
 * Maps positions in the range onto positions in the file; openRange() must succeed before reading.
 */
#include "service/FileRangeDevice.h"

namespace orvel {

FileRangeDevice::FileRangeDevice(const QString& path, qint64 offset, qint64 length, QObject* parent)
    : QIODevice(parent), m_file(path), m_offset(offset), m_length(length)
{
}

bool FileRangeDevice::openRange()
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    if (m_file.size() < m_offset + m_length) {
        setErrorString(QStringLiteral("file is shorter than the range"));
        m_file.close();
        return false;
    }
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool FileRangeDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_length)
        return false;
    return QIODevice::seek(pos);
}

qint64 FileRangeDevice::readData(char* data, qint64 maxSize)
{
    // With offset 100, length 50 and position 30, the file is read from 130 and at most 20 bytes
    // are returned, so nothing past the range leaks into the body.
    const qint64 left = m_length - pos();
    if (left <= 0)
        return 0;
    if (!m_file.seek(m_offset + pos()))
        return -1;
    return m_file.read(data, std::min(maxSize, left));
}

} // namespace orvel
