#pragma once

#include "core/MessageCenter.h"
#include "overlays/RecordingToastWindow.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvel {


// The one notice card of a recording, at the top-right of the recorded display: shows at most one
// toast, fades it in and out, dismisses it after a delay or on request, and while observing turns
// the microphone, camera and stop messages into the built-in toasts. Main thread only.
class RecordingToastManager : public QObject {
    Q_OBJECT
public:
    enum class ToastTint { warning, info };

    struct ToastInfo {
        QUuid id;
        QString icon;
        QString message;
        ToastTint tintColor = ToastTint::info;
        bool isDismissible = false;
        friend bool operator==(const ToastInfo& a, const ToastInfo& b) { return a.id == b.id; }
    };

    // What the toasts read of the running recording; installed by the recording session.
    struct Session {
        std::function<uint32_t()> currentRecordingDisplayID;
        std::function<bool()> cameraDroppedAtStart;
    };

    static constexpr int fadeInMs = 250;
    static constexpr int fadeOutMs = 200;

    static RecordingToastManager& shared();
    explicit RecordingToastManager(QObject* parent = nullptr);
    ~RecordingToastManager() override;

    void setSession(Session session) { m_session = std::move(session); }

    // Replaces any toast on screen at once. A delay (seconds) dismisses it by itself.
    void show(const QString& icon, const QString& message, ToastTint tint, bool isDismissible,
              std::optional<double> autoDismissDelay);
    // Fades the toast out and removes it; harmless without one.
    void dismiss();
    void startObserving();
    void stopObserving();

    const std::optional<ToastInfo>& activeToast() const { return m_activeToast; }
    RecordingToastWindow* toastWindow() const { return m_toastWindow; }
    bool isObserving() const { return m_silenceToken.isActive(); }
    // The pending automatic dismissal (tests fire it instead of waiting).
    QTimer& autoDismissTimer() { return m_autoDismiss; }

Q_SIGNALS:
    void activeToastChanged();

private:
    void dropWindow();

    std::optional<ToastInfo> m_activeToast;
    QPointer<RecordingToastWindow> m_toastWindow;
    QTimer m_autoDismiss;
    Session m_session;
    MessageObservation m_silenceToken;
    MessageObservation m_silenceResolvedToken;
    MessageObservation m_micDeviceToken;
    MessageObservation m_cameraDeviceToken;
    MessageObservation m_recordingStopToken;
};

} // namespace orvel
