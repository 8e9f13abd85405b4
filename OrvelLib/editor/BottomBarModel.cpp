/*
 * Chooses the wording, symbols and enabled states for the editor's bottom bar, and works out how
 * an upload's status reads. Nearly everything is a pure function of its arguments, so the same
 * state gives the same text; ShareLinkWait alone keeps state, between calls that pass in the
 * current time. The status functions build on isReady() and share one threshold, which keeps the
 * label and the progress value in step.
 */
#include "editor/BottomBarModel.h"

#include "service/ServiceHosts.h"

#include <cmath>

namespace orvel {

bool BottomBarTexts::isReady(const std::optional<UploadState>& state)
{
    return state && (state->kind == UploadState::Kind::readyToShare || state->kind == UploadState::Kind::completed);
}

// False in one case only: the apply will upload, and the share link is neither loaded nor known to
// be unavailable. Applying then waits for the link.
bool BottomBarTexts::canApplyEdits(bool willUploadOnApply, bool shareLinkUnavailable, bool hasShareLink)
{
    return !willUploadOnApply || shareLinkUnavailable || hasShareLink;
}

QString BottomBarTexts::applyLabel(bool willUploadOnApply)
{
    return willUploadOnApply ? QStringLiteral("Apply & update link") : QStringLiteral("Apply edits");
}

QString BottomBarTexts::visibilitySymbol(const std::optional<MediaShareLink>& link)
{
    if (!link || !link->visibility)
        return QStringLiteral("link");
    return ShareLinkTexts::option(*link->visibility).symbol;
}

QString BottomBarTexts::gifTooltip()
{
    return QStringLiteral("Select up to %1 seconds of the recording to export or copy as a GIF").arg(gifLimitSeconds);
}

QString BottomBarTexts::gifSelectionSummary(std::optional<double> seconds)
{
    // One decimal place, so 3.14 reads "3.1"; without a selection a dash takes the number's place.
    const QString number = seconds ? QString::asprintf("%.1f", *seconds) : QStringLiteral("—");
    return number + QStringLiteral(" s selected — drag the blue handles (up to %1 s)").arg(gifLimitSeconds);
}

// In each dialog of this group the buttons run from the confirming one to Cancel, which comes
// last.
BottomBarTexts::Dialog BottomBarTexts::deleteDialog(bool linked)
{
    return { QStringLiteral("Delete this recording?"),
        linked ? QStringLiteral("The recording will be deleted from this computer and from your Tavimo account. "
                                "This can't be undone.")
               : QStringLiteral("The recording file will be deleted. This can't be undone."),
        { QStringLiteral("Delete"), QStringLiteral("Cancel") } };
}

BottomBarTexts::Dialog BottomBarTexts::rerecordDialog(bool linked)
{
    return { QStringLiteral("Delete and re-record?"),
        linked ? QStringLiteral("The recording will be deleted from this computer and from your Tavimo account, and a "
                                "new recording will start. This can't be undone.")
               : QStringLiteral("The recording file will be deleted and a new recording will start. This can't be "
                                "undone."),
        { QStringLiteral("Delete & re-record"), QStringLiteral("Cancel") } };
}

BottomBarTexts::Dialog BottomBarTexts::restoreDialog(bool hasRemoteMedia)
{
    return { QStringLiteral("Restore original recording?"),
        hasRemoteMedia ? QStringLiteral("The recording will revert to its original, unedited version on this computer "
                                        "and on Tavimo. Your share link stays the same.")
                       : QStringLiteral("The recording will revert to its original, unedited version."),
        { QStringLiteral("Restore original"), QStringLiteral("Cancel") } };
}

BottomBarTexts::Dialog BottomBarTexts::applyDialog(bool willUploadOnApply)
{
    // One label serves as both the title, with a question mark, and the confirming button, so the
    // two can't drift apart.
    const QString label = applyLabel(willUploadOnApply);
    return { label + QStringLiteral("?"),
        willUploadOnApply ? QStringLiteral("Applying edits re-processes and re-uploads the edited version. Your share "
                                           "link stays the same, but it'll take a bit to be ready.")
                          : QStringLiteral("Applying edits re-processes the recording file on this computer."),
        { label, QStringLiteral("Cancel") } };
}

// Joined from fragments that carry their own spaces, so the part about the shared video can be
// left out without a gap. Copying without an upload reads "Apply & copy applies your pending edits
// and copies the GIF from the edited recording."
QString BottomBarTexts::gifConfirmationMessage(bool willUploadOnApply, GifExportDelivery delivery)
{
    const bool copy = delivery == GifExportDelivery::copyToClipboard;
    QString text = copy ? QStringLiteral("Apply & copy") : QStringLiteral("Apply & export");
    text += QStringLiteral(" applies your pending edits");
    if (willUploadOnApply)
        text += QStringLiteral(" — updating your shared video —");
    text += QStringLiteral(" and ");
    text += copy ? QStringLiteral("copies") : QStringLiteral("exports");
    text += QStringLiteral(" the GIF from the edited recording. ");
    text += copy ? QStringLiteral("Copy without edits") : QStringLiteral("Export without edits");
    text += QStringLiteral(" uses the last applied version.");
    return text;
}

BottomBarTexts::Dialog BottomBarTexts::gifDialog(bool willUploadOnApply, GifExportDelivery delivery)
{
    const bool copy = delivery == GifExportDelivery::copyToClipboard;
    return { copy ? QStringLiteral("Apply edits and copy GIF?") : QStringLiteral("Apply edits and export as GIF?"),
        gifConfirmationMessage(willUploadOnApply, delivery),
        { copy ? QStringLiteral("Apply & copy") : QStringLiteral("Apply & export"),
            copy ? QStringLiteral("Copy without edits") : QStringLiteral("Export without edits"),
            QStringLiteral("Cancel") } };
}

bool ShareLinkTexts::canCopy(bool hasShareLink, bool hasHashedId, bool shareLinkUnavailable, bool requiresShareLink,
    bool showsVisibilityMenu)
{
    // While the share link may still arrive, a caller that requires it, or shows the visibility
    // menu, can't fall back on the hashed id. With only a hashed id the answer is therefore no,
    // and it turns to yes once the link is reported unavailable.
    if (!shareLinkUnavailable && (requiresShareLink || showsVisibilityMenu))
        return hasShareLink;
    return hasShareLink || hasHashedId;
}

std::optional<QString> ShareLinkTexts::linkToCopy(const std::optional<MediaShareLink>& link,
    const std::optional<QString>& hashedId, const std::optional<QString>& accountURL)
{
    // A loaded share link wins over the page built from the hashed id. Both ways end in
    // commentsTabURL(), so the copied address opens on the same tab.
    if (link)
        return ServiceHosts::commentsTabURL(link->url);
    if (!hashedId)
        return std::nullopt;
    // The account address is used only as the service's own web host (else the page is not built).
    const auto page = ServiceHosts::mediaPageURL(*hashedId, accountURL);
    if (!page)
        return std::nullopt;
    return ServiceHosts::commentsTabURL(page->toString(QUrl::FullyEncoded));
}

ShareLinkTexts::Option ShareLinkTexts::option(ShareLinkVisibility v)
{
    switch (v) {
    case ShareLinkVisibility::unlocked:
        return { v, QStringLiteral("Anyone with link"), QStringLiteral("No sign-in needed"), QStringLiteral("lock.open") };
    case ShareLinkVisibility::account:
        return { v, QStringLiteral("Account members"), QStringLiteral("Only people in your Tavimo account"),
            QStringLiteral("building.2") };
    case ShareLinkVisibility::locked:
        return { v, QStringLiteral("Invited users"), QStringLiteral("Only people with access to the folder"),
            QStringLiteral("lock") };
    // Leaves the switch for the shared return below, which also gives a value outside the
    // enumerators an answer.
    case ShareLinkVisibility::domainVerified:
        break;
    }
    return { ShareLinkVisibility::domainVerified, QStringLiteral("Verified domain"),
        QStringLiteral("Only people on your verified domain"), QStringLiteral("checkmark.seal") };
}

std::vector<ShareLinkTexts::Option> ShareLinkTexts::options(const std::optional<MediaShareLink>& link)
{
    std::vector<Option> list { option(ShareLinkVisibility::unlocked), option(ShareLinkVisibility::account),
        option(ShareLinkVisibility::locked) };
    // The verified domain is listed only when the link already uses it, so the current setting can
    // be shown without offering it to other links. A link with no known visibility compares
    // unequal here.
    if (link && link->visibility == ShareLinkVisibility::domainVerified)
        list.push_back(option(ShareLinkVisibility::domainVerified));
    return list;
}

namespace {
constexpr double mebibyte = 1048576.0;
}

// The order of the checks decides: a running stream comes before the share state unless the
// recording is ready, and "Saving…" is what remains when nothing else fits.
QString EditorStatusTexts::label(const Inputs& in)
{
    const bool ready = BottomBarTexts::isReady(in.shareState);
    if (in.streamingProgress && !ready) {
        const double remainder = double(in.streamingProgress->totalBytes - in.streamingProgress->sentBytes);
        // Below one mebibyte the count gives way to "Finalizing…", so "0 MB left" can't appear.
        if (remainder < mebibyte)
            return QStringLiteral("Finalizing…");
        // Whole mebibytes, under the name the label gives them: 52,428,800 bytes read 50.
        return QStringLiteral("Uploading — ") + QString::asprintf("%.0f", remainder / mebibyte) + QStringLiteral(" MB left");
    }
    if (!in.streamingProgress && in.shareState && in.shareState->kind == UploadState::Kind::failed)
        return QStringLiteral("Failed");
    if (ready)
        return QStringLiteral("Ready to share");
    if (in.shareState
        && (in.shareState->kind == UploadState::Kind::preparing || in.shareState->kind == UploadState::Kind::uploading)) {
        if (!in.uploadProgress)
            return QStringLiteral("Uploading");
        // Truncated, not rounded: 0.999 shows 99%, and 100% has to wait for a full 1.0.
        return QStringLiteral("Uploading %1%").arg(int(std::trunc(*in.uploadProgress * 100)));
    }
    return QStringLiteral("Saving…");
}

// The first match wins: updating, then unsaved edits, then sign-in, then the manage link, then the
// upload chip. Someone signed out still sees the first two but nothing about uploads.
EditorStatusTexts::Shown EditorStatusTexts::shown(const Inputs& in)
{
    if (in.isUpdating)
        return { Kind::chip, QStringLiteral("Updating…"), Tone::warning, true, std::nullopt };
    if (in.hasEdits)
        return { Kind::chip, QStringLiteral("Unsaved changes"), Tone::warning, false, std::nullopt };
    if (!in.isAuthenticated)
        return {};
    const bool ready = BottomBarTexts::isReady(in.shareState);
    if (ready && in.manageURL)
        return { Kind::manageLink, QStringLiteral("Manage in Tavimo"), Tone::success, false, std::nullopt };
    // Starts as a neutral, spinning chip; only the ready and failed states below stop the spinner
    // and change the tone.
    Shown s { Kind::chip, label(in), Tone::neutral, true, std::nullopt };
    if (ready) {
        s.tone = Tone::success;
        s.spinning = false;
    } else if (in.shareState && in.shareState->kind == UploadState::Kind::failed) {
        s.tone = Tone::error;
        s.spinning = false;
    }
    // Tests the same limit as label(), so a progress value goes only with the megabyte count and
    // not with "Finalizing…".
    if (in.streamingProgress && !ready
        && double(in.streamingProgress->totalBytes - in.streamingProgress->sentBytes) >= mebibyte) {
        const auto& p = *in.streamingProgress;
        // With 25 of 100 MB sent this gives 0.25. The test for a total below 1 avoids dividing by
        // zero, and the clamp keeps odd counts within 0 to 1.
        s.progress = p.totalBytes < 1 ? 0.0 : std::clamp(double(p.sentBytes) / double(p.totalBytes), 0.0, 1.0);
    }
    return s;
}

bool EditorStatusTexts::mayOpen(const QUrl& url)
{
    // An address with a user name or password in it is refused, whatever its host.
    return url.isValid() && url.userInfo().isEmpty() && ServiceHosts::mayCarryCredential(url, ServiceHost::app);
}

// The first waiting call starts the clock and later ones leave it alone. Time counts only through
// these calls: a wait begun at 10 gives up on an update at 10 plus timeoutSeconds or later. A call
// with waiting false clears both fields, so the next wait gets its full time.
void ShareLinkWait::update(bool waiting, double now)
{
    if (!waiting) {
        m_since.reset();
        m_gaveUp = false;
        return;
    }
    if (!m_since)
        m_since = now;
    if (now - *m_since >= timeoutSeconds)
        m_gaveUp = true;
}

// Tells when the next update() is due to end the wait, on the same clock as its `now`. There is
// none before a wait starts or after it has given up.
std::optional<double> ShareLinkWait::deadline() const
{
    if (!m_since || m_gaveUp)
        return std::nullopt;
    return *m_since + timeoutSeconds;
}

} // namespace orvel
