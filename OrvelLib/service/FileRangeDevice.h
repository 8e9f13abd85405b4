#pragma once

#include <QFile>
#include <QIODevice>

namespace orvel {

// A read-only, random-access view of `length` bytes of a file starting at `offset`. Used as a
// request body with its Content-Length set, the network stack reads it as it sends and never
// holds more than its own small buffers of it.
class FileRangeDevice : public QIODevice {
public:
    FileRangeDevice(const QString& path, qint64 offset, qint64 length, QObject* parent = nullptr);

    // Opens the file; false (with errorString) when it cannot be read or is shorter than the range.
    bool openRange();

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return pos() >= m_length; }
    qint64 bytesAvailable() const override { return m_length - pos() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};

} // namespace orvel
