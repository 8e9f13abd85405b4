#pragma once

#include <QString>

namespace orvel {

// A component's channel of the system log. Lines go to the journal when the process runs under
// systemd's journal, to standard error otherwise, tagged with the bundle identifier and the
// component's category.
class Logger {
public:
    enum class Level { Debug, Info, Notice, Error, Fault };

    Logger(QString subsystem, QString category);

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }

    void debug(const QString& message) const { write(Level::Debug, message); }
    void info(const QString& message) const { write(Level::Info, message); }
    void notice(const QString& message) const { write(Level::Notice, message); }
    void warning(const QString& message) const { write(Level::Error, message); }
    void error(const QString& message) const { write(Level::Error, message); }
    void fault(const QString& message) const { write(Level::Fault, message); }

    void write(Level level, const QString& message) const;

private:
    QString m_subsystem;
    QString m_category;
    QByteArray m_categoryField;
    QByteArray m_identifierField;
};

// The channel of one component: the bundle identifier as subsystem, the given category.
Logger makeLogger(const QString& category);

} // namespace orvel
