#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

namespace orvel {

// The recording intents on the session bus, under the bundle identifier as service name:
//
//   gdbus call --session -d com.tavimo.orvel -o /com/tavimo/orvel
//     -m com.tavimo.orvel.Recording.StartRecording screenOnly wide16x9
//
// StartRecording(s mode, s aspectRatio) -> s dialog (an empty text leaves the choice as it is),
// StopRecording() -> s, PauseResumeRecording() -> s, GetRecordingStatus() -> (s value, s dialog),
// RecordFor(d seconds) -> s composite path. Failures are D-Bus errors carrying the fixed texts.
// Only callers running as the same user are served. Main thread.
class RecordingIntentsService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tavimo.orvel.Recording")
public:
    static QString serviceName();
    static QString objectPath();
    static QString interfaceName();

    explicit RecordingIntentsService(QObject* parent = nullptr);
    // false (logged) when the bus is missing or the name is taken.
    bool registerOnSessionBus();

public Q_SLOTS:
    Q_SCRIPTABLE QString StartRecording(const QString& mode, const QString& aspectRatio);
    Q_SCRIPTABLE QString StopRecording();
    Q_SCRIPTABLE QString PauseResumeRecording();
    Q_SCRIPTABLE QString GetRecordingStatus(QString& dialog);
    Q_SCRIPTABLE QString RecordFor(double seconds);

private:
    bool refuseStranger();
};

} // namespace orvel
