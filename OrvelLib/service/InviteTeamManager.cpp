/*
 * Keeps the typed addresses, sends the valid ones in one request and holds the outcome for its
 * observers. Observable state is written through assign, which emits changed() when a value
 * differs. submit() goes ahead only if canSubmit() agrees, and its callback records the result.
 * After a success, reset() is needed before another submission.
 */
#include "service/InviteTeamManager.h"

#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"

#include <QPointer>

namespace orvel {

InviteTeamManager& InviteTeamManager::shared()
{
    static InviteTeamManager* instance = new InviteTeamManager(TavimoAPIClient::shared());
    return *instance;
}

InviteTeamManager::InviteTeamManager(TavimoAPIClient& client, std::function<void(TelemetryInviteEvent)> track, QObject* parent)
    : QObject(parent), m_client(client), m_track(std::move(track))
{
    if (!m_track)
        m_track = [](TelemetryInviteEvent event) { TelemetryService::shared().trackInvite(event); };
}

template <typename T>
void InviteTeamManager::assign(T& field, const T& value)
{
    // The field is written before the signal, so a slot that reads the model sees the new value;
    // an equal value emits nothing.
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void InviteTeamManager::setEmails(const QString& value) { assign(m_emails, value); }

QStringList InviteTeamManager::validEmails() const
{
    QStringList out;
    for (const auto& token : MailAddressParser::parse(m_emails))
        if (token.kind == ParsedToken::Kind::valid)
            out << token.text;
    return out;
}

bool InviteTeamManager::hasInvalidEmails() const
{
    for (const auto& token : MailAddressParser::parse(m_emails))
        if (token.kind == ParsedToken::Kind::invalid)
            return true;
    return false;
}

bool InviteTeamManager::canSubmit() const
{
    return !validEmails().isEmpty() && !hasInvalidEmails() && !m_isSubmitting && !m_succeeded;
}

void InviteTeamManager::submit()
{
    if (!canSubmit())
        return;
    // Joined before the first changed() goes out, since a slot could alter the addresses.
    const QString joined = validEmails().join(QStringLiteral(", "));
    assign(m_isSubmitting, true);
    assign(m_submissionError, std::optional<QString>());
    m_track(TelemetryInviteEvent::submitted);
    QPointer<InviteTeamManager> self(this);
    auto sending = m_client.createContacts(joined);
    // Completes on the main thread; the model may be gone by then.
    sending.then([self](const ServiceResult<ContactsCreateResponse>& result) {
        if (!self)
            return;
        if (result) {
            // The count goes in first, so that a slot reacting to m_succeeded finds it ready.
            self->assign(self->m_processedCount, qint64(result->contacts.size()));
            self->assign(self->m_succeeded, true);
            self->m_track(TelemetryInviteEvent::succeeded);
        } else {
            self->assign(self->m_submissionError, std::optional<QString>(QString::fromLatin1(failureText)));
            self->m_track(TelemetryInviteEvent::failed);
        }
        // Cleared last: with m_succeeded already set, canSubmit() stays false throughout a
        // successful finish.
        self->assign(self->m_isSubmitting, false);
    });
}

void InviteTeamManager::reset()
{
    assign(m_emails, QString());
    assign(m_isSubmitting, false);
    assign(m_submissionError, std::optional<QString>());
    assign(m_succeeded, false);
    assign(m_processedCount, qint64(0));
}

} // namespace orvel
