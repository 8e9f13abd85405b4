/*
 * Lays out the recording editor and keeps it in step with the editor state. The constructor stacks
 * preview and sidebar, transport, timeline, trim label and bottom bar in one content widget, and
 * makes the overlays direct children of the view. Signals from the state and the chip state lead
 * to refresh, which works out texts and visibility afresh and then calls placeOverlays for
 * geometry and stacking. Sign-in, uploads, telemetry and share links go through the Services
 * callbacks, which are tested before they are called. Their late replies are checked for a live
 * view and for being current before they write.
 */
#include "editor/RecordingEditorView.h"

#include "auth/TavimoAuthManager.h"
#include "core/SettingsManager.h"
#include "design/ConfirmationCard.h"
#include "design/RoundedSurface.h"
#include "design/OrvelColors.h"
#include "design/OrvelDivider.h"
#include "design/OrvelLabel.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include "design/OrvelWindowBackground.h"
#include "editor/ApplyEditsOverlay.h"
#include "editor/EditorChipState.h"
#include "editor/EditorCloseDialog.h"
#include "editor/EditorMotions.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorToastChrome.h"
#include "editor/GifExportChrome.h"
#include "service/AccountUsage.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"
#include "upload/UploadManager.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <algorithm>

namespace orvel {

namespace {

constexpr int overlayTop = EditorMotions::capsuleTop;
// The room a banner leaves on each side of the preview.
constexpr int bannerInset = 12;

// A red capsule with white text, placed near the top of the preview. A text longer than the
// width it is given wraps, and the capsule becomes a box with rounded corners.
class BannerCapsule : public QWidget {
public:
    explicit BannerCapsule(const QString& text)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        m_label = new OrvelLabel(text, OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::Medium),
                                 [] { return QColor(Qt::white); });
        m_label->setWordWrap(true);
        row->addWidget(m_label);
        // The capsule lies over the preview, so clicks on it have to reach what is underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The size that shows the whole text: on one line when that fits maxWidth, else wrapped to it.
    QSize sizeWithin(int maxWidth) const
    {
        const QMargins m = layout()->contentsMargins();
        const int sides = m.left() + m.right();
        // Measured in a practically unlimited rectangle and without the word-wrap flag, which
        // gives the width of the unwrapped text.
        const QRect natural = m_label->fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                                                   Qt::TextExpandTabs, m_label->text());
        // One pixel to spare: the label wraps on its own measure, which may round up.
        const int width = std::max(std::min(natural.width() + 1 + sides, maxWidth), sides + 1);
        // With side margins of 24 and a text 200 wide, a limit of 500 gives a width of 225 and one
        // line. A limit of 150 gives 150, and the label wraps in the 126 that remain. The lower
        // bound of sides + 1 leaves the label at least one pixel.
        return {width, m_label->heightForWidth(width - sides) + m.top() + m.bottom()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const QRectF r(rect());
        // A capsule around one line; a wrapped text keeps the corners of one.
        const QMargins m = layout()->contentsMargins();
        // For a font height of 16 and margins of 8 above and below, one line is 32 tall and gets a
        // radius of 16, a full half circle. A box of 64 with wrapped text still gets 16.
        const qreal radius = std::min(r.height(), qreal(m_label->fontMetrics().height() + m.top() + m.bottom())) / 2;
        capsule.addRoundedRect(r, radius, radius);
        // Deep enough a red for the white text to read at 4.5:1.
        p.fillPath(capsule, QColor::fromRgbF(0.80f, 0.12f, 0.12f, 0.92f));
    }

private:
    OrvelLabel* m_label;
};

// A hairline between the preview and the sidebar.
class VerticalRule : public QWidget {
public:
    VerticalRule() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), OrvelColors::dividerSubtle());
    }
};

// An empty, named container whose layout has no margins, so a widget added to it later fills it to
// the edges. The caller takes ownership by putting it into a layout.
QWidget* slot(const QString& name)
{
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return w;
}

} // namespace

