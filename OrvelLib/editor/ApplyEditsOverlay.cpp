/*
 * Draws the panel laid over the editor while edits are applied and afterwards, and decides what
 * its texts and links do. The setters store the phase, the invite right, the hosted flag and the
 * manage address; refresh() then derives the icon, title, message and manage button from that
 * state, and runs again when the colour scheme changes. Wording, address building and link sorting
 * are static functions that depend only on their arguments. Closing the window and opening the
 * settings are left to callbacks set by the owner.
 */
#include "editor/ApplyEditsOverlay.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelLabel.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"
#include "editor/RecordingEditorBottomBar.h"
#include "editor/EditorButtons.h"
#include "editor/EditorMotions.h"
#include "editor/EditorSpinner.h"
#include "service/ServiceHosts.h"

#include <QDesktopServices>
#include <QPointer>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace orvel {

namespace {

// Shared by texts() and refresh(), so the plain message and the one with the link begin alike.
const QString workingMessage = QStringLiteral(
    "We're saving your recording. This may take a minute, and we will notify you when ready.");

// "Manage in Tavimo" with its arrow after the text, in the link colour; a pointing hand over it.
class ManageLinkButton : public QAbstractButton {
public:
    ManageLinkButton()
    {
        setText(QStringLiteral("Manage in Tavimo"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text());
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics m(OrvelTypography::editor().callout);
        // Matches paintEvent: 2 px before the text, a gap of 4, the arrow's 10 and 2 px after it,
        // which is the text width plus 18.
        return {m.horizontalAdvance(text()) + 4 + 10 + 4, m.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = OrvelColors::interactiveText();
        const QFont font = OrvelTypography::editor().callout;
        p.setFont(font);
        p.setPen(color);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text());
        p.drawText(QRect(2, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        OrvelIcons::paint(p, QStringLiteral("arrow.up.right"), QRectF(2 + textWidth + 4, (height() - 10) / 2.0, 10, 10), color);
        // Reached with Tab, it shows the keyboard's focus ring as the editor's other controls do.
        if (hasFocus()) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 2));
            p.setBrush(Qt::NoBrush);
            // The 2 px pen is centred on its path, so an inset of 1 px keeps the whole stroke
            // inside the widget.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        }
    }
};

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

// The invite right matters only while working, and the hosted flag only once the apply has ended.
ApplyEditsOverlay::Texts ApplyEditsOverlay::texts(Phase phase, bool canInviteTeammates, bool hosted)
{
    switch (phase) {
    case Phase::working:
        return {QStringLiteral("Applying your edits"),
                canInviteTeammates ? workingMessage + QStringLiteral(" Why not invite your team while you wait?")
                                   : workingMessage};
    case Phase::done:
        return {QStringLiteral("Edits applied"), hosted ? QStringLiteral("Your link now shows the edited version.")
                                                        : QStringLiteral("Your recording now shows the edited version.")};
    case Phase::failed:
        return {QStringLiteral("Couldn't apply your edits"),
                hosted ? QStringLiteral("Your recording and link are unchanged. You can re-edit it from the recordings list.")
                       : QStringLiteral("Your recording is unchanged. You can re-edit it from the recordings list.")};
    }
    return {};
}

// Builds the page address from checked parts, then wraps it in the sign-in redirect. A hashed id
// that can't be a path segment, or an account address without a usable base, ends in no address.
std::optional<QUrl> ApplyEditsOverlay::manageMediaURL(const std::optional<QString>& hashedId,
                                                      const std::optional<QString>& accountURL,
                                                      const std::optional<QString>& swapJobId)
{
    if (!hashedId)
        return std::nullopt;
    const auto id = ServiceHosts::pathSegment(*hashedId);
    // The rule of every page of the service: an account address it does not accept opens nothing.
    const std::optional<QString> base = ServiceHosts::pageBase(accountURL);
    if (!id || !base)
        return std::nullopt;
    QString manage = *base + QStringLiteral("/medias/") + *id + QStringLiteral("/manage");
    // An empty job id counts as none. Encoding keeps the id a single query value: "a&b" becomes
    // "a%26b" and can't start a second parameter.
    if (swapJobId && !swapJobId->isEmpty())
        manage += QStringLiteral("?edit_job=") + QString::fromLatin1(QUrl::toPercentEncoding(*swapJobId));
    return ServiceHosts::loginRedirectURL(manage, *base);
}

// Sorts a clicked link without acting on it; linkActivated() carries out the answer.
ApplyEditsOverlay::LinkAction ApplyEditsOverlay::handleOverlayLink(const QUrl& url)
{
    if (url.scheme() != QLatin1String("tavimo-desktop") || url.host() != QLatin1String("settings"))
        return LinkAction::openBySystem;
    // Empty parts are skipped, so the path "/tavimo" gives the one part "tavimo". Only the first
    // part is compared, and a settings link without a path is discarded.
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first() == QLatin1String("tavimo"))
        return LinkAction::openSettings;
    return LinkAction::discard;
}

ApplyEditsOverlay::ApplyEditsOverlay(QWidget* parent) : QWidget(parent)
{
    // A replaceable default: both the manage button and the links in the message open addresses
    // through this function.
    openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Mouse events the overlay doesn't handle stop here instead of going on to the parent widget
    // beneath it.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    // This stretch and the equal one after the column keep the content centred vertically.
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);

