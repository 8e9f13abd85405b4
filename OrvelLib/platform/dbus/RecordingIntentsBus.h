#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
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
// running as the same user are served. Main thread. The bus's own types stay in the .cpp: callers
// see plain Qt values.
class RecordingIntentsBus : public QObject {
    Q_OBJECT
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

        struct Call;  // the bus and the message being answered, made by the exported object
        explicit Reply(std::shared_ptr<const Call> call);

    private:
        std::shared_ptr<const Call> m_call;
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
        // The running copy's refusal as it said it; when the bus answered instead (the copy quit
        // before its answer, or never answered), what happened, in words.
        std::optional<QString> error;
        QVariantList values;
    };
    static bool isServiceRunning();
    static CallResult call(const QString& method, const QVariantList& arguments, int timeoutMs);
    // Sent without waiting for the answer (this process is the one that answers it).
    static void post(const QString& method, const QVariantList& arguments, int timeoutMs);

private:
    class Exported;
    // Where the exported object hands each call: the handler, unless the caller is a stranger.
    Handler& handler() { return m_handler; }

    Handler& m_handler;
    Exported* m_exported;
};

} // namespace orvel