// Connects the callbacks to the application's shared objects. uploadRecording and
// openAccountSettings are not assigned here; the view tests both before it calls them.
RecordingEditorView::Services RecordingEditorView::Services::live()
{
    Services s;
    s.isAuthenticated = [] { return TavimoAuthManager::shared().isAuthenticated(); };
    s.accountURL = [] { return TavimoAuthManager::shared().accountURL(); };
    s.canInviteTeammates = [] {
        const auto& usage = TavimoAuthManager::shared().accountUsage();
        // Counts as no while the account's usage is not known.
        return usage && usage->canInviteTeammates;
    };
    s.autoUploadEnabled = [] { return SettingsManager::shared().autoUploadEnabled(); };
    s.swapJobId = [](const QString& url) -> std::optional<QString> {
        const auto task = UploadManager::shared().uploadTask(url);
        return task ? task->swapJobId : std::nullopt;
    };
    s.fetchShareLink = [](const QString& hashedId, LinkReply reply) {
        // The id and the reply are passed as parameters because a coroutine copies those into its
        // own frame. Captures would live in the lambda object, which is gone when this callback
        // returns while the coroutine may still be waiting.
        auto run = [](QString hashedId, LinkReply reply) -> QCoro::Task<> {
            // The sharing defaults of new media are applied first; the link is read after them.
            UploadManager& uploads = UploadManager::shared();
            // The signal says that the set of tasks changed, not that the task for this id ended,
            // so the condition is tested again after each wake-up.
            while (uploads.hasSharingDefaultsTask(hashedId)) {
                // Taken before the wait, because the manager may be destroyed during it. The
                // coroutine then ends without calling reply, so a caller can't count on an answer.
                QPointer<UploadManager> guard(&uploads);
                co_await qCoro(&uploads, &UploadManager::sharingDefaultsTasksChanged);
                if (!guard)
                    co_return;
            }
            auto result = co_await TavimoAPIClient::shared().fetchShareLinkVisibility(hashedId);
            if (result.ok())
                reply(true, result.value());
            else
                reply(false, std::nullopt);
        };
        (void)run(hashedId, std::move(reply));
    };
    s.setShareLinkVisibility = [](const QString& hashedId, ShareLinkVisibility visibility, LinkReply reply) {
        // Takes its values as parameters for the same reason as the fetch above, but does not wait
        // for the sharing defaults.
        auto run = [](QString hashedId, ShareLinkVisibility visibility, LinkReply reply) -> QCoro::Task<> {
            auto result = co_await TavimoAPIClient::shared().setShareLinkVisibility(hashedId, visibility);
            if (result.ok())
                reply(true, result.value());
            else
                reply(false, std::nullopt);
        };
        (void)run(hashedId, visibility, std::move(reply));
    };
    s.trackGate = [](const QString& url, bool editsApplied, const std::optional<QString>& hashedId) {
        TelemetryService::shared().trackGate(editsApplied ? TelemetryGateEvent::editsApplied : TelemetryGateEvent::linkReady,
                                             QUrl::fromLocalFile(url), hashedId);
    };
    s.trackEditorReady = [](const QString& url) {
        TelemetryService::shared().trackGate(TelemetryGateEvent::editorReady, QUrl::fromLocalFile(url), std::nullopt);
    };
    s.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    s.observeAuthentication = [](QObject* context, std::function<void()> changed) {
        // Three signals share one callback, so it is also called when only account details change.
        // With context as the receiver, the connections end when that object is destroyed.
        QObject::connect(&TavimoAuthManager::shared(), &TavimoAuthManager::isAuthenticatedChanged, context, changed);
        QObject::connect(&TavimoAuthManager::shared(), &TavimoAuthManager::accountURLChanged, context, changed);
        QObject::connect(&TavimoAuthManager::shared(), &TavimoAuthManager::accountUsageChanged, context, changed);
    };
    return s;
}

