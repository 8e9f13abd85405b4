#pragma once

#include "platform/dbus/RecordingIntentsBus.h"

#include <QObject>

namespace orvel {

// The recording intents as the session bus serves them (see RecordingIntentsBus for the calls):
// StartRecording answers the dialog (an empty text leaves the choice as it is), RecordFor the
// composite's path; failures are errors carrying the fixed texts. Main thread.
class RecordingIntentsService : public QObject, private RecordingIntentsBus::Handler {
    Q_OBJECT
public:
    using Reply = RecordingIntentsBus::Reply;

    explicit RecordingIntentsService(QObject* parent = nullptr);
    // false (logged) when the bus is missing or the name is taken.
    bool registerOnSessionBus();

private:
    void startRecording(const QString& mode, const QString& aspectRatio, Reply reply) override;
    void stopRecording(Reply reply) override;
    void pauseResumeRecording(Reply reply) override;
    void recordingStatus(Reply reply) override;
    void recordFor(double seconds, Reply reply) override;

    RecordingIntentsBus* m_bus;
};

} // namespace orvel
