#pragma once

#include "core/MediaShareLink.h"
#include "core/ShareLinkVisibility.h"
#include "upload/UploadState.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

// How a GIF of the selected portion is delivered.
enum class GifExportDelivery { saveFile, copyToClipboard };

// The fixed texts and decisions of the editor's bottom bar, its dialogs, the share-link button
// and the status chip: plain functions of the bar's inputs.
struct BottomBarTexts {
    static constexpr int gifLimitSeconds = 10;

    static bool isReady(const std::optional<UploadState>& state);
    // Apply waits for the share link while applying would update it.
    static bool canApplyEdits(bool willUploadOnApply, bool shareLinkUnavailable, bool hasShareLink);
    static QString applyLabel(bool willUploadOnApply);
    // The symbol of a link's visibility ("link" when the link or its visibility is unknown).
    static QString visibilitySymbol(const std::optional<MediaShareLink>& link);
    static QString gifTooltip();
    static QString gifSelectionSummary(std::optional<double> seconds);

    struct Dialog {
        QString title;
        QString message;
        // Buttons in order; the last is always "Cancel".
        std::vector<QString> buttons;
    };
    static Dialog deleteDialog(bool linked);
    static Dialog rerecordDialog(bool linked);
    static Dialog restoreDialog(bool hasRemoteMedia);
    static Dialog applyDialog(bool willUploadOnApply);
    static Dialog gifDialog(bool willUploadOnApply, GifExportDelivery delivery);
    static QString gifConfirmationMessage(bool willUploadOnApply, GifExportDelivery delivery);
};

// The share split button's copy segment and its visibility menu.
struct ShareLinkTexts {
    static bool canCopy(bool hasShareLink, bool hasHashedId, bool shareLinkUnavailable, bool requiresShareLink,
        bool showsVisibilityMenu);
    // The text to copy: the share link, else the media page, opening on its comments tab.
    static std::optional<QString> linkToCopy(const std::optional<MediaShareLink>& link,
        const std::optional<QString>& hashedId, const std::optional<QString>& accountURL);
    struct Option {
        ShareLinkVisibility visibility;
        QString title;
        QString subtitle;
        QString symbol;
    };
    static std::vector<Option> options(const std::optional<MediaShareLink>& link);
    static Option option(ShareLinkVisibility visibility);
};

// The editor's status chip: which read-out shows, with what label, tone and progress.
struct EditorStatusTexts {
    enum class Tone { success, warning, error, info, neutral };
    // Bytes of the streaming upload's finalization.
    struct Streaming {
        int64_t sentBytes = 0;
        int64_t totalBytes = 0;
    };
    struct Inputs {
        std::optional<UploadState> shareState;
        bool hasEdits = false;
        bool isUpdating = false;
        bool isAuthenticated = false;
        std::optional<double> uploadProgress;
        std::optional<Streaming> streamingProgress;
        std::optional<QUrl> manageURL;
    };
    enum class Kind { nothing, chip, manageLink };
    struct Shown {
        Kind kind = Kind::nothing;
        QString label;
        Tone tone = Tone::neutral;
        bool spinning = false;
        std::optional<double> progress; // the small bar beside the chip
    };
    static Shown shown(const Inputs& inputs);
    static QString label(const Inputs& inputs);
    // The manage page only opens as the service's own web page.
    static bool mayOpen(const QUrl& url);
};

// Apply must not wait for a share link for ever: after this long without an answer the link
// counts as unavailable. Driven by the owner's clock.
class ShareLinkWait {
public:
    static constexpr double timeoutSeconds = 30;
    // Call on every change of whether Apply is waiting, and on the owner's timer.
    void update(bool waiting, double now);
    bool gaveUp() const { return m_gaveUp; }
    std::optional<double> deadline() const;

private:
    std::optional<double> m_since;
    bool m_gaveUp = false;
};

} // namespace orvel