// The state is used at once and must not be null, whereas the chip state may be null and is tested
// wherever it is used. The view keeps plain pointers to both. Content is built before overlays and
// signals are connected after them, since refresh uses the widgets of both groups.
RecordingEditorView::RecordingEditorView(RecordingEditorState* state, EditorChipState* chipState, Services services,
                                         QWidget* parent)
    : QWidget(parent), m_state(state), m_chipState(chipState), m_services(std::move(services))
{
    // The view itself must be able to hold keyboard focus, or the Space and Delete handling in
    // keyPressEvent would not be reached once the close dialog gives focus back.
    setFocusPolicy(Qt::StrongFocus);
    OrvelWindowBackground::apply(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // One parent for everything that is not an overlay: refresh can switch off all of it with a
    // single setEnabled while the overlays, its siblings, still take input.
    m_content = new QWidget;
    root->addWidget(m_content);
    auto* main = new QVBoxLayout(m_content);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // Upper area: player row, divider, transport, timeline, trim label, 16 of space.
    auto* playerRow = new QHBoxLayout;
    playerRow->setContentsMargins(4, 0, 0, 0);
    playerRow->setSpacing(12);
    m_preview = new EditorPreviewSurface;
    m_preview->setCanvasSize(QSizeF(state->canvasRect().width, state->canvasRect().height));
    // The preview needs a parent of its own with a layout: refresh reaches this padding through
    // the preview's parentWidget and would change the wrong margins if the preview were moved
    // elsewhere.
    auto* previewHost = new QWidget;
    auto* previewLayout = new QVBoxLayout(previewHost);
    previewLayout->setObjectName(QStringLiteral("previewPadding"));
    previewLayout->setContentsMargins(12, 12, 0, 12);
    previewLayout->addWidget(m_preview);
    playerRow->addWidget(previewHost, 1);

    // The rule and the plate share one column, so hiding it for a GIF selection takes both away.
    m_sidebarColumn = new QWidget;
    auto* sidebarRow = new QHBoxLayout(m_sidebarColumn);
    sidebarRow->setContentsMargins(0, 0, 0, 0);
    sidebarRow->setSpacing(12);
    sidebarRow->addWidget(new VerticalRule);
    // The rounded window-coloured plate the sidebar sits on.
    auto* plate = new RoundedSurface([] { return OrvelColors::windowBackground(); }, 12);
    // The right margin of 16 below leaves 276 of this width for the sidebar.
    plate->setFixedWidth(292);
    auto* plateLayout = new QVBoxLayout(plate);
    plateLayout->setContentsMargins(0, 0, 16, 0);
    m_sidebar = new EditorSidebar(state);
    plateLayout->addWidget(m_sidebar, 0, Qt::AlignLeft);
    sidebarRow->addWidget(plate);
    playerRow->addWidget(m_sidebarColumn);
    main->addLayout(playerRow, 1);

    main->addWidget(new OrvelDivider);
    m_transport = new EditorTransportBar(state);
    // The starting behaviour acts on the state alone; setTransport replaces it, and the Space key
    // follows whichever is set.
    m_transport->setTransport({[this] { m_state->setIsPlaying(!m_state->isPlaying()); },
                               [this](double speed) { m_state->setPlaybackSpeed(speed); }});
    main->addWidget(m_transport);

    m_timelineSlot = slot(QStringLiteral("timelineSlot"));
    // Holds the timeline's room open while the slot is empty, so the preview above does not take
    // it.
    m_timelineSlot->setMinimumHeight(140);
    auto* timelinePadding = new QHBoxLayout;
    timelinePadding->setContentsMargins(16, 0, 16, 0);
    timelinePadding->addWidget(m_timelineSlot);
    main->addLayout(timelinePadding);

    m_trimLabel = new OrvelLabel(QString(), OrvelTypography::weighted(OrvelTypography::editor().caption, QFont::Medium),
                                 [] { return OrvelColors::textSecondary(); });
    m_trimLabel->setAlignment(Qt::AlignCenter);
    // Digits of equal width keep the centred text from shifting as its numbers change.
    m_trimLabel->setTabularDigits(true);
    m_trimLabel->setContentsMargins(30, 4, 30, 0);
    main->addWidget(m_trimLabel);
    main->addSpacing(16);

    main->addWidget(new OrvelDivider);
    m_bottomBarSlot = slot(QStringLiteral("bottomBarSlot"));
    m_bottomBarSlot->setMinimumHeight(56);
    main->addWidget(m_bottomBarSlot);

    // Overlays, children of the view over its content.
    m_gifChrome = new GifExportChrome(this);
    // Clearing goes through the view's setters, because the view holds the values and hands all
    // three to the capsule again at each change.
    m_gifChrome->clearError = [this] { setGifExportError(std::nullopt); };
    m_gifChrome->clearSuccess = [this] { setGifExportSuccess(std::nullopt); };

    m_toastChrome = new EditorToastChrome(this);
    m_toastChrome->onUndo = [this] { m_state->undoFromToast(); };
    m_toastChrome->onDismiss = [this] { m_state->dismissToast(); };

    // A one-point label in the corner that assistive technology reads; nothing to see.
    m_announcer = new QWidget(this);
    m_announcer->setObjectName(QStringLiteral("announcer"));
    m_announcer->setGeometry(0, 0, 1, 1);
    m_announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_state, &RecordingEditorState::announcement, this, &RecordingEditorView::announce);
    // The label keeps the last announcement for whoever reads it later: once its selection ends it
    // says nothing, not a selection that is gone.
    connect(m_state, &RecordingEditorState::announcementWithdrawn, this, [this](const QString& text) {
        // A newer announcement has replaced the withdrawn one and must stay.
        if (m_announcer->accessibleName() != text)
            return;
        m_announcer->setAccessibleName(QString());
        QAccessibleEvent named(m_announcer, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    });
    // A restore that did not happen says why at once, where the user asked for it.
    connect(m_state, &RecordingEditorState::restoreDidFail, this, [this](const QString& reason) {
        ConfirmationCard::ask(window(), QStringLiteral("Couldn't restore the original recording"),
                              reason + QStringLiteral(" Your edited recording is unchanged."),
                              {{QStringLiteral("OK"), ConfirmationCard::Role::confirm, [] {}}});
    });

    // Made once, since its text is fixed; the damage banner's text varies, so refresh builds that
    // one when needed.
    m_zoomBanner = new BannerCapsule(QStringLiteral("Zooms couldn't be loaded"));
    m_zoomBanner->setParent(this);
    m_zoomBanner->hide();

    m_applyOverlay = new ApplyEditsOverlay(this);
    m_applyOverlay->hide();
    m_applyOverlay->onCloseWindow = [this] { m_state->done(); };
    m_applyOverlay->onOpenSettings = [this] {
        if (m_services.openAccountSettings)
            m_services.openAccountSettings();
    };
    // Without this service the overlay keeps the openURL it already has.
    if (m_services.openURL)
        m_applyOverlay->openURL = m_services.openURL;

    m_closeDialog = new EditorCloseDialog(this);
    m_closeDialog->hide();
    // Only lowers the request. The dialog itself is hidden by refresh, which is connected to the
    // change of that flag.
    auto dismiss = [this] {
        if (m_chipState)
            m_chipState->setCloseConfirmationRequested(false);
    };
    m_closeDialog->onKeepEditing = dismiss;
    m_closeDialog->onCloseAnyway = [this, dismiss] {
        dismiss();
        m_state->done();
    };
    // The request is lowered before the apply starts; left standing, it would bring the dialog
    // back as soon as the apply overlay went away.
    m_closeDialog->onApply = [this, dismiss] {
        dismiss();
        m_state->applyEdits();
    };

    connect(m_state, &RecordingEditorState::changed, this, &RecordingEditorView::refresh);
    connect(m_state, &RecordingEditorState::chipHasEditsChanged, this, [this](bool hasEdits) {
        if (m_chipState)
            m_chipState->setHasEdits(hasEdits);
    });
    connect(m_state, &RecordingEditorState::applyingPhaseChanged, this, &RecordingEditorView::onApplyingPhaseChanged);
    if (m_chipState)
        connect(m_chipState, &EditorChipState::closeConfirmationRequestedChanged, this, &RecordingEditorView::refresh);
    // Noted before the observer is attached, so an editor opened while signed in does not take the
    // first account signal for a new sign-in and start an upload.
    m_wasAuthenticated = m_services.isAuthenticated && m_services.isAuthenticated();
    if (m_services.observeAuthentication)
        m_services.observeAuthentication(this, [this] { onAuthenticationChanged(); });
    // The banners follow the preview, which the sidebar's coming and going resizes.
    m_preview->installEventFilter(this);
    // Shows what the state already held before the signals were connected, such as damage found
    // earlier.
    refresh();
}

// The flag is turned off before the members are destroyed, so a share-link reply that comes during
// the teardown returns without touching them.
RecordingEditorView::~RecordingEditorView()
{
    *m_alive = false;
}

void RecordingEditorView::noteEditorReady()
{
    // A player mounted again after a restore is not a new opening.
    if (m_editorReadyReported)
        return;
    // Set for the life of the view, which limits the report to one per view.
    m_editorReadyReported = true;
    if (m_services.trackEditorReady)
        m_services.trackEditorReady(m_state->videoURL());
}

void RecordingEditorView::setTransport(EditorTransportBar::Transport transport)
{
    m_transport->setTransport(std::move(transport));
}

void RecordingEditorView::announce(const QString& text)
{
    // The name is set before the alert is sent, so a screen reader that answers the alert finds
    // the new text in place.
    m_announcer->setAccessibleName(text);
    QAccessibleEvent named(m_announcer, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent alert(m_announcer, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

std::optional<QString> RecordingEditorView::damageBannerText() const
{
    // isHidden asks whether the banner itself was hidden, so the answer does not depend on the
    // window being on screen, as isVisible would.
    if (!m_damageBanner || m_damageBanner->isHidden())
        return std::nullopt;
    return m_damageBanner->accessibleName();
}

bool RecordingEditorView::zoomBannerShown() const
{
    return !m_zoomBanner->isHidden();
}

ApplyEditsOverlay::Phase RecordingEditorView::overlayPhase() const
{
    // Without a default label the compiler can warn when a phase is added and not handled. The
    // return after the switch covers a value outside the enumeration.
    switch (m_state->applyingPhase()) {
    case RecordingEditorState::ApplyingPhase::working: return ApplyEditsOverlay::Phase::working;
    case RecordingEditorState::ApplyingPhase::done: return ApplyEditsOverlay::Phase::done;
    case RecordingEditorState::ApplyingPhase::failed: return ApplyEditsOverlay::Phase::failed;
    }
    return ApplyEditsOverlay::Phase::working;
}

// Works from the current state and not from what changed, so it can follow any signal and run
// repeatedly. Steps that would be noticed if repeated, such as moving focus, starting the banner's
// timer or fetching the link, are guarded by a comparison with what is already shown.
void RecordingEditorView::refresh()
{
    const RecordingEditorState& s = *m_state;
    const bool applying = s.isApplyingEdits();
    const bool closeRequested = m_chipState && m_chipState->closeConfirmationRequested();

    // Nothing below an overlay takes input.
    m_content->setEnabled(!applying && !closeRequested);
    m_sidebarColumn->setVisible(!s.gifSelection().has_value());
    // With the sidebar present the row's spacing of 12 separates it from the preview, so the right
    // padding is 0. Without it the padding supplies the 12 itself.
    if (auto* padding = m_preview->parentWidget()->layout())
        padding->setContentsMargins(12, 12, s.gifSelection() ? 12 : 0, 12);
    m_trimLabel->setText(s.trimmedLabel());

    // The dedicated signal reports later changes; this comparison also covers a value that was set
    // before the view was connected.
    if (m_chipState && m_chipState->hasEdits() != s.chipHasEdits())
        m_chipState->setHasEdits(s.chipHasEdits());

    // Apply overlay.
    m_applyOverlay->setShown(applying);
    // The overlay gets its phase and links only while it is up, which is why setShareLink calls
    // refresh during an apply and not otherwise.
    if (applying) {
        m_applyOverlay->setPhase(overlayPhase());
        m_applyOverlay->setCanInviteTeammates(m_services.canInviteTeammates && m_services.canInviteTeammates());
        const auto hashedId = s.hostedHashedId();
        const auto account = m_services.accountURL ? m_services.accountURL() : std::nullopt;
        m_applyOverlay->setShareLink(hashedId, account, m_shareLink, m_shareLinkUnavailable);
        const auto swapJob = m_services.swapJobId ? m_services.swapJobId(s.videoURL()) : std::nullopt;
        m_applyOverlay->setManageURL(ApplyEditsOverlay::manageMediaURL(hashedId, account, swapJob));
        m_applyOverlay->raise();
    }

    // Close dialog: not while the apply overlay is up.
    const bool showDialog = closeRequested && !applying;
    if (showDialog)
        m_closeDialog->setLinked(s.willUploadOnApply());
    // Acts only when the dialog appears or goes away. Run at each refresh, the else branch would
    // keep taking focus from text fields; run once, it returns the keyboard to the view's
    // shortcuts.
    if (showDialog != m_closeDialog->isVisible()) {
        m_closeDialog->setVisible(showDialog);
        if (showDialog)
            m_closeDialog->raise();
        else
            setFocus(Qt::OtherFocusReason);
    }

    // The zoom-error banner goes away by itself after 3 s. It comes in from the top edge and goes
    // back out to it, fading, with the default animation.
    const bool banner = s.zoomLoadError() && !m_zoomBannerDismissed;
    // Remembered so that the entrance can wait for placeOverlays, which gives the banner the
    // position and height the animation starts from.
    bool bannerArrives = false;
    if (banner && m_zoomBanner->isHidden()) {
        m_zoomBanner->show();
        m_zoomBanner->raise();
        bannerArrives = true;
        // The load error may stay set, so the timer also records the dismissal. That flag is not
        // lowered again here, and later refreshes leave the banner hidden.
        QTimer::singleShot(3000, this, [this] {
            m_zoomBannerDismissed = true;
            hideZoomBanner();
            placeOverlays();
        });
    } else if (!banner) {
        hideZoomBanner();
    }

    // A damaged recording says so for as long as it is open.
    if (s.damage() && (!m_damageBanner || m_damageBanner->accessibleName() != *s.damage())) {
        // A capsule's text is fixed when it is built, so a different damage text needs a new one.
        // The accessible name doubles as the record of the text now shown, which the condition
        // above compares. Deleting a null pointer the first time does nothing.
        delete m_damageBanner;
        m_damageBanner = new BannerCapsule(*s.damage());
        m_damageBanner->setParent(this);
        m_damageBanner->setAccessibleName(*s.damage());
        m_damageBanner->show();
    } else if (!s.damage() && m_damageBanner) {
        delete m_damageBanner;
        // Cleared at once, because placeOverlays looks at this pointer later in the same refresh.
        m_damageBanner = nullptr;
    }

    m_toastChrome->setItem(s.undoToast());

    // The share link follows the hosted media: a new hashed id fetches again.
    const auto hashedId = s.hostedHashedId();
    if (hashedId != m_shareLinkKey) {
        // Stored before the fetch, which can call setShareLink straight away and, during an apply,
        // enter refresh again. That inner call must find the key unchanged or it would start
        // another fetch.
        m_shareLinkKey = hashedId;
        // Numbers the fetch so that a late answer can be recognised: if id A starts fetch 1 and id
        // B then starts fetch 2, the answer to 1 is dropped.
        fetchShareLink(++m_keyedShareLinkFetch);
    }
    placeOverlays();
    if (bannerArrives)
        OrvelTransition::appear(m_zoomBanner, TransitionEnd{1, EditorMotions::fromTopEdge(m_zoomBanner->y(), m_zoomBanner->height())},
                                EditorMotions::capsule());
}

void RecordingEditorView::hideZoomBanner()
{
    if (m_zoomBanner->isHidden())
        return;
    OrvelTransition::leaveAsPicture(m_zoomBanner,
                                    TransitionEnd{1, EditorMotions::fromTopEdge(m_zoomBanner->y(), m_zoomBanner->height())},
                                    EditorMotions::capsule());
    // Hidden only after the transition has read its position and height. placeOverlays skips
    // hidden banners, so a damage banner below can then move up to the top row.
    m_zoomBanner->hide();
}

// The order of the raise calls is the stacking order: the toast and GIF capsules, the banners, the
// apply overlay, the GIF capsule again if it is in use, and the close dialog on top. A widget
// added here has to be raised at its place in that order.
void RecordingEditorView::placeOverlays()
{
    m_applyOverlay->setGeometry(rect());
    m_closeDialog->setGeometry(rect());
    for (QWidget* capsule : {static_cast<QWidget*>(m_gifChrome), static_cast<QWidget*>(m_toastChrome)}) {
        capsule->adjustSize();
        const QSize size = capsule->sizeHint().expandedTo(capsule->minimumSizeHint());
        // Centred on the whole view, sidebar included, unlike the banners: a capsule 300 wide in a
        // view of 1000 starts at 350.
        capsule->setGeometry((width() - size.width()) / 2, overlayTop, size.width(), size.height());
        capsule->raise();
    }
    // The banners stay over the preview, a long text wrapping there: none covers the sidebar.
    QRect preview(m_preview->mapTo(this, QPoint()), m_preview->size());
    if (preview.width() <= 0)
        preview = rect();  // not laid out yet
    // A preview 600 wide leaves 576 for a banner. The lower limit of 1 keeps the width positive
    // when the preview is narrower than both insets.
    const int bannerWidth = std::max(1, preview.width() - 2 * bannerInset);
    int top = overlayTop;
    // The zoom banner takes the first row and the damage banner the next. A zoom banner 32 tall
    // puts the second one 40 lower, while a missing or hidden one takes up no room.
    for (BannerCapsule* banner : {static_cast<BannerCapsule*>(m_zoomBanner), static_cast<BannerCapsule*>(m_damageBanner)}) {
        if (!banner || banner->isHidden())
            continue;
        const QSize size = banner->sizeWithin(bannerWidth);
        banner->setGeometry(preview.left() + (preview.width() - size.width()) / 2, top, size.width(), size.height());
        banner->raise();
        top += size.height() + 8;
    }
    if (m_applyOverlay->isVisible()) {
        m_applyOverlay->raise();
        // A GIF export that waited for the apply runs while the overlay still says "Edits
        // applied": its progress and Cancel sit above the overlay's veil, readable and in reach.
        if (!m_gifChrome->isHidden())
            m_gifChrome->raise();
    }
    if (m_closeDialog->isVisible())
        m_closeDialog->raise();
}

void RecordingEditorView::resizeEvent(QResizeEvent*)
{
    // The overlays are in no layout, so they don't follow the window's size unless they are placed
    // again.
    placeOverlays();
}

bool RecordingEditorView::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the event is passed on, so the preview still handles its own resize and move.
    if (watched == m_preview && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void RecordingEditorView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // The DEL character is accepted as well, for a key event that carries it as text under another
    // key code.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace || event->text() == QString(QChar(0x7F))) {
        // The state is told whether a line edit has focus and decides whether the key is its own.
        // If it declines, the event goes on to the base class.
        const bool textEditing = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
        if (m_content->isEnabled() && m_state->handleDeleteKey(textEditing))
            return;
    }
    // Reads the transport held by the bar, so Space does the same as the play button even after
    // setTransport. With no toggle set, the key goes on to the base class.
    if (key == Qt::Key_Space && event->modifiers() == Qt::NoModifier && m_content->isEnabled()) {
        if (const auto& toggle = m_transport->transport().togglePlayback) {
            toggle();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---- Share link ----

void RecordingEditorView::setShareLink(std::optional<MediaShareLink> link)
{
    // An equal link sends no signal and causes no refresh, which keeps repeated fetches of the
    // same link quiet.
    if (link == m_shareLink)
        return;
    m_shareLink = std::move(link);
    Q_EMIT shareLinkChanged();
    if (m_state->isApplyingEdits())
        refresh();
}

void RecordingEditorView::fetchShareLink()
{
    // Used once an apply has ended: the hosted id may be the same as before, so the key comparison
    // in refresh would not ask again.
    fetchShareLink(std::nullopt);
}

void RecordingEditorView::fetchShareLink(std::optional<quint64> keyed)
{
    const auto hashedId = m_state->hostedHashedId();
    const bool signedIn = m_services.isAuthenticated && m_services.isAuthenticated();
    // Signed out or not hosted, there is no link to show, so an earlier one is removed and not
    // left on display.
    if (!hashedId || !signedIn || !m_services.fetchShareLink) {
        setShareLink(std::nullopt);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The path and the id are copied for the reply, so telemetry names the media that was asked
    // about even if the state has moved on.
    const QString url = m_state->videoURL();
    m_services.fetchShareLink(*hashedId, [this, alive, hashedId, url, keyed](bool ok, std::optional<MediaShareLink> link) {
        if (alive.expired() || !*alive.lock())
            return;
        // Applies to fetches started by a changed id. A fetch made after an apply carries no
        // number and skips this check.
        if (keyed && *keyed != m_keyedShareLinkFetch)
            return;
        // A successful answer may still hold no link. It then removes the old one, whereas a
        // failed request leaves it; both count as unavailable.
        if (ok) {
            setShareLink(link);
            m_shareLinkUnavailable = !link.has_value();
        } else {
            // A failure keeps the link that was there.
            m_shareLinkUnavailable = true;
        }
        // Sent here as well because setShareLink stays silent for an unchanged link, although the
        // unavailable flag may have changed.
        Q_EMIT shareLinkChanged();
        if (m_services.trackGate)
            m_services.trackGate(url, false, hashedId);
    });
}

// Shows the new visibility at once and asks the service afterwards. The reply either confirms it
// or puts the previous link back.
void RecordingEditorView::changeShareLinkVisibility(ShareLinkVisibility visibility)
{
    const auto hashedId = m_state->hostedHashedId();
    if (!hashedId || !m_shareLink)
        return;
    // A link whose visibility is unknown does not count as equal, so the request is still made for
    // it.
    if (m_shareLink->visibility && *m_shareLink->visibility == visibility)
        return;
    const MediaShareLink previous = *m_shareLink;
    MediaShareLink optimistic = previous;
    optimistic.visibility = visibility;
    setShareLink(optimistic);
    if (!m_services.setShareLinkVisibility)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_services.setShareLinkVisibility(*hashedId, visibility,
                                      [this, alive, optimistic, previous](bool ok, std::optional<MediaShareLink> link) {
                                          if (alive.expired() || !*alive.lock())
                                              return;
                                          // Only an answer to the newest change writes.
                                          if (m_shareLink != optimistic)
                                              return;
                                          // The link the service returns replaces the assumed one,
                                          // so what it reports is what is shown. A failure, or a
                                          // success without a link, goes back to the previous one.
                                          setShareLink(ok && link ? link : std::optional<MediaShareLink>(previous));
                                      });
}

void RecordingEditorView::onApplyingPhaseChanged(RecordingEditorState::ApplyingPhase phase)
{
    // Comes first so that the overlay shows the new phase before anything is reported or fetched.
    refresh();
    if (phase == RecordingEditorState::ApplyingPhase::working)
        return;
    if (phase == RecordingEditorState::ApplyingPhase::done && m_services.trackGate)
        m_services.trackGate(m_state->videoURL(), true, m_state->hostedHashedId());
    QPointer<RecordingEditorView> guard(this);
    // The zero delay runs the fetch on a later turn of the event loop, after the handlers of this
    // phase change have returned. The hosted id is read then, not now.
    QTimer::singleShot(0, this, [guard] {
        if (guard)
            guard->fetchShareLink();
    });
}

void RecordingEditorView::onAuthenticationChanged()
{
    const bool now = m_services.isAuthenticated && m_services.isAuthenticated();
    const bool was = m_wasAuthenticated;
    // Updated before refresh and before the upload, so a further account signal finds the sign-in
    // already noted and does not upload a second time.
    m_wasAuthenticated = now;
    refresh();
    // Only the step from signed out to signed in goes on; signals about the account's address or
    // usage end here.
    if (was || !now || !m_services.uploadRecording)
        return;
    // Signed in while editing: the sign-in was made to share this recording, so it goes up now,
    // whatever automatic upload says for new recordings.
    m_services.uploadRecording(m_state->videoURL());
}

// ---- GIF capsule ----

void RecordingEditorView::setGifExportProgress(std::optional<double> progress)
{
    // Progress, error and success are stored separately and passed on together; setting one does
    // not clear the others.
    m_gifProgress = progress;
    refreshGifChrome();
}

void RecordingEditorView::setGifExportError(std::optional<QString> error)
{
    m_gifError = std::move(error);
    refreshGifChrome();
}

void RecordingEditorView::setGifExportSuccess(std::optional<QString> success)
{
    m_gifSuccess = std::move(success);
    refreshGifChrome();
}

void RecordingEditorView::refreshGifChrome()
{
    m_gifChrome->setState(m_gifProgress, m_gifError, m_gifSuccess);
    // New content can change the capsule's size, so it is measured and centred again after each
    // change.
    placeOverlays();
}

} // namespace orvel
