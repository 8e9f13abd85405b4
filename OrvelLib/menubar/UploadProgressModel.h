#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace orvel {

// What the panel's upload progress view shows of the upload queue, kept up to date by whoever
// connects the queue, plus the one action it offers. Main thread.
class UploadProgressModel : public QObject {
    Q_OBJECT
public:
    // The queue's task states.
    enum class Phase { pending, preparing, uploading, readyToShare, completed, failed };

    struct Task {
        QString id;
        QString recordingDateText;  // the recording's date as the queue names its media
        Phase phase = Phase::pending;
        double progress = 0;  // 0...1
        bool isEdit = false;  // carries an edit, or replaces a hosted media
        std::optional<QString> hashedId;

        bool operator==(const Task&) const = default;
    };

    struct State {
        bool hasActiveUploads = false;
        std::optional<Task> currentUpload;
        int waitingCount = 0;  // queued tasks other than the current one, pending or preparing
        std::optional<QString> accountURL;  // the signed-in account's web address

        bool operator==(const State&) const = default;
    };

    explicit UploadProgressModel(QObject* parent = nullptr) : QObject(parent) {}

    const State& state() const { return m_state; }
    // Replaces the state; changed() follows only when something differs.
    void setState(State state)
    {
        if (state == m_state)
            return;
        m_state = std::move(state);
        Q_EMIT changed();
    }

    // Stops a task that is being prepared and lets the queue go on with the next.
    std::function<void(const QString& taskId)> cancelUpload;

Q_SIGNALS:
    void changed();

private:
    State m_state;
};

} // namespace orvel
