#pragma once

#include "service/MailAddressParser.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvel {

class TavimoAPIClient;
enum class TelemetryInviteEvent;

// The model of the "invite teammates" section: the typed addresses, one contacts request for all
// valid ones, and its progress and outcome. Main thread only.
class InviteTeamManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* failureText = "Something went wrong. Try again or skip for now.";

    static InviteTeamManager& shared();
    // `track` receives the invite events (telemetry unless replaced).
    explicit InviteTeamManager(TavimoAPIClient& client, std::function<void(TelemetryInviteEvent)> track = {},
                               QObject* parent = nullptr);

    QString emails() const { return m_emails; }
    void setEmails(const QString& value);
    bool isSubmitting() const { return m_isSubmitting; }
    std::optional<QString> submissionError() const { return m_submissionError; }
    bool succeeded() const { return m_succeeded; }
    qint64 processedCount() const { return m_processedCount; }

    QStringList validEmails() const;
    bool hasInvalidEmails() const;
    bool canSubmit() const;

    void submit();
    void reset();

Q_SIGNALS:
    void changed();

private:
    template <typename T> void assign(T& field, const T& value);

    TavimoAPIClient& m_client;
    std::function<void(TelemetryInviteEvent)> m_track;
    QString m_emails;
    bool m_isSubmitting = false;
    std::optional<QString> m_submissionError;
    bool m_succeeded = false;
    qint64 m_processedCount = 0;
};

} // namespace orvel
