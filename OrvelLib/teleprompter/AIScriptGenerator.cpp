/*
 * Streams a script from a chat-completions server on the loopback interface and publishes its
 * state and text through signals. refreshAvailability() must have succeeded before generate() will
 * send anything. generate() posts the prompt, cuts the reply into lines as bytes arrive and
 * appends the text of each event until the reply finishes. The current reply, the pending bytes
 * and a generation number are shared state: cancelRunning() resets them together, and the reply
 * handlers compare the number to drop late calls.
 */
#include "teleprompter/AIScriptGenerator.h"

#include "platform/network/HttpFailureReport.h"

#include "core/SettingsManager.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

namespace orvel {

QString AIScriptGenerator::toneLabel(Tone tone)
{
    switch (tone) {
    case Tone::friendly: return QStringLiteral("Friendly");
    case Tone::informative: return QStringLiteral("Informative");
    case Tone::witty: return QStringLiteral("Witty");
    }
    return {};
}

// The phrases have no closing full stop, because generate() joins the next sentence with one.
QString AIScriptGenerator::toneInstruction(Tone tone)
{
    switch (tone) {
    case Tone::friendly: return QStringLiteral("Write in a warm, conversational tone");
    case Tone::informative: return QStringLiteral("Write in a clear, professional, educational tone");
    case Tone::witty: return QStringLiteral("Write in a clever, engaging tone with personality");
    }
    return {};
}

bool AIScriptGenerator::isLoopbackEndpoint(const QUrl& url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    // An address with a user name or password in front of the host is refused, whatever the host
    // is.
    if (!url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    return address.isLoopback();
}

AIScriptGenerator& AIScriptGenerator::shared()
{
    // Created on first use and never deleted, so its destructor does not run among the static ones
    // at exit.
    static AIScriptGenerator* generator = new AIScriptGenerator;
    return *generator;
}

AIScriptGenerator::AIScriptGenerator(QObject* parent) : QObject(parent)
{
    // Loopback only, never through a proxy.
    m_network.setProxy(QNetworkProxy::NoProxy);
    HttpFailureReport::watch(m_network);
}

QString AIScriptGenerator::endpoint() const
{
    return m_override ? m_override->first : SettingsManager::shared().scriptGeneratorEndpoint();
}

QString AIScriptGenerator::model() const
{
    return m_override ? m_override->second : SettingsManager::shared().scriptGeneratorModel();
}

void AIScriptGenerator::setEndpointOverride(const QString& endpoint, const QString& model)
{
    // Availability is not asked again here: m_available keeps the answer of the former endpoint
    // until refreshAvailability() runs.
    m_override = std::make_pair(endpoint, model);
}

QNetworkRequest AIScriptGenerator::request(const QString& path) const
{
    QUrl url(endpoint().trimmed());
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.endsWith(QLatin1String("/v1")))
        base.chop(3);
    url.setPath(base + path);
    QNetworkRequest r(url);
    // A redirect could point away from this machine after the endpoint was checked. It is not
    // followed; its 3xx status counts as a failure in both finished handlers.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return r;
}

void AIScriptGenerator::refreshAvailability()
{
    if (m_modelsReply)
        m_modelsReply->abort();
    const QUrl url(endpoint().trimmed());
    if (endpoint().trimmed().isEmpty() || !isLoopbackEndpoint(url)) {
        if (m_available) {
            m_available = false;
            Q_EMIT availabilityChanged(false);
        }
        return;
    }
    QNetworkRequest r = request(QStringLiteral("/v1/models"));
    // A timeout ends the reply with an error, so a server that does not answer counts as
    // unavailable.
    r.setTransferTimeout(1000);
    QNetworkReply* reply = m_network.get(r);
    m_modelsReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool available = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (available != m_available) {
            m_available = available;
            Q_EMIT availabilityChanged(available);
        }
    });
}

