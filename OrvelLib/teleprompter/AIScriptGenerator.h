#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace orvel {

// Writes a teleprompter script from a topic with a language model served on this machine (an
// OpenAI-compatible endpoint such as a local runner). The text is published as it streams in.
// Main thread only.
class AIScriptGenerator : public QObject {
    Q_OBJECT
public:
    enum class State { idle, generating, success, error };
    enum class Tone { friendly, informative, witty };
    static QString toneLabel(Tone tone);
    static QString toneInstruction(Tone tone);
    static inline const QString unavailableMessage = QStringLiteral("AI generation is not available on this device.");

    // Nothing leaves the machine: only http(s) on localhost, 127.0.0.0/8 or ::1 is accepted.
    static bool isLoopbackEndpoint(const QUrl& url);

    static AIScriptGenerator& shared();
    explicit AIScriptGenerator(QObject* parent = nullptr);

    // The endpoint and model (default: the settings).
    QString endpoint() const;
    QString model() const;
    void setEndpointOverride(const QString& endpoint, const QString& model);

    // Asks the endpoint's model list (1 s at most); isAvailable follows the answer.
    void refreshAvailability();
    bool isAvailable() const { return m_available; }

    void generate();
    // Cancels the running generation and goes back to idle.
    void stop();
    // Stops, then forgets the text and the topic.
    void discard();

    State state() const { return m_state; }
    const QString& errorMessage() const { return m_errorMessage; }
    const QString& generatedText() const { return m_generatedText; }
    QString promptText;
    Tone selectedTone = Tone::friendly;

Q_SIGNALS:
    void availabilityChanged(bool available);
    void stateChanged();
    void generatedTextChanged();

private:
    // What the panel says when a generation fails: the runner's own message from its answer, else
    // the transfer's error.
    static QString failureMessage(const QByteArray& body, const QString& transferError);
    void setState(State state, const QString& message = {});
    void setGeneratedText(const QString& text);
    void cancelRunning();
    QNetworkRequest request(const QString& path) const;

    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkReply> m_modelsReply;
    uint64_t m_generation = 0;
    QByteArray m_pending;
    bool m_available = false;
    State m_state = State::idle;
    QString m_errorMessage;
    QString m_generatedText;
    std::optional<std::pair<QString, QString>> m_override;
};

} // namespace orvel
