#pragma once

// Plain X windows of another program (tests/support/otherwindows), for a recording that must show
// them: the recorder leaves out every window made by a connection of its own process, the test's
// own X windows included. A solid colour at a fixed place each, placed exactly (no window manager
// frame); they go with the object.

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QString>

#include <cstdint>

namespace orvel::test {

class OtherProgramWindows {
public:
    OtherProgramWindows()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("ORVEL_BINARY_DIR") + QStringLiteral("/tests/other_program_windows"), {});
        m_process.waitForStarted(30000);
    }
    ~OtherProgramWindows()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    OtherProgramWindows(const OtherProgramWindows&) = delete;
    OtherProgramWindows& operator=(const OtherProgramWindows&) = delete;

    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // A window mapped at rect: its id once the server has it on screen, 0 when the program is gone.
    uint32_t open(const QRect& rect, uint32_t rgb)
    {
        send(QStringLiteral("window %1 %2 %3 %4 %5")
                 .arg(rect.x())
                 .arg(rect.y())
                 .arg(rect.width())
                 .arg(rect.height())
                 .arg(rgb, 6, 16, QLatin1Char('0')));
        bool ok = false;
        const uint32_t id = answer().toUInt(&ok);
        return ok ? id : 0;
    }
    // Moved without waiting for the server.
    void moveTo(uint32_t window, int x, int y) { send(QStringLiteral("move %1 %2 %3").arg(window).arg(x).arg(y)); }
    // Once the server has done everything asked before.
    bool sync()
    {
        send(QStringLiteral("sync"));
        return answer() == "ok";
    }

private:
    void send(const QString& line)
    {
        m_process.write((line + QLatin1Char('\n')).toUtf8());
        m_process.waitForBytesWritten(10000);
    }
    QByteArray answer()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000))
                return {};
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

}  // namespace orvel::test
