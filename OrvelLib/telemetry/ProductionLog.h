#pragma once

#include "platform/SerialQueue.h"
#include "telemetry/RedactionRules.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace orvel {

// The persistent, redacted text log that every component writes to by category. One current
// file and one backup in the Application Support folder; lines are redacted and written on the
// log's own queue, so log() is cheap and safe from any thread.
class ProductionLog {
public:
    static constexpr const char* currentFileName = "tavimo-desktop.log";
    static constexpr const char* backupFileName = "tavimo-desktop.1.log";

    static ProductionLog& shared();

    ProductionLog(QString directory, qint64 maxBytesPerFile);
    ~ProductionLog();

    ProductionLog(const ProductionLog&) = delete;
    ProductionLog& operator=(const ProductionLog&) = delete;

    void log(const QString& category, const QString& message);

    // Existing log files, backup first, after every earlier line has been written.
    QStringList logFileURLs();
    // At most maxBytes from the end of the log, across backup and current file, starting at a
    // whole line when cut.
    QString tail(qint64 maxBytes);

    // Blocks until every line logged before the call is on disk.
    void flush();

    const QString& directory() const { return m_directory; }

    // The message as it would be written: line breaks joined with " | ", then every redaction
    // rule in order.
    static QString redact(const QString& message);
    // Every redaction rule in order, line breaks left alone (reports' text attachments).
    static QString applyRedactionRules(const QString& text);
    static QString formatLine(const QDateTime& date, const QString& category, const QString& message);

    using Rule = RedactionRule;
    static const std::vector<Rule>& redactionRules();

private:
    void writeLine(const QDateTime& date, const QString& category, const QString& message);
    void append(const QByteArray& bytes);
    void openCurrentFile();
    void rotate();
    QString path(const char* name) const;

    QString m_directory;
    qint64 m_maxBytesPerFile;
    std::unique_ptr<QFile> m_handle;
    qint64 m_currentSize = 0;
    SerialQueue m_queue{"com.tavimo.orvel.prodlog"};  // last: drained before the rest goes
};

// What the program's entry point calls during start-up.
class ProductionDiagnostics {
public:
    // The installation's identifier, shared with telemetry and the crash reporter
    // ("telemetryInstallID" in the standard user defaults).
    static QString installID();
    // "launch version=<short> build=<build> bundle=<id> os=<operating system>" under "App".
    static void logLaunch();
    // The operating system as the launch line names it: pretty name and kernel version.
    static QString operatingSystemText();
};

} // namespace orvel
