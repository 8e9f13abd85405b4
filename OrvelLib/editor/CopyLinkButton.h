#pragma once

#include "editor/EditorScheduler.h"

#include <QAbstractButton>
#include <QString>

#include <memory>
#include <optional>

namespace orvel {

// Copies the link of an uploaded recording's media page (opening on its comments tab) and
// confirms the copy for a moment. Two looks: a blue capsule reading "Copy link", and a compact
// status line reading "Ready" that copies on a click. Main thread only.
class CopyLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int confirmationMs = 1500;

    explicit CopyLinkButton(QWidget* parent = nullptr);

    void setHashedId(std::optional<QString> hashedId);
    void setAccountURL(std::optional<QString> accountURL);
    // The owner allows copying (the widget's own enabled state follows canCopy()).
    void setCopyAllowed(bool allowed);
    void setCompact(bool compact);
    void setFillWidth(bool fillWidth);

    std::optional<QString> hashedId() const { return m_hashedId; }
    bool canCopy() const { return m_allowed && m_hashedId.has_value(); }
    bool isCompact() const { return m_compact; }
    bool showCopied() const { return m_showCopied; }
    // What the button reads now: "Copy link", "Ready" or "Copied ✓".
    QString labelText() const;

    // The text copied for a media: its page on the hosting service's web app with the comments
    // tab query, over https on the web-app host (or the account's own host beside it). Nothing
    // without a usable id or when no such link can be built.
    static std::optional<QString> shareLink(const std::optional<QString>& hashedId,
                                            const std::optional<QString>& accountURL);

    // Puts the share link on the clipboard as plain text; false (clipboard untouched) when there is
    // no link to copy.
    static bool copyShareLink(std::optional<QString> hashedId, std::optional<QString> accountURL);

    // The button's action: copies and shows "Copied ✓" until 1.5 s after that copy. Each copy
    // ends its own confirmation: a second copy within the 1.5 s neither restarts nor extends it.
    void copyAndConfirm();
    // The clock of the confirmation's end (the event loop's unless replaced).
    std::shared_ptr<EditorScheduler> scheduler = std::make_shared<QtEditorScheduler>();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Without a hashed id the service has not named the video yet: the full-size button shows a
    // turning progress symbol in place of its link symbol until the link arrives.
    bool isWaitingForLink() const { return !m_compact && !m_hashedId && !m_showCopied; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void updateSpinner();
    QFont labelFont() const;

    std::optional<QString> m_hashedId;
    std::optional<QString> m_accountURL;
    bool m_allowed = true;
    bool m_compact = false;
    bool m_fillWidth = false;
    bool m_showCopied = false;
    int m_spinnerTimer = 0;
    int m_spinnerStep = 0;
};

} // namespace orvel