void AIScriptGenerator::cancelRunning()
{
    // Handlers that captured the former number now return at once, including one that is still on
    // the call stack.
    ++m_generation;
    m_pending.clear();
    if (m_reply) {
        QNetworkReply* old = m_reply;
        m_reply = nullptr;
        // abort() emits finished before it returns. Disconnecting first keeps that from being
        // shown as a failure, and since the finished handler no longer runs, the reply has to be
        // scheduled for deletion here.
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
}

void AIScriptGenerator::stop()
{
    cancelRunning();
    setState(State::idle);
}

void AIScriptGenerator::discard()
{
    stop();
    setGeneratedText(QString());
    // promptText has no change signal, and the signals above go out while it still holds the old
    // topic. A view has to update itself once discard() returns, as the panel does.
    promptText.clear();
}

void AIScriptGenerator::generate()
{
    // The endpoint is checked again because the setting may have changed since m_available was
    // found.
    if (!m_available || !isLoopbackEndpoint(QUrl(endpoint().trimmed()))) {
        setState(State::error, unavailableMessage);
        return;
    }
    // A new generation replaces the running one: its text must not mix into this one.
    cancelRunning();
    setState(State::generating);
    setGeneratedText(QString());
    const QString instructions = QStringLiteral(
        "You are a teleprompter script writing assistant for Tavimo, a video creation platform. Your job is to help "
        "users write scripts they will read aloud while recording videos. ")
        + toneInstruction(selectedTone)
        + QStringLiteral(". Write a natural spoken-word script organized into clear paragraphs. Output only the words "
                         "the speaker should say \u2014 no stage directions, headers, bullet points, or formatting markers.");
    QJsonObject body {
        { QStringLiteral("stream"), true },
        { QStringLiteral("messages"),
          QJsonArray { QJsonObject { { QStringLiteral("role"), QStringLiteral("system") }, { QStringLiteral("content"), instructions } },
                       QJsonObject { { QStringLiteral("role"), QStringLiteral("user") },
                                     { QStringLiteral("content"), QStringLiteral("Write a teleprompter script about: ") + promptText } } } },
    };
    // An empty name is left out of the body instead of being sent as an empty string.
    if (!model().isEmpty())
        body.insert(QStringLiteral("model"), model());
    QNetworkRequest r = request(QStringLiteral("/v1/chat/completions"));
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    r.setRawHeader("Accept", "text/event-stream");
    QNetworkReply* reply = m_network.post(r, QJsonDocument(body).toJson(QJsonDocument::Compact));
    m_reply = reply;
    const uint64_t generation = m_generation;
    auto accumulated = std::make_shared<QString>();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, generation, accumulated] {
        if (generation != m_generation)
            return;
        // Network chunks end anywhere, even inside a UTF-8 character. The unfinished tail stays in
        // m_pending, and a line is parsed once its newline has come.
        m_pending += reply->readAll();
        // A refusal's answer is its error, read whole when the reply ends.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 300)
            return;
        qsizetype newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(newline).trimmed();
            m_pending.remove(0, newline + 1);
            // Skips the blank lines between events and the stream's other fields.
            if (!line.startsWith("data:"))
                continue;
            const QByteArray data = line.mid(5).trimmed();
            // The end marker is not JSON. Success is set when the reply finishes, not here.
            if (data == "[DONE]")
                continue;
            const QJsonObject event = QJsonDocument::fromJson(data).object();
            if (event.contains(QStringLiteral("error"))) {
                // The runner failed part-way and says why in the stream itself.
                const QString message = failureMessage(data, QString::fromUtf8(data));
                // Drops the reply, so its finish cannot set success over this error. The return
                // matters as well, as m_pending has been emptied.
                cancelRunning();
                setState(State::error, message);
                return;
            }
            const QJsonArray choices = event.value(QStringLiteral("choices")).toArray();
            // An event may carry no choice, and first() must not be called on an empty array.
            if (choices.isEmpty())
                continue;
            const QString delta =
                choices.first().toObject().value(QStringLiteral("delta")).toObject().value(QStringLiteral("content")).toString();
            if (!delta.isEmpty()) {
                *accumulated += delta;
                // A listener may call stop() from this signal. That empties m_pending, so the loop
                // finds no further newline and ends.
                setGeneratedText(*accumulated);
            }
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        reply->deleteLater();
        if (generation != m_generation)
            return;
        m_reply = nullptr;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            // For a refusal, readyRead has already moved part of the answer into m_pending, so
            // both pieces are needed to parse the error.
            const QByteArray body = m_pending + reply->readAll();
            m_pending.clear();
            setState(State::error, failureMessage(body, reply->errorString()));
            return;
        }
        setState(State::success);
    });
}

QString AIScriptGenerator::failureMessage(const QByteArray& body, const QString& transferError)
{
    // The error's own description: the runner's message when its answer carries one (the
    // OpenAI-style {"error": {"message": ...}}, or {"error": "..."}), else the transfer's.
    const QJsonValue error = QJsonDocument::fromJson(body.trimmed()).object().value(QStringLiteral("error"));
    // toString() gives an empty string for other JSON types, and a body that is not JSON has no
    // error value, so both fall back to the transfer's text. {"error":"model not found"} gives
    // "model not found".
    QString message = error.isObject() ? error.toObject().value(QStringLiteral("message")).toString() : error.toString();
    message = message.trimmed();
    return message.isEmpty() ? transferError : message;
}

void AIScriptGenerator::setState(State state, const QString& message)
{
    // Both parts are compared, so a second failure with another message is still announced.
    // Without a message argument, a change of state clears the old error.
    if (state == m_state && message == m_errorMessage)
        return;
    m_state = state;
    m_errorMessage = message;
    Q_EMIT stateChanged();
}

void AIScriptGenerator::setGeneratedText(const QString& text)
{
    if (text == m_generatedText)
        return;
    m_generatedText = text;
    Q_EMIT generatedTextChanged();
}

} // namespace orvel