    // The pages are added in the order of Phase (working, done, failed), because refresh() uses
    // the phase's number as the page index. A new phase needs its page at the same position.
    m_icon = new QStackedWidget;
    m_icon->setFixedSize(36, 36);
    auto* spinner = new EditorSpinner(32);
    auto* spinnerHost = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerHost);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_icon->addWidget(spinnerHost);
    m_icon->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 30, [] { return OrvelColors::success(); }));
    m_icon->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 30, [] { return OrvelColors::warning(); }));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title = new OrvelLabel(QString(), OrvelTypography::editor().title, [] { return OrvelColors::textPrimary(); });
    m_title->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);

    m_copyLink = new ShareLinkSplitButton;
    column->addWidget(m_copyLink, 0, Qt::AlignHCenter);

    m_manage = new ManageLinkButton;
    column->addWidget(m_manage, 0, Qt::AlignHCenter);
    connect(m_manage, &QAbstractButton::clicked, this, [this] {
        // Only the service's own https pages: manageMediaURL builds nothing else.
        if (m_manageURL && m_manageURL->scheme() == QLatin1String("https") && openURL)
            openURL(*m_manageURL);
    });

    m_message = new QLabel;
    // refresh() supplies HTML with colours and an anchor, so the format is fixed instead of being
    // guessed from the text.
    m_message->setTextFormat(Qt::RichText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setFont(OrvelTypography::editor().callout);
    // A fixed width lets the label take the height its wrapped lines need.
    m_message->setFixedWidth(420);
    m_message->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With this off, the label emits linkActivated rather than opening the link itself, which lets
    // handleOverlayLink() catch the settings link.
    m_message->setOpenExternalLinks(false);
    connect(m_message, &QLabel::linkActivated, this, &ApplyEditsOverlay::linkActivated);
    column->addWidget(m_message, 0, Qt::AlignHCenter);

    auto* close = EditorButtons::secondary(QStringLiteral("Close window"), OrvelButtonSize::md);
    column->addSpacing(8);
    column->addWidget(close, 0, Qt::AlignHCenter);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onCloseWindow)
            onCloseWindow();
    });
    // Has to follow the creation of the child widgets, since refresh() writes to the icon, title,
    // message and manage button.
    refresh();
    // The message's colours are written into its text.
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, &ApplyEditsOverlay::refresh);
}

