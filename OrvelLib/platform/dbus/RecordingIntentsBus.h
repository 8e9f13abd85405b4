#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

namespace orvel {

// The recording intents on the session bus, under the bundle identifier as service name:
//
//   gdbus call --session -d com.tavimo.orvel -o /com/tavimo/orvel
//     -m com.tavimo.orvel.Recording.StartRecording screenOnly wide16x9
//
// StartRecording(s mode, s aspectRatio) -> s, StopRecording() -> s, PauseResumeRecording() -> s,
// GetRecordingStatus() -> (s value, s dialog), RecordFor(d seconds) -> s. This side exports the
// object and calls it on a running instance; what each intent does is the handler's. Only callers
// running as the same user are served. Main thread.
class RecordingIntentsBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tavimo.orvel.Recording")
public:
    static QString serviceName();
    static QString objectPath();
    static QString interfaceName();

    // The answer to one call, given once, now or later (it may outlive the call's slot).
    class Reply {
    public:
        Reply() = default;
        void answer(const QVariantList& values) const;
        void answer(const QString& value) const { answer(QVariantList{value}); }
        // An error named "<interface>.Error.<name>".
        void fail(const QString& name, const QString& text) const;
        void invalidArguments(const QString& text) const;

    private:
        friend class RecordingIntentsBus;
        Reply(QDBusConnection bus, QDBusMessage call);
        std::optional<QDBusConnection> m_bus;
        QDBusMessage m_call;
    };

    // What the exported object does with each intent; every call gets its reply exactly once.
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void startRecording(const QString& mode, const QString& aspectRatio, Reply reply) = 0;
        virtual void stopRecording(Reply reply) = 0;
        virtual void pauseResumeRecording(Reply reply) = 0;
        virtual void recordingStatus(Reply reply) = 0;  // answers (value, dialog)
        virtual void recordFor(double seconds, Reply reply) = 0;
    };

    // The handler must outlive this object.
    explicit RecordingIntentsBus(Handler& handler, QObject* parent = nullptr);
    // false (logged) when the bus is missing or the name is taken.
    bool registerOnSessionBus();

    // The calling side: whether a running instance has taken the name, and one intent sent to it.
    struct CallResult {
        std::optional<QString> error;  // the peer's (or the bus's) error text
        QVariantList values;
    };
    static bool isServiceRunning();
    static CallResult call(const QString& method, const QVariantList& arguments, int timeoutMs);
    // Sent without waiting for the answer (this process is the one that answers it).
    static void post(const QString& method, const QVariantList& arguments, int timeoutMs);

public Q_SLOTS:
    Q_SCRIPTABLE QString StartRecording(const QString& mode, const QString& aspectRatio);
    Q_SCRIPTABLE QString StopRecording();
    Q_SCRIPTABLE QString PauseResumeRecording();
    Q_SCRIPTABLE QString GetRecordingStatus(QString& dialog);
    Q_SCRIPTABLE QString RecordFor(double seconds);

private:
    bool refuseStranger();
    // A delayed reply for the call being served.
    Reply delayedReply();

    Handler& m_handler;
};

} // namespace orvel
