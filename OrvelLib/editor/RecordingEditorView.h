#pragma once

#include "core/MediaShareLink.h"
#include "core/ShareLinkVisibility.h"
#include "editor/ApplyEditsOverlay.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorState.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace orvel {

class ApplyEditsOverlay;
class EditorChipState;
class EditorCloseDialog;
class EditorPreviewSurface;
class EditorSidebar;
class EditorToastChrome;
class GifExportChrome;
class OrvelLabel;

// The editor's screen: the preview and the sidebar side by side, the transport row, the timeline,
// the trim label and the bottom bar, with the overlays above them (the apply overlay, the
// close-without-applying dialog, the zoom-error banner, the GIF capsules and the toast). It reads
// and drives one RecordingEditorState; the share link of the hosted media is its own state.
//
// Areas that the timeline and bottom-bar views fill: timelineSlot() (between the transport row
// and the trim label) and bottomBarSlot() (under the divider at the bottom); the sidebar's zoom
// inspector page and the transport bar's zoom slider have slots of their own there.
class RecordingEditorView : public QWidget {
    Q_OBJECT
public:
    // What the view reaches beyond the editor state; live() wires the application's services.
    struct Services {
        std::function<bool()> isAuthenticated;
        std::function<std::optional<QString>()> accountURL;
        std::function<bool()> canInviteTeammates;
        std::function<bool()> autoUploadEnabled;
        // The upload task's pending swap job of the recording, if any.
        std::function<std::optional<QString>(const QString& recordingURL)> swapJobId;
        // Calls back on the main thread: whether the request succeeded and the link it gave.
        using LinkReply = std::function<void(bool ok, std::optional<MediaShareLink> link)>;
        std::function<void(const QString& hashedId, LinkReply reply)> fetchShareLink;
        std::function<void(const QString& hashedId, ShareLinkVisibility visibility, LinkReply reply)> setShareLinkVisibility;
        std::function<void(const QString& recordingURL, bool editsApplied, const std::optional<QString>& hashedId)> trackGate;
        // The editor shows the recording (its first picture rendered, failed or timed out).
        std::function<void(const QString& recordingURL)> trackEditorReady;
        std::function<void(const QString& recordingURL)> uploadRecording;
        std::function<void()> openAccountSettings;
        std::function<void(const QUrl& url)> openURL;
        // Connects a change of the sign-in state to the view.
        std::function<void(QObject* context, std::function<void()> changed)> observeAuthentication;
        static Services live();
    };

    RecordingEditorView(RecordingEditorState* state, EditorChipState* chipState, Services services,
                        QWidget* parent = nullptr);
    ~RecordingEditorView() override;

    RecordingEditorState* state() const { return m_state; }
    EditorPreviewSurface* previewSurface() const { return m_preview; }
    EditorSidebar* sidebar() const { return m_sidebar; }
    EditorTransportBar* transportBar() const { return m_transport; }
    // The "Trimmed" label under the timeline.
    OrvelLabel* trimLabel() const { return m_trimLabel; }
    QWidget* timelineSlot() const { return m_timelineSlot; }
    QWidget* bottomBarSlot() const { return m_bottomBarSlot; }
    ApplyEditsOverlay* applyOverlay() const { return m_applyOverlay; }
    EditorCloseDialog* closeDialog() const { return m_closeDialog; }
    GifExportChrome* gifChrome() const { return m_gifChrome; }
    EditorToastChrome* toastChrome() const { return m_toastChrome; }
    QWidget* content() const { return m_content; }
    // Speaks the editor's announcements to assistive technology (its name is the last one).
    QWidget* announcer() const { return m_announcer; }
    bool zoomBannerShown() const;
    QWidget* zoomBanner() const { return m_zoomBanner; }
    // The text of the banner that says what is wrong with a damaged recording, while it shows.
    std::optional<QString> damageBannerText() const;

    // The preview's first picture of this opening: reported once per opened editor.
    void noteEditorReady();

    // The transport (play and pause, speed) as the preview player's controller provides it.
    void setTransport(EditorTransportBar::Transport transport);

    // ---- Share link ----
    const std::optional<MediaShareLink>& shareLink() const { return m_shareLink; }
    bool shareLinkUnavailable() const { return m_shareLinkUnavailable; }
    // Fetches the hosted media's share link (none without hosted media or signed out).
    void fetchShareLink();
    // The bottom bar's visibility menu: shows the choice at once and sends it.
    void changeShareLinkVisibility(ShareLinkVisibility visibility);

    // ---- GIF export state shown by the capsule ----
    void setGifExportProgress(std::optional<double> progress);
    void setGifExportError(std::optional<QString> error);
    void setGifExportSuccess(std::optional<QString> success);
    const std::optional<double>& gifExportProgress() const { return m_gifProgress; }
    const std::optional<QString>& gifExportError() const { return m_gifError; }
    const std::optional<QString>& gifExportSuccess() const { return m_gifSuccess; }

Q_SIGNALS:
    void shareLinkChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void announce(const QString& text);
    void placeOverlays();
    void hideZoomBanner();
    void refreshGifChrome();
    void onApplyingPhaseChanged(RecordingEditorState::ApplyingPhase phase);
    void onAuthenticationChanged();
    void setShareLink(std::optional<MediaShareLink> link);
    // keyed: the fetch the hashed id started, by its count; none for the other fetches.
    void fetchShareLink(std::optional<quint64> keyed);
    ApplyEditsOverlay::Phase overlayPhase() const;

    RecordingEditorState* m_state;
    EditorChipState* m_chipState;
    Services m_services;
    QWidget* m_content;
    EditorPreviewSurface* m_preview;
    QWidget* m_sidebarColumn;
    EditorSidebar* m_sidebar;
    EditorTransportBar* m_transport;
    QWidget* m_timelineSlot;
    OrvelLabel* m_trimLabel;
    QWidget* m_bottomBarSlot;
    ApplyEditsOverlay* m_applyOverlay;
    EditorCloseDialog* m_closeDialog;
    QWidget* m_zoomBanner;
    QWidget* m_damageBanner = nullptr;
    bool m_zoomBannerDismissed = false;
    GifExportChrome* m_gifChrome;
    EditorToastChrome* m_toastChrome;
    QWidget* m_announcer;

    std::optional<MediaShareLink> m_shareLink;
    bool m_shareLinkUnavailable = false;
    std::optional<QString> m_shareLinkKey;  // the hashed id the last fetch ran for
    // Counts the keyed fetches: a new hashed id makes the one still under way stale, and its
    // answer (for the media before) is dropped.
    quint64 m_keyedShareLinkFetch = 0;
    bool m_wasAuthenticated = false;
    bool m_editorReadyReported = false;

    std::optional<double> m_gifProgress;
    std::optional<QString> m_gifError;
    std::optional<QString> m_gifSuccess;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvel
