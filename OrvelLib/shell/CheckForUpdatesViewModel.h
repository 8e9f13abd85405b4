#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

namespace orvel {

class SoftwareUpdater;
struct OrvelAnimation;
struct UpdateError;

enum class UpdateCheckStatus { idle, checking, upToDate, updateAvailable };

// Mirrors the updater's flags for a menu item or settings row, starts user-initiated checks and
// keeps the status of the last one ("up to date" returns to idle after 4 seconds). Main thread.
class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds dismissDelay{4};

    explicit CheckForUpdatesViewModel(SoftwareUpdater* updater, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheck; }
    bool automaticallyChecksForUpdates() const { return m_autoCheck; }
    bool automaticallyDownloadsUpdates() const { return m_autoDownload; }
    UpdateCheckStatus updateCheckStatus() const { return m_status; }
    void setUpdateCheckStatus(UpdateCheckStatus status);
    // The animation the last change of the status was made in, for the views that show it: the
    // design system's fade when it went back to idle on its own (after "up to date", or at the
    // end of a failed check), none for a change that shows at once.
    const OrvelAnimation* statusAnimation() const { return m_statusAnimation; }

    void checkForUpdates();
    void setAutomaticallyChecksForUpdates(bool value);
    void setAutomaticallyDownloadsUpdates(bool value);
    void updateCycleDidFinish(const std::optional<UpdateError>& error);

    void didNotFindUpdate();
    void didFindValidUpdate();

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void automaticallyChecksForUpdatesChanged();
    void automaticallyDownloadsUpdatesChanged();
    void updateCheckStatusChanged();

private:
    void mirror();
    void setStatus(UpdateCheckStatus status, const OrvelAnimation* animation);

    QPointer<SoftwareUpdater> m_updater;
    bool m_canCheck = false;
    bool m_autoCheck = false;
    bool m_autoDownload = false;
    UpdateCheckStatus m_status = UpdateCheckStatus::idle;
    const OrvelAnimation* m_statusAnimation = nullptr;
    QTimer m_dismiss;
};

} // namespace orvel
