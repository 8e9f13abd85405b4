#pragma once

#include "core/MediaShareLink.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace orvel {


class OrvelButton;
class ShareLinkSplitButton;
class OrvelLabel;
class SymbolView;

// Covers the editor from the moment edits are applied until the window closes: the apply's phase
// (working, done, failed), a copy-link button, the media's manage page and a Close window button.
class ApplyEditsOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Phase { working, done, failed };
    struct Texts {
        QString title, message;
    };
    // The message of the working phase carries the team-invite link only when the account may
    // invite teammates.
    // `hosted`: the recording has a video on the service (only then is there a link to speak of).
    static Texts texts(Phase phase, bool canInviteTeammates, bool hosted = true);
    static inline const QString inviteLink = QStringLiteral("tavimo-desktop://settings/tavimo");

    // The manage page of the hosted media as a sign-in redirect, so the browser signs in first:
    // on the account's own address when it is one of the service's https web hosts, else on the
    // web application's host; a pending swap job is named in the query. Nothing without a usable
    // hashed id or base.
    static std::optional<QUrl> manageMediaURL(const std::optional<QString>& hashedId,
                                              const std::optional<QString>& accountURL,
                                              const std::optional<QString>& swapJobId);

    // What a link in the message does: the settings link opens the account page of the settings;
    // another page of the settings link is dropped; every other link goes to the system.
    enum class LinkAction { openSettings, openBySystem, discard };
    static LinkAction handleOverlayLink(const QUrl& url);

    explicit ApplyEditsOverlay(QWidget* parent = nullptr);

    void setPhase(Phase phase);
    Phase phase() const { return m_phase; }
    void setCanInviteTeammates(bool canInvite);
    // The "Copy Link" button, which waits (shown, dimmed) until the media's share link has loaded.
    void setShareLink(const std::optional<QString>& hashedId, const std::optional<QString>& accountURL,
                      const std::optional<MediaShareLink>& shareLink, bool shareLinkUnavailable);
    ShareLinkSplitButton* copyLinkButton() const { return m_copyLink; }
    void setManageURL(const std::optional<QUrl>& url);
    std::optional<QUrl> manageURL() const { return m_manageURL; }

    std::function<void()> onCloseWindow;
    std::function<void()> onOpenSettings;
    // Opens an https address in the browser; QDesktopServices by default.
    std::function<void(const QUrl&)> openURL;

    QString titleText() const;
    QString messageText() const;

    // Shown and hidden with a fade of 0.2 s, ease-in-out (EditorMotions::applyOverlay), or at once
    // when the desktop asks for less motion.
    void setShown(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void linkActivated(const QString& link);

    Phase m_phase = Phase::working;
    bool m_canInvite = false;
    bool m_hosted = false;
    std::optional<QUrl> m_manageURL;
    QStackedWidget* m_icon;
    OrvelLabel* m_title;
    ShareLinkSplitButton* m_copyLink;
    QAbstractButton* m_manage;
    QLabel* m_message;
};

} // namespace orvel