void ApplyEditsOverlay::setShown(bool shown)
{
    // Asking for the present state does nothing, so repeated calls don't restart the fade.
    if (shown == isVisible())
        return;
    if (!shown) {
        // The leaving transition is started while the overlay is still visible; the widget itself
        // is hidden straight after, without waiting for the fade to end.
        OrvelTransition::leaveAsPicture(this, TransitionEnd{}, EditorMotions::applyOverlay());
        hide();
        return;
    }
    show();
    OrvelTransition::appear(this, TransitionEnd{}, EditorMotions::applyOverlay());
}

void ApplyEditsOverlay::setPhase(Phase phase)
{
    m_phase = phase;
    refresh();
}

void ApplyEditsOverlay::setCanInviteTeammates(bool canInvite)
{
    m_canInvite = canInvite;
    refresh();
}

void ApplyEditsOverlay::setShareLink(const std::optional<QString>& hashedId, const std::optional<QString>& accountURL,
                                     const std::optional<MediaShareLink>& shareLink, bool shareLinkUnavailable)
{
    // Only the loaded share link is copied: the overlay speaks of what that link now shows.
    ShareLinkSplitButton::Inputs in;
    in.hashedId = hashedId;
    in.accountURL = accountURL;
    in.shareLink = shareLink;
    in.shareLinkUnavailable = shareLinkUnavailable;
    in.label = QStringLiteral("Copy Link");
    in.showsVisibilityMenu = false;
    in.requiresShareLink = true;
    m_copyLink->setInputs(in);
    // A hashed id alone makes the recording hosted, even before its share link has loaded. This
    // has to be set before refresh(), which picks the wording and the manage button by it.
    m_hosted = hashedId.has_value();
    refresh();
}

void ApplyEditsOverlay::setManageURL(const std::optional<QUrl>& url)
{
    m_manageURL = url;
    // The same condition as in refresh(), so setManageURL() and setShareLink() can be called in
    // either order.
    m_manage->setVisible(m_hosted && url.has_value());
}

QString ApplyEditsOverlay::titleText() const
{
    return m_title->text();
}

QString ApplyEditsOverlay::messageText() const
{
    // Rebuilt from the state because the label itself holds HTML, not the plain sentence.
    return texts(m_phase, m_canInvite, m_hosted).message;
}

void ApplyEditsOverlay::refresh()
{
    const Texts t = texts(m_phase, m_canInvite, m_hosted);
    m_icon->setCurrentIndex(int(m_phase));
    m_title->setText(t.title);
    const QString secondary = OrvelColors::textSecondary().name();
    const QString link = OrvelColors::interactiveText().name();
    // The message is escaped before it goes into markup, so a character such as & or < shows as
    // itself.
    QString html = escaped(t.message);
    // Replaces the plain text from texts(), whose invitation has no anchor.
    if (m_phase == Phase::working && m_canInvite) {
        html = escaped(workingMessage) + QStringLiteral(" Why not <a href=\"%1\" style=\"color:%2\">invite your team</a> while you wait?")
                                             .arg(inviteLink, link);
    }
    // Both values go in with one arg() call, which fills the markers in a single pass, so a "%1"
    // inside the message would stay as it is.
    m_message->setText(QStringLiteral("<span style=\"color:%1\">%2</span>").arg(secondary, html));
    // The wrapped lines' own height plus the last line's descent: a centred column otherwise gives
    // the label its one-line hint and cuts the second line's descenders.
    m_message->setFixedHeight(m_message->heightForWidth(m_message->width()) + QFontMetrics(m_message->font()).descent());
    m_manage->setVisible(m_hosted && m_manageURL.has_value());
}

void ApplyEditsOverlay::linkActivated(const QString& link)
{
    const QUrl url(link);
    switch (handleOverlayLink(url)) {
    case LinkAction::openSettings:
        if (onOpenSettings)
            onOpenSettings();
        break;
    case LinkAction::openBySystem:
        if (openURL)
            openURL(url);
        break;
    case LinkAction::discard:
        break;
    }
}

void ApplyEditsOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // At 0.94 opacity, a faint 6% of the editor stays visible through the background.
    p.fillRect(rect(), OrvelColors::withOpacity(OrvelColors::windowBackground(), 0.94));
}

} // namespace orvel
