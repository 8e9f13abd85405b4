// The editor window: its size per screen, the close decision and its dialog, the apply overlay's
// texts and links, the title and rename, the sidebar rows, the share link, the GIF capsule and
// the suggested-edit chips' flow layout.

#include "EditorWindowFixture.h"
#include "FakeMotionClock.h"
#include "MediaFixtures.h"
#include "MenuLook.h"
#include "Xdotool.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "design/OrvelAppearance.h"
#include "design/ConfirmationCard.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelMotion.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "editor/ApplyEditsOverlay.h"
#include "editor/ChipFlowLayout.h"
#include "editor/EditorChipState.h"
#include "editor/EditorCloseDialog.h"
#include "editor/EditorGifExport.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/EditorSidebar.h"
#include "editor/EditorSidebarRows.h"
#include "editor/EditorTitlebarTitleButton.h"
#include "editor/EditorToastChrome.h"
#include "editor/EditorTransportBar.h"
#include "editor/GifExportChrome.h"
#include "editor/RecordingEditorBottomBar.h"
#include "editor/SuggestedEditsCard.h"
#include "cursor/RecordingEventLog.h"
#include "edit/LayoutPanelView.h"
#include "edit/LayoutTimeline.h"
#include "service/ServiceHosts.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvel;
using orvel::test::EditorWindowFixture;

namespace {

void sendKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

} // namespace

TEST(EditorPanelSize, FollowsTheScreensAvailableArea)
{
    struct Case {
        std::optional<QRect> available;
        QSize expected;
    };
    const Case cases[] = {
        {QRect(0, 0, 1440, 900), {1100, 780}},
        {QRect(0, 0, 1000, 700), {1000, 668}},
        {QRect(0, 0, 800, 600), {960, 580}},  // larger than the screen: the minimum wins
        {std::nullopt, {1100, 780}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingEditorPanel::panelSize(c.available), c.expected);
}

TEST(EditorPanel, StartingClipsComeFromTheTrimWhenNoneAreGiven)
{
    RecordingEditorPanel::Opening o;
    o.videoDuration = 12;
    o.trimStart = 1.5;
    o.initialClips = std::vector<EditIntent::Clip>{};
    auto clips = RecordingEditorPanel::startingClips(o);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_DOUBLE_EQ(clips[0].sourceStart, 1.5);
    EXPECT_DOUBLE_EQ(clips[0].sourceEnd, 12);  // no trim end: the duration
    EXPECT_FALSE(clips[0].muted);
    EXPECT_DOUBLE_EQ(clips[0].volume, 1.0);
    o.trimEnd = 9;
    EXPECT_DOUBLE_EQ(RecordingEditorPanel::startingClips(o)[0].sourceEnd, 9);
}

TEST(EditorPanel, CloseWithoutEditsClosesOnceAndOnlyThroughTheEditor)
{
    EditorWindowFixture f;
    auto* panel = f.open();
    panel->show();
    // The window manager's close, or the application's quit closing every window: accepted, so
    // a quit is not held up by an editor with nothing to lose.
    EXPECT_TRUE(panel->close());
    EXPECT_EQ(f.doneCount, 1);
    EXPECT_FALSE(panel->isVisible());
    panel->requestClose();
    EXPECT_EQ(f.doneCount, 1);
}

TEST(EditorPanel, EscapeWithEditsAsksAndEscapeAgainKeepsTheEdits)
{
    EditorWindowFixture f;
    auto* panel = f.open();
    panel->show();
    panel->state()->split(10);
    ASSERT_TRUE(panel->chipState()->hasEdits());
    // A close (or a quit) with edits waits for the question's answer.
    EXPECT_FALSE(panel->close());
    EXPECT_TRUE(panel->chipState()->closeConfirmationRequested());
    panel->requestClose();
    ASSERT_FALSE(panel->chipState()->closeConfirmationRequested());
    sendKey(panel, Qt::Key_Escape);
    EXPECT_TRUE(panel->chipState()->closeConfirmationRequested());
    EXPECT_TRUE(panel->view()->closeDialog()->isVisible());
    EXPECT_FALSE(panel->view()->content()->isEnabled());  // nothing under the dialog takes input
    EXPECT_EQ(f.doneCount, 0);
    {
        // The card is centred over the whole editor.
        RecordingEditorView* view = panel->view();
        QCoreApplication::processEvents();
        const QRect card = view->closeDialog()->cardGeometry().translated(view->closeDialog()->mapTo(view, QPoint()));
        EXPECT_LE(std::abs(card.center().x() - view->rect().center().x()), 1);
        EXPECT_LE(std::abs(card.center().y() - view->rect().center().y()), 1);
    }

    // The dialog has the focus: its Escape is Keep editing.
    sendKey(panel->view()->closeDialog(), Qt::Key_Escape);
    EXPECT_FALSE(panel->chipState()->closeConfirmationRequested());
    EXPECT_FALSE(panel->view()->closeDialog()->isVisible());
    EXPECT_EQ(panel->state()->clips().size(), 2u);
    EXPECT_TRUE(panel->isVisible());

    // A second request while it asks withdraws the question.
    panel->requestClose();
    panel->requestClose();
    EXPECT_FALSE(panel->chipState()->closeConfirmationRequested());
    EXPECT_EQ(f.doneCount, 0);
}

TEST(EditorPanel, CloseAnywayClosesAndReturnApplies)
{
    {
        EditorWindowFixture f;
        auto* panel = f.open();
        panel->show();
        panel->state()->split(10);
        panel->requestClose();
        panel->view()->closeDialog()->onCloseAnyway();
        EXPECT_EQ(f.doneCount, 1);
        EXPECT_FALSE(panel->isVisible());
    }
    {
        EditorWindowFixture f;
        auto* panel = f.open();
        panel->show();
        panel->state()->split(10);
        panel->requestClose();
        sendKey(panel->view()->closeDialog(), Qt::Key_Return);
        EXPECT_FALSE(panel->chipState()->closeConfirmationRequested());
        // Signed out: a local bake, and the editor closes once the host took it.
        QApplication::processEvents();
        EXPECT_EQ(f.doneCount, 1);
    }
}

// The status chip asks the host for this recording's finishing streamed upload when the panel
// opens and again at each change the host reports (the chip's texts are BottomBarTest's).
TEST(EditorPanel, StatusChipAsksForTheFinishingStreamedUploadAtEachChange)
{
    EditorWindowFixture f;
    f.streaming = EditorStatusTexts::Streaming{10'000'000, 12'000'000};
    f.open();
    ASSERT_TRUE(f.streamingChanged);
    ASSERT_FALSE(f.streamingAsked.isEmpty());
    EXPECT_EQ(f.streamingAsked.last(), f.video);

    const qsizetype asked = f.streamingAsked.size();
    f.streaming.reset();  // finished
    f.streamingChanged();
    ASSERT_GT(f.streamingAsked.size(), asked);
    EXPECT_EQ(f.streamingAsked.last(), f.video);
}

// A camera recording's sidebar with its Layout section: the sections then scroll, and every control
// in them (the camera-shape menu, the switches) stays inside the visible column instead of running
// under its right edge.
TEST(EditorSidebar, LayoutSectionFitsTheColumnBesideItsScrollBar)
{
    EditorWindowFixture f;
    auto* panel = f.open(42.5);
    panel->state()->setPreviewHasCameraLayer(true);
    panel->state()->setUsingMultiTrackPreview(true);
    panel->state()->setLayoutSegments({EditorLayoutSegment{"aaaa0001", 0, EditorLayoutType::pipBottomRight, 0, std::nullopt, std::nullopt}});
    panel->show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();

    EditorSidebar* sidebar = panel->view()->sidebar();
    const QList<QLabel*> labels = sidebar->findChildren<QLabel*>();
    ASSERT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* l) {
        return l->isVisible() && l->text() == QStringLiteral("Layout");
    })) << "no Layout section on the screen";
    QComboBox* shape = sidebar->layoutPanel()->cameraShapeMenu();
    ASSERT_NE(shape, nullptr);
    ASSERT_TRUE(shape->isVisible());
    QScrollArea* scroll = nullptr;
    for (QWidget* w = shape->parentWidget(); w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    const int visibleWidth = scroll->viewport()->width();
    for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->width() == 0)
            continue;
        const int right = w->mapTo(scroll->viewport(), QPoint(w->width(), 0)).x();
        EXPECT_LE(right, visibleWidth) << w->metaObject()->className() << " " << w->accessibleName().toStdString()
                                       << " runs past the sidebar's visible width";
    }
}

// An unstyled corner camera is drawn as the recorder's 4:3 bubble where the event log places one,
// else in its type's own shape (a picture in picture's square): the camera-shape menu names the
// shape the layout's camera is drawn with, in either kind of recording.
TEST(EditorSidebar, CameraShapeMenuNamesTheShapeAnUnstyledCameraIsDrawnWith)
{
    const char* withBubble = R"({"version":3,"output_resolution":{"w":1920,"h":1080},
        "camera_overlay_pip":{"scale":0.25,"offset_x":0.05,"offset_y":0.05}})";
    const char* screenOnly = R"({"version":3,"output_resolution":{"w":1920,"h":1080}})";
    const struct {
        const char* events;
        EditorLayoutType type;
        const char* shown;
        double drawnAspect;
    } cases[] = {
        {withBubble, EditorLayoutType::pipBottomRight, "Rectangle", 4.0 / 3},
        {withBubble, EditorLayoutType::framedBottomLeft, "Rectangle", 4.0 / 3},
        {screenOnly, EditorLayoutType::pipTopLeft, "Square", 1},
        {screenOnly, EditorLayoutType::framedBottomRight, "Rectangle", 4.0 / 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.events == withBubble ? "with its bubble, " : "screen only, ") + layouttype::rawValue(c.type));
        EditorWindowFixture f;
        const QString events = f.dir.filePath(QStringLiteral("events.json"));
        QFile file(events);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.events);
        file.close();
        f.events = events;
        auto* panel = f.open(20);
        panel->state()->loadOnAppear();
        if (c.events == withBubble)
            panel->state()->setPreviewHasCameraLayer(true);
        panel->state()->setUsingMultiTrackPreview(true);
        const EditorLayoutSegment unstyled{"aaaa0001", 0, c.type, 0, std::nullopt, std::nullopt};
        panel->state()->setLayoutSegments({unstyled});
        QApplication::processEvents();

        QComboBox* shape = panel->view()->sidebar()->layoutPanel()->cameraShapeMenu();
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->currentText(), QString::fromLatin1(c.shown));
        // The camera's box as the composition lays this segment out over that recording.
        LayoutTimeline::Context context;
        context.outputSize = {1920, 1080};
        context.pipRegion = RecordingEventLog::readCameraOverlayFacts(nlohmann::json::parse(c.events));
        const LayoutResolvedLayout drawn = LayoutTimeline::resolveSlots(unstyled, context);
        ASSERT_TRUE(drawn.camera);
        EXPECT_NEAR(drawn.camera->frame.width / drawn.camera->frame.height, c.drawnAspect, 0.02);
    }
}

TEST(EditorCloseDialog, WordingFollowsWhetherTheApplyUpdatesTheLink)
{
    const auto local = EditorCloseDialog::texts(false);
    const auto linked = EditorCloseDialog::texts(true);
    EXPECT_EQ(local.title, QStringLiteral("Close without applying your edits?"));
    EXPECT_EQ(linked.title, local.title);
    EXPECT_EQ(local.body, QStringLiteral("Your recording still plays without your edits. Apply them to update the file on this computer."));
    EXPECT_EQ(linked.body, QStringLiteral("Your share link still plays the original recording. Apply your edits to update what viewers see."));
    EXPECT_EQ(local.applyButton, QStringLiteral("Apply edits"));
    EXPECT_EQ(linked.applyButton, QStringLiteral("Apply & update link"));
    EXPECT_EQ(local.closeButton, QStringLiteral("Close anyway"));
    EXPECT_EQ(local.cancelButton, QStringLiteral("Keep editing"));

    // Signed in with automatic upload off and nothing hosted: the local wording; on: linked.
    EditorWindowFixture f;
    f.signedIn = true;
    auto* panel = f.open();
    panel->show();
    panel->state()->split(10);
    panel->requestClose();
    EXPECT_FALSE(panel->view()->closeDialog()->isLinked());
    panel->requestClose();
    f.autoUpload = true;
    panel->requestClose();
    EXPECT_TRUE(panel->view()->closeDialog()->isLinked());
}

TEST(ApplyEditsOverlay, TextsByPhase)
{
    using P = ApplyEditsOverlay::Phase;
    EXPECT_EQ(ApplyEditsOverlay::texts(P::working, false).title, QStringLiteral("Applying your edits"));
    EXPECT_EQ(ApplyEditsOverlay::texts(P::working, false).message,
              QStringLiteral("We're saving your recording. This may take a minute, and we will notify you when ready."));
    EXPECT_EQ(ApplyEditsOverlay::texts(P::working, true).message,
              QStringLiteral("We're saving your recording. This may take a minute, and we will notify you when ready. "
                             "Why not invite your team while you wait?"));
    EXPECT_EQ(ApplyEditsOverlay::texts(P::done, true).title, QStringLiteral("Edits applied"));
    EXPECT_EQ(ApplyEditsOverlay::texts(P::done, true).message, QStringLiteral("Your link now shows the edited version."));
    EXPECT_EQ(ApplyEditsOverlay::texts(P::failed, true).title, QStringLiteral("Couldn't apply your edits"));
    EXPECT_EQ(ApplyEditsOverlay::texts(P::failed, true).message,
              QStringLiteral("Your recording and link are unchanged. You can re-edit it from the recordings list."));
}

// Every phase shows "Copy Link", waiting (dimmed) until the share link has loaded, also while the
// recording is not hosted yet; the manage page only for hosted media, with its arrow.
TEST(ApplyEditsOverlay, CopyLinkWaitsForTheShareLinkInEveryPhase)
{
    using P = ApplyEditsOverlay::Phase;
    const MediaShareLink loaded{QStringLiteral("l1"), QStringLiteral("m1"), QStringLiteral("https://share.example/abc"),
                                ShareLinkVisibility::unlocked};
    const struct {
        const char* name;
        P phase;
        std::optional<QString> hashedId;
        std::optional<MediaShareLink> link;
        bool copies;
        QStringList buttons;
    } cases[] = {
        {"working, not hosted yet", P::working, std::nullopt, std::nullopt, false, {"Copy Link", "Close window"}},
        {"failed, never uploaded", P::failed, std::nullopt, std::nullopt, false, {"Copy Link", "Close window"}},
        {"hosted, link loading", P::working, QStringLiteral("abc123"), std::nullopt, false,
         {"Copy Link", "Manage in Tavimo", "Close window"}},
        {"done, link loaded", P::done, QStringLiteral("abc123"), loaded, true,
         {"Copy Link", "Manage in Tavimo", "Close window"}},
        {"failed, link loaded", P::failed, QStringLiteral("abc123"), loaded, true,
         {"Copy Link", "Manage in Tavimo", "Close window"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(700, 500);
        auto* overlay = new ApplyEditsOverlay(&window);
        overlay->setGeometry(window.rect());
        overlay->setPhase(c.phase);
        overlay->setShareLink(c.hashedId, std::nullopt, c.link, false);
        overlay->setManageURL(ApplyEditsOverlay::manageMediaURL(c.hashedId, std::nullopt, std::nullopt));
        window.show();
        QCoreApplication::processEvents();
        QStringList shown;
        for (QAbstractButton* b : overlay->findChildren<QAbstractButton*>())
            if (b->isVisible())
                shown << (b->text().isEmpty() ? b->accessibleName() : b->text());
        QStringList expected = c.buttons;
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(overlay->copyLinkButton()->copySegment()->isEnabled(), c.copies);
        EXPECT_FALSE(overlay->copyLinkButton()->caret()->isVisible()) << "the overlay offers no visibility menu";
    }
}

// "Manage in Tavimo" looks the same under the pointer as away from it: a link in its colour with
// its arrow, nothing drawn under the words.
TEST(ApplyEditsOverlay, TheManageLinkDrawsTheSameUnderThePointer)
{
    QWidget window;
    window.resize(700, 500);
    auto* overlay = new ApplyEditsOverlay(&window);
    overlay->setGeometry(window.rect());
    overlay->setPhase(ApplyEditsOverlay::Phase::done);
    overlay->setShareLink(QStringLiteral("abc123"), std::nullopt, std::nullopt, false);
    overlay->setManageURL(ApplyEditsOverlay::manageMediaURL(QStringLiteral("abc123"), std::nullopt, std::nullopt));
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, std::chrono::seconds(10)));
    QAbstractButton* manage = nullptr;
    for (QAbstractButton* b : overlay->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == QStringLiteral("Manage in Tavimo"))
            manage = b;
    ASSERT_NE(manage, nullptr);
    const auto shot = [&] { return manage->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QPoint away = window.mapToGlobal(QPoint(5, 5));
    test::xdotool({QStringLiteral("mousemove"), QString::number(away.x()), QString::number(away.y())});
    test::processEvents(std::chrono::milliseconds(200));
    const QImage resting = shot();
    const QPoint over = manage->mapToGlobal(manage->rect().center());
    test::xdotool({QStringLiteral("mousemove"), QString::number(over.x()), QString::number(over.y())});
    ASSERT_TRUE(test::waitUntil([&] { return manage->underMouse(); }, std::chrono::seconds(5)));
    test::processEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(shot(), resting) << "the link changed its look under the pointer";
}

// The overlay fades in over 0.2 s with the ease-in-out curve, from nothing to whole, on the motion
// clock, and then draws as itself.
TEST(ApplyEditsOverlay, FadesInOverATwoTenthsSecondEaseInOut)
{
    using namespace std::chrono_literals;
    test::FakeMotionClock clock;
    QWidget window;
    window.resize(700, 500);
    auto* overlay = new ApplyEditsOverlay(&window);
    overlay->setGeometry(window.rect());
    overlay->hide();
    window.show();
    overlay->setShown(true);
    EXPECT_TRUE(overlay->isVisible());
    const ScaleFadeEffect* fade = OrvelTransition::running(overlay);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->opacity(), 0.0);
    EXPECT_EQ(fade->offset(), QPointF()) << "the overlay moves as it fades";
    const double start = clock.now;
    // Ease-in-out: slow in, half way at half time, slow out.
    const std::pair<double, double> path[] = {{0.05, 0.125}, {0.1, 0.5}, {0.15, 0.875}};
    for (const auto& [at, opacity] : path) {
        clock.now = start + at;
        EXPECT_TRUE(test::waitUntil([&] { return std::abs(fade->opacity() - opacity) < 0.02; }, 2s))
            << at << " s: " << fade->opacity();
    }
    clock.now = start + 0.201;
    EXPECT_TRUE(test::waitUntil([&] { return overlay->graphicsEffect() == nullptr; }, 2s))
        << "the faded-in overlay still draws through an effect";
}

// A first toast comes in from the top edge as it fades in; one that takes its place fades in over
// it where it stands; the last one, dismissed, leaves as its picture back to the top edge, and the
// picture is then gone. All over 0.2 s, ease-out (fast first).
TEST(EditorToastChrome, ComesInFromTheTopAndGoesBackOutToIt)
{
    using namespace std::chrono_literals;
    test::FakeMotionClock clock;
    QWidget window;
    window.resize(500, 200);
    auto* chrome = new EditorToastChrome(&window);
    window.show();
    const auto toast = [](const char* message) {
        EditorToastItem item;
        item.id = QUuid::createUuid();
        item.message = QString::fromUtf8(message);
        return item;
    };
    chrome->setItem(toast("Zoom deleted"));
    chrome->move(0, 60);
    ASSERT_NE(chrome->toastWidget(), nullptr);
    const ScaleFadeEffect* in = OrvelTransition::running(chrome);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->opacity(), 0.0);
    EXPECT_EQ(in->offset().y(), -(60 + chrome->height())) << "it does not start above the top edge";
    clock.now += 0.05;
    EXPECT_TRUE(test::waitUntil([&] { return in->opacity() > 0.35 && in->opacity() < 0.5; }, 2s))
        << "a quarter of the way in: " << in->opacity();
    clock.now += 0.151;
    ASSERT_TRUE(test::waitUntil([&] { return !OrvelTransition::running(chrome); }, 2s));

    chrome->setItem(toast("Layout deleted"));
    const ScaleFadeEffect* over = OrvelTransition::running(chrome);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->offset(), QPointF()) << "a replacing toast moves";
    ASSERT_NE(OrvelTransition::leavingPicture(chrome), nullptr) << "the replaced toast vanished at once";
    EXPECT_EQ(OrvelTransition::running(OrvelTransition::leavingPicture(chrome))->offset(), QPointF());
    clock.now += 0.201;
    ASSERT_TRUE(test::waitUntil([&] { return !OrvelTransition::running(chrome) && !OrvelTransition::leavingPicture(chrome); }, 2s));

    const QRect shown = chrome->geometry();
    chrome->setItem(std::nullopt);
    EXPECT_FALSE(chrome->isVisible());
    QPointer<QWidget> picture = OrvelTransition::leavingPicture(chrome);
    ASSERT_NE(picture, nullptr) << "the dismissed toast vanished at once";
    EXPECT_EQ(picture->geometry(), shown);
    const ScaleFadeEffect* out = OrvelTransition::running(picture);
    ASSERT_NE(out, nullptr);
    clock.now += 0.1;
    EXPECT_TRUE(test::waitUntil([&] { return out->offset().y() < -0.6 * (60 + shown.height()); }, 2s))
        << "half way out: " << out->offset().y();
    clock.now += 0.101;
    EXPECT_TRUE(test::waitUntil([&] { return picture.isNull(); }, 2s)) << "the picture stays";
}

TEST(ApplyEditsOverlay, LinksInTheMessage)
{
    using A = ApplyEditsOverlay::LinkAction;
    const std::pair<const char*, A> cases[] = {
        {"tavimo-desktop://settings/tavimo", A::openSettings},
        {"tavimo-desktop://settings/general", A::discard},
        {"tavimo-desktop://settings", A::discard},
        {"tavimo-desktop://other/tavimo", A::openBySystem},
        {"https://example.com/page", A::openBySystem},
        {"http://example.com/", A::openBySystem},
        {"page", A::openBySystem},
    };
    for (const auto& [link, expected] : cases)
        EXPECT_EQ(ApplyEditsOverlay::handleOverlayLink(QUrl(QString::fromLatin1(link))), expected) << link;
}

TEST(ApplyEditsOverlay, ManagePageIsASignInRedirectOnTheServicesOwnHost)
{
    EXPECT_FALSE(ApplyEditsOverlay::manageMediaURL(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(ApplyEditsOverlay::manageMediaURL(QStringLiteral("../../x"), std::nullopt, std::nullopt));

    const QString origin = ServiceHosts::origin(ServiceHost::app);
    const auto plain = ApplyEditsOverlay::manageMediaURL(QStringLiteral("abc123"), std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->toString().startsWith(origin + QStringLiteral("/login?redirect_to=")));
    const QString target = QUrlQuery(*plain).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    EXPECT_EQ(target, origin + QStringLiteral("/medias/abc123/manage"));

    // An account address elsewhere opens nothing, as with every page of the service.
    for (const char* account : {"https://evil.example", "http://acme.tavimo.com", "https://user@acme.tavimo.com"}) {
        EXPECT_FALSE(ApplyEditsOverlay::manageMediaURL(QStringLiteral("abc123"), QString::fromLatin1(account), std::nullopt)) << account;
        EXPECT_FALSE(ServiceHosts::mediaManageURL(QStringLiteral("abc123"), QString::fromLatin1(account))) << account;
    }

    // A pending swap job is named, encoded, inside the redirect.
    const auto swap = ApplyEditsOverlay::manageMediaURL(QStringLiteral("abc123"), std::nullopt, QStringLiteral("job 1&x=2"));
    ASSERT_TRUE(swap);
    const QString swapTarget = QUrlQuery(*swap).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    EXPECT_EQ(swapTarget, origin + QStringLiteral("/medias/abc123/manage?edit_job=job%201%26x%3D2"));
}

TEST(EditorTitle, CommittedNameTrimsAndRefusesEmptyOrUnchanged)
{
    const QString title = QStringLiteral("Demo");
    EXPECT_FALSE(EditorTitlebarTitleButton::committedName(QStringLiteral("   "), title));
    EXPECT_FALSE(EditorTitlebarTitleButton::committedName(QStringLiteral("  Demo \n"), title));
    EXPECT_EQ(EditorTitlebarTitleButton::committedName(QStringLiteral("  New name "), title), QStringLiteral("New name"));
}

// The title button is a plain button: pointing at it or pressing it puts no fill behind the title;
// a press only dims the title and chevron.
TEST(EditorTitle, TitleButtonDrawsNoFillWhenHoveredOrPressed)
{
    EditorTitleState title;
    title.setTitle(QStringLiteral("Demo"));
    QWidget host;
    host.setAutoFillBackground(true);
    auto* button = new EditorTitlebarTitleButton(&title, {}, &host);
    button->resize(200, 28);
    host.resize(200, 28);
    const auto picture = [&] { return host.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage resting = picture();
    // A pixel beside the centred title, inside where a rounded fill would lie.
    const QPoint beside(6, 14);
    button->setAttribute(Qt::WA_UnderMouse, true);
    const QImage hovered = picture();
    EXPECT_EQ(hovered, resting);
    button->setDown(true);
    const QImage pressed = picture();
    EXPECT_EQ(pressed.pixel(beside), resting.pixel(beside));
    EXPECT_NE(pressed, resting) << "a press dims the title";
}

TEST(EditorTitle, StoredNameOpensAsStoredAndRenameWritesNameFile)
{
    EditorWindowFixture f;
    {
        QFile name(RecordingEditorPanel::nameFileURL(f.video));
        ASSERT_TRUE(name.open(QIODevice::WriteOnly));
        name.write(R"({"name":"  Line one\nline two"})");
    }
    EXPECT_EQ(RecordingEditorPanel::initialTitle(f.video), QStringLiteral("  Line one\nline two"));
    {
        QFile name(RecordingEditorPanel::nameFileURL(f.video));
        ASSERT_TRUE(name.open(QIODevice::WriteOnly));
        name.write("not json");
    }
    // Without a name: the time the recording started, in hours and minutes with the day's half.
    const QString started = RecordingEditorPanel::initialTitle(f.video);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Recording at ([1-9]|1[0-2]):[0-5][0-9] \\S+$")).match(started).hasMatch())
        << started.toStdString();

    auto* panel = f.open();
    QStringList renamed;
    [[maybe_unused]] const auto token = MessageCenter::defaultCenter().observe<RecordingWasRenamed>(
        [&](const RecordingWasRenamed& m) { renamed << m.recordingURL; });
    panel->rename(QStringLiteral("Quarterly review"));
    QApplication::processEvents();
    EXPECT_EQ(panel->titleState()->title(), QStringLiteral("Quarterly review"));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Quarterly review"));
    QFile written(RecordingEditorPanel::nameFileURL(f.video));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(R"({"name":"Quarterly review"})"));
    EXPECT_EQ(renamed, QStringList{f.video});
}

TEST(EditorSidebarRows, AudioRowsFollowTheState)
{
    EditorAudioSection audio;
    struct Case {
        EditorAudioSection::State state;
        bool enhanceSwitch, noSpeech;
        const char* muteTip;
    };
    const Case cases[] = {
        {{true, false, false, false, false}, true, false, "Mute audio in the exported video"},
        {{false, true, false, false, true}, false, true, "Audio will be removed on apply"},
        {{false, false, false, false, false}, false, false, "Mute audio in the exported video"},
        {{true, true, true, true, false}, true, false, "Mute audio in the exported video"},
    };
    for (const Case& c : cases) {
        audio.setState(c.state);
        EXPECT_EQ(audio.showsEnhanceSwitch(), c.enhanceSwitch);
        EXPECT_EQ(audio.showsNoSpeechNote(), c.noSpeech);
        EXPECT_EQ(audio.muteToolTip(), QString::fromUtf8(c.muteTip));
    }
}

TEST(EditorSidebarRows, CursorSwitchesWriteOnlyTheirOwnMember)
{
    CursorEffects e;
    e.size = 2.5;
    EXPECT_TRUE(EditorCursorSection::bigCursorOn(e));
    EXPECT_DOUBLE_EQ(EditorCursorSection::withBigCursor(e, false).size, 1.0);
    EXPECT_DOUBLE_EQ(EditorCursorSection::withBigCursor(e, true).size, 3.0);
    EXPECT_EQ(EditorCursorSection::withBigCursor(e, true).highlightClicks, e.highlightClicks);

    EditorCursorSection section;
    std::optional<CursorEffects> reported;
    section.onCursorEffectsChanged = [&](const CursorEffects& v) { reported = v; };
    e.enabled = false;
    section.setCursorEffects(e);
    EXPECT_FALSE(section.showsDependentRows());
    e.enabled = true;
    section.setCursorEffects(e);
    EXPECT_TRUE(section.showsDependentRows());
}

TEST(EditorTransportBar, SpeedLabelsAndZoomSliderRange)
{
    EXPECT_EQ(EditorTransportBar::speedLabel(1), QStringLiteral("1x"));
    EXPECT_EQ(EditorTransportBar::speedLabel(1.25), QStringLiteral("1.25x"));
    EXPECT_EQ(EditorTransportBar::speedLabel(0.5), QStringLiteral("0.5x"));
    EXPECT_EQ(EditorTransportBar::speedLabel(2.5), QStringLiteral("2.5x"));
    EXPECT_DOUBLE_EQ(EditorTransportBar::zoomSliderMaxZoom(5), 8);
    EXPECT_DOUBLE_EQ(EditorTransportBar::zoomSliderMaxZoom(300), 30);
}

// The zoom slider's magnifiers stand clear of its track's ends by the same gap, in the window's
// transport bar (a slot narrower than the slider pressed the zoom-in one onto the track).
TEST(EditorTransportBar, ZoomSliderButtonsClearTheTrackAlike)
{
    EditorWindowFixture f;
    auto* panel = f.open(30);
    panel->show();
    test::processEvents(std::chrono::milliseconds(200));
    auto* slider = panel->findChild<TimelineZoomSlider*>();
    ASSERT_NE(slider, nullptr);
    QWidget* out = slider->zoomOutButton();
    QWidget* in = slider->zoomInButton();
    const QRect o = out->geometry(), t = slider->trackRect(), i = in->geometry();
    EXPECT_GT(t.left() - o.right(), 4);
    EXPECT_EQ(i.left() - t.right(), t.left() - o.right());
    EXPECT_TRUE(slider->rect().contains(i)) << "the zoom-in button is cut off";
}

// The zoom slider's knob is centred on its value along the track: half of it beyond the track's
// ends at the least and the greatest zoom, in the middle at the square root of the maximum.
TEST(EditorTransportBar, ZoomSliderKnobSitsOnItsValue)
{
    EditorWindowFixture f;
    auto* panel = f.open(30);
    panel->show();
    test::processEvents(std::chrono::milliseconds(200));
    auto* slider = panel->findChild<TimelineZoomSlider*>();
    ASSERT_NE(slider, nullptr);
    const double maxZoom = EditorTransportBar::zoomSliderMaxZoom(30);
    const QRect track = slider->trackRect();
    ASSERT_EQ(track.width(), 110);
    const QColor knob = OrvelAppearance::current() == OrvelScheme::dark ? QColor::fromRgbF(0.62f, 0.62f, 0.62f)
                                                                        : QColor::fromRgbF(0.55f, 0.55f, 0.55f);
    for (const auto& [zoom, at] : {std::pair{1.0, 0.0}, {std::sqrt(maxZoom), 55.0}, {maxZoom, 110.0}}) {
        panel->state()->setTimelineZoom(zoom);
        slider->refresh();
        test::processEvents(std::chrono::milliseconds(50));
        const QImage img = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int left = -1, right = -1;
        const int y = track.center().y();
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - knob.red()) + std::abs(c.green() - knob.green()) + std::abs(c.blue() - knob.blue()) < 12) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        ASSERT_GE(left, 0) << "no knob at zoom " << zoom;
        EXPECT_NEAR((left + right + 1) / 2.0, track.left() + at, 1.0) << "zoom " << zoom;
        EXPECT_NEAR(right - left + 1, 14, 2) << "zoom " << zoom;  // its rim blends with what is beside it
    }
}

// The "Trimmed" label sets its digits at one advance: trims whose times differ only in their
// digits draw the label across the same columns.
TEST(EditorWindow, TrimmedLabelKeepsItsPlaceAsItsDigitsChange)
{
    EditorWindowFixture f;
    auto* panel = f.open(30);
    panel->show();
    test::processEvents(std::chrono::milliseconds(200));
    QLabel* label = panel->view()->trimLabel();
    const auto ink = [&](double trimStart, const QString& text) {
        panel->state()->setTrimStart(trimStart);
        test::processEvents(std::chrono::milliseconds(50));
        EXPECT_EQ(label->text(), text);
        const QImage img = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb ground = img.pixel(0, 0);
        int left = -1, right = -1;
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (std::abs(qGray(img.pixel(x, y)) - qGray(ground)) > 40) {
                    left = left < 0 ? x : left;
                    right = x;
                    break;
                }
        return std::pair{left, right};
    };
    const auto eleven = ink(19, QStringLiteral("Trimmed 0:11"));
    const auto twentyEight = ink(2, QStringLiteral("Trimmed 0:28"));
    ASSERT_GE(eleven.first, 0);
    EXPECT_EQ(eleven.first, twentyEight.first) << "the label moved as its digits changed";
    EXPECT_NEAR(eleven.second, twentyEight.second, 2);
}

TEST(EditorTransportBar, ReadoutAndButtonsFollowTheEdit)
{
    EditorWindowFixture f;
    auto* panel = f.open(30);
    auto* bar = panel->view()->transportBar();
    auto* state = panel->state();
    state->setPlaybackPosition(2.0);
    EXPECT_FALSE(bar->undoButton()->isEnabled());
    EXPECT_TRUE(bar->splitButton()->isEnabled());
    state->split(10);
    EXPECT_TRUE(bar->undoButton()->isEnabled());  // pending, not yet committed
    // Delete the first clip: the playhead at 2 s lies in removed time and reads the next clip's start.
    state->setSelectedClipID(state->clips().front().id);
    EXPECT_FALSE(bar->deleteClipButton()->isHidden());
    state->deleteSelectedClip();
    EXPECT_EQ(bar->totalTimeText(), QStringLiteral("0:20.0"));
    EXPECT_EQ(bar->currentTimeText(), QStringLiteral("0:00.0"));
    // Both times set their digits at one width: the row keeps still while the time runs.
    for (const char* name : {"currentTime", "totalTime"}) {
        SCOPED_TRACE(name);
        auto* label = bar->findChild<OrvelLabel*>(QString::fromLatin1(name));
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->tabularDigits());
        const QString shown = label->text();
        label->setText(QStringLiteral("1:11.1"));
        const int narrow = label->sizeHint().width();
        label->setText(QStringLiteral("0:00.0"));
        EXPECT_EQ(label->sizeHint().width(), narrow);
        label->setText(shown);
    }
}

TEST(EditorShareLink, FetchKeepsTheLinkOnFailureAndClearsWithoutHostedMedia)
{
    EditorWindowFixture f;
    f.signedIn = true;
    auto* panel = f.open();
    auto* view = panel->view();
    EXPECT_TRUE(f.fetchReplies.empty());  // nothing hosted: no request
    f.hostMedia(QStringLiteral("abc123"));
    ASSERT_EQ(f.fetchReplies.size(), 1u);
    MediaShareLink link{QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("https://x/abc"), ShareLinkVisibility::unlocked};
    f.fetchReplies.back()(true, link);
    EXPECT_EQ(view->shareLink(), link);
    EXPECT_FALSE(view->shareLinkUnavailable());

    view->fetchShareLink();
    f.fetchReplies.back()(false, std::nullopt);
    EXPECT_EQ(view->shareLink(), link);  // kept
    EXPECT_TRUE(view->shareLinkUnavailable());

    view->fetchShareLink();
    f.fetchReplies.back()(true, std::nullopt);  // the service has no link
    EXPECT_FALSE(view->shareLink());
    EXPECT_TRUE(view->shareLinkUnavailable());
}

// A replacement swaps the hosted media while the link of the one before is still being read: that
// answer is dropped, and only the new media's link shows.
TEST(EditorShareLink, ANewHostedMediaDropsTheFetchOfTheOneBefore)
{
    EditorWindowFixture f;
    f.signedIn = true;
    auto* panel = f.open();
    auto* view = panel->view();
    f.hostMedia(QStringLiteral("abc123"));
    ASSERT_EQ(f.fetchReplies.size(), 1u);
    f.hostMedia(QStringLiteral("def456"));
    ASSERT_EQ(f.fetchReplies.size(), 2u);
    const MediaShareLink before{QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("https://x/abc"),
                                ShareLinkVisibility::unlocked};
    const MediaShareLink now{QStringLiteral("2"), QStringLiteral("n"), QStringLiteral("https://x/def"),
                             ShareLinkVisibility::locked};
    f.fetchReplies[1](true, now);
    f.fetchReplies[0](true, before);
    EXPECT_EQ(view->shareLink(), now);
    f.fetchReplies[0](false, std::nullopt);
    EXPECT_FALSE(view->shareLinkUnavailable());
}

TEST(EditorShareLink, VisibilityChangesReconcileNewestFirst)
{
    EditorWindowFixture f;
    f.signedIn = true;
    auto* panel = f.open();
    auto* view = panel->view();
    f.hostMedia(QStringLiteral("abc123"));
    MediaShareLink link{QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("https://x/abc"), ShareLinkVisibility::unlocked};
    f.fetchReplies.back()(true, link);

    view->changeShareLinkVisibility(ShareLinkVisibility::unlocked);  // the same: nothing sent
    EXPECT_TRUE(f.visibilityReplies.empty());

    view->changeShareLinkVisibility(ShareLinkVisibility::account);
    view->changeShareLinkVisibility(ShareLinkVisibility::locked);
    ASSERT_EQ(f.visibilityReplies.size(), 2u);
    EXPECT_EQ(view->shareLink()->visibility, ShareLinkVisibility::locked);
    // The first answer comes after the second change: ignored.
    MediaShareLink first = link;
    first.visibility = ShareLinkVisibility::account;
    f.visibilityReplies[0].second(true, first);
    EXPECT_EQ(view->shareLink()->visibility, ShareLinkVisibility::locked);
    // The second fails: back to what the first change had set.
    f.visibilityReplies[1].second(false, std::nullopt);
    EXPECT_EQ(view->shareLink()->visibility, ShareLinkVisibility::account);

    // A service answer that differs (a new address) replaces the optimistic link.
    view->changeShareLinkVisibility(ShareLinkVisibility::unlocked);
    MediaShareLink answered = link;
    answered.url = QStringLiteral("https://x/new");
    f.visibilityReplies.back().second(true, answered);
    EXPECT_EQ(view->shareLink(), answered);
}

// Signing in while editing uploads the recording once per sign-in, with automatic upload on or
// off, and asks nothing in the window.
TEST(EditorShareLink, SigningInWhileEditingUploadsOncePerSignIn)
{
    using namespace std::chrono_literals;
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic upload on" : "automatic upload off");
        EditorWindowFixture f;
        f.autoUpload = automatic;
        auto* panel = f.open();
        panel->resize(1000, 640);
        panel->show();
        ASSERT_TRUE(test::waitUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); }, 10s));
        f.signedIn = true;
        f.authChanged();
        EXPECT_EQ(f.uploadCount, 1);
        f.authChanged();  // no new transition
        EXPECT_EQ(f.uploadCount, 1);
        f.signedIn = false;
        f.authChanged();
        EXPECT_EQ(f.uploadCount, 1);
        f.signedIn = true;
        f.authChanged();
        EXPECT_EQ(f.uploadCount, 2);
        test::processEvents(100ms);
        for (auto* card : panel->findChildren<ConfirmationCard*>())
            EXPECT_FALSE(card->isVisible()) << card->text().toStdString();
    }
}

TEST(GifExportChrome, CapsulesAndTheirClearing)
{
    EXPECT_EQ(GifExportChrome::progressText(0.427), QStringLiteral("Exporting GIF… 42%"));
    EXPECT_EQ(GifExportChrome::progressText(1.0), QStringLiteral("Exporting GIF… 100%"));

    GifExportChrome chrome;
    int errorsCleared = 0;
    chrome.clearError = [&] { ++errorsCleared; };
    chrome.setState(0.5, QStringLiteral("boom"), std::nullopt);
    EXPECT_EQ(chrome.capsule(), GifExportChrome::Capsule::progress);  // progress comes first
    chrome.setState(std::nullopt, QStringLiteral("boom"), std::nullopt);
    EXPECT_EQ(chrome.capsule(), GifExportChrome::Capsule::error);
    EXPECT_EQ(errorsCleared, 0);
    // A new export replaces the error capsule: its text is cleared at once.
    chrome.setState(0.0, QStringLiteral("boom"), std::nullopt);
    EXPECT_EQ(errorsCleared, 1);
}

// The progress capsule's Cancel is a plain button, its word alone on the capsule; the progress and
// success capsules are their fill to the edge, with no line around them.
TEST(GifExportChrome, CancelIsItsWordAndTheCapsulesHaveNoRim)
{
    test::FakeMotionClock clock;
    QWidget under;
    under.resize(460, 80);
    under.setStyleSheet(QStringLiteral("background: #808080;"));
    auto* chrome = new GifExportChrome(&under);
    under.show();
    OrvelButton* cancel = nullptr;
    for (OrvelButton* b : chrome->findChildren<OrvelButton*>())
        if (b->text() == QStringLiteral("Cancel"))
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase == 0 ? "progress" : "success");
        if (phase == 0)
            chrome->setState(0.42, std::nullopt, std::nullopt);
        else
            chrome->setState(std::nullopt, std::nullopt, QStringLiteral("GIF saved to Downloads"));
        chrome->move(10, 10);
        clock.now += 1;
        ASSERT_TRUE(test::waitUntil([&] { return !OrvelTransition::running(chrome) && !OrvelTransition::leavingPicture(chrome); },
                                    std::chrono::seconds(2)));
        EXPECT_EQ(cancel->isVisibleTo(chrome), phase == 0);
        if (phase == 0) {
            EXPECT_EQ(cancel->style(), OrvelButton::Style::plain);
            EXPECT_LE(cancel->height(), QFontMetrics(OrvelTypography::editor().callout).height() + 2) << "Cancel is drawn as a pill";
        }
        // The capsule's top edge, half-way along, is its fill: no rim of another colour.
        const QImage shot = under.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor fill = OrvelColors::windowBackground();
        const QColor edge = shot.pixelColor(chrome->x() + chrome->width() / 2, chrome->y());
        EXPECT_LE(std::abs(edge.red() - fill.red()) + std::abs(edge.green() - fill.green()) + std::abs(edge.blue() - fill.blue()), 6)
            << edge.name().toStdString() << " on a fill of " << fill.name().toStdString();
    }
}

// Each suggested edit's chip is a toggle to assistive technology: checked while on, its value
// "On" or "Off", and its toggle action (like a click) flips the edit.
TEST(SuggestedEditsCard, ChipsAreToggleButtons)
{
    SuggestedEditsCard card;
    std::map<QString, bool> on{{QStringLiteral("enhance"), true}, {QStringLiteral("bigCursor"), false}};
    std::function<void()> list;
    list = [&] {
        std::vector<EnhancementChipInfo> chips;
        for (const auto& [id, isOn] : on) {
            const QString chipID = id;
            chips.push_back({id, id == QLatin1String("enhance") ? QStringLiteral("Speech Enhancement") : QStringLiteral("Big Cursor"),
                             QStringLiteral("waveform"), isOn, [&, chipID] {
                                 on[chipID] = !on[chipID];
                                 QTimer::singleShot(0, &card, list);
                             }});
        }
        card.setChips(std::move(chips));
    };
    card.setOn(true);
    list();
    card.resize(300, 120);
    card.show();
    QCoreApplication::processEvents();
    const auto chipNamed = [&](const QString& name) -> QAccessibleInterface* {
        for (int i = 0; i < card.chipCount(); ++i)
            if (card.chip(i)->info().label == name)
                return QAccessible::queryAccessibleInterface(card.chip(i));
        return nullptr;
    };
    const auto expectToggle = [&](const QString& name, bool isOn) {
        QAccessibleInterface* a = chipNamed(name);
        ASSERT_NE(a, nullptr) << name.toStdString();
        EXPECT_EQ(a->role(), QAccessible::Button) << name.toStdString();
        EXPECT_TRUE(a->state().checkable) << name.toStdString();
        EXPECT_EQ(bool(a->state().checked), isOn) << name.toStdString();
        EXPECT_EQ(a->text(QAccessible::Name), name);
        EXPECT_EQ(a->text(QAccessible::Value), isOn ? QStringLiteral("On") : QStringLiteral("Off")) << name.toStdString();
        EXPECT_FALSE(a->text(QAccessible::Description).contains(QStringLiteral("On"))) << "the state is told as a description";
    };
    expectToggle(QStringLiteral("Speech Enhancement"), true);
    expectToggle(QStringLiteral("Big Cursor"), false);

    QAccessibleInterface* big = chipNamed(QStringLiteral("Big Cursor"));
    ASSERT_TRUE(big->actionInterface());
    EXPECT_TRUE(big->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    big->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(test::waitUntil([&] { return on[QStringLiteral("bigCursor")]; }, std::chrono::seconds(2)));
    QCoreApplication::processEvents();
    expectToggle(QStringLiteral("Big Cursor"), true);
    // A click asks the owner; the chip's own checked state does not run ahead of it.
    for (int i = 0; i < card.chipCount(); ++i)
        if (card.chip(i)->info().id == QLatin1String("enhance"))
            card.chip(i)->click();
    EXPECT_TRUE(card.chip(0)->isChecked() == card.chip(0)->info().isOn && card.chip(1)->isChecked() == card.chip(1)->info().isOn);
    ASSERT_TRUE(test::waitUntil([&] { return !on[QStringLiteral("enhance")]; }, std::chrono::seconds(2)));
    QCoreApplication::processEvents();
    expectToggle(QStringLiteral("Speech Enhancement"), false);
}

// A chip is a plain button: hovering, pressing or focusing it leaves its capsule as it was.
TEST(SuggestedEditsCard, ChipLooksTheSameInEveryPointerAndFocusState)
{
    SuggestedEditsCard card;
    card.setOn(true);
    card.setChips({{QStringLiteral("enhance"), QStringLiteral("Speech Enhancement"), QStringLiteral("waveform"), true, [] {}},
                   {QStringLiteral("bigCursor"), QStringLiteral("Big Cursor"), QStringLiteral("cursorarrow"), false, [] {}}});
    card.resize(300, 120);
    card.show();
    card.activateWindow();
    QApplication::setActiveWindow(&card);
    QCoreApplication::processEvents();
    for (int i = 0; i < card.chipCount(); ++i) {
        EnhancementChip* chip = card.chip(i);
        const std::string name = chip->info().label.toStdString();
        const auto shot = [chip] { return chip->grab().toImage().convertToFormat(QImage::Format_RGB32); };
        const QImage rest = shot();
        QEnterEvent enter(QPointF(4, 4), chip->mapToGlobal(QPointF(4, 4)), chip->mapToGlobal(QPointF(4, 4)));
        QApplication::sendEvent(chip, &enter);
        EXPECT_EQ(shot(), rest) << name << ": hover changes the chip";
        chip->setDown(true);
        EXPECT_EQ(shot(), rest) << name << ": a press changes the chip";
        chip->setDown(false);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(chip, &leave);
        chip->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([chip] { return chip->hasFocus(); }, std::chrono::seconds(5))) << name;
        EXPECT_EQ(shot(), rest) << name << ": focus changes the chip";
    }
}

TEST(ChipFlowLayout, SizesAndPlacements)
{
    using Sizes = std::vector<QSizeF>;
    // No chips.
    EXPECT_EQ(ChipFlowLayout::sizeThatFits({}, std::nullopt, 4), QSizeF(0, 0));
    EXPECT_EQ(ChipFlowLayout::sizeThatFits({}, 200.0, 4), QSizeF(200, 0));
    // Unlimited width: one row, gaps between, no gap after the last.
    const Sizes three{{50, 20}, {60, 24}, {40, 20}};
    EXPECT_EQ(ChipFlowLayout::sizeThatFits(three, std::nullopt, 4), QSizeF(158, 24));
    // A finite width reports that width; rows wrap when the right edge would cross it.
    EXPECT_EQ(ChipFlowLayout::sizeThatFits(three, 114.0, 4), QSizeF(114, 48));  // 50+4+60 fits exactly
    EXPECT_EQ(ChipFlowLayout::sizeThatFits(three, 113.0, 4), QSizeF(113, 48));  // the second chip wraps, the third joins it
    const auto points = ChipFlowLayout::placements(three, QRectF(10, 5, 113, 100), 4);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], QPointF(10, 5));
    EXPECT_EQ(points[1], QPointF(10, 29));  // below the first row's 20 plus the spacing
    EXPECT_EQ(points[2], QPointF(74, 29));
    // A chip wider than the width stays on its row, alone, unshrunk.
    const auto wide = ChipFlowLayout::placements({{300, 20}, {30, 20}}, QRectF(0, 0, 100, 50), 4);
    EXPECT_EQ(wide[0], QPointF(0, 0));
    EXPECT_EQ(wide[1], QPointF(0, 24));
}

TEST(EditorGifExport, FirstSelectionNamesAndPortionsInRemovedTime)
{
    auto clip = [](double a, double b) { return EditIntent::Clip{QUuid::createUuid(), a, b, false, 1.0}; };
    using Range = std::optional<std::pair<double, double>>;
    EXPECT_EQ(EditorGifExport::initialSelection({clip(0, 25)}, 25), Range({0, 10}));
    EXPECT_EQ(EditorGifExport::initialSelection({clip(0, 6)}, 6), Range({0, 6}));
    EXPECT_EQ(EditorGifExport::initialSelection({clip(3, 25)}, 25), Range({3, 13}));
    EXPECT_EQ(EditorGifExport::initialSelection({}, 4), Range({0, 4}));
    // Ten seconds of the edited recording: the cut middle is not counted.
    EXPECT_EQ(EditorGifExport::initialSelection({clip(0, 4), clip(8, 12)}, 12), Range({0, 12}));
    EXPECT_EQ(EditorGifExport::initialSelection({clip(0, 4), clip(8, 20)}, 20), Range({0, 14}));

    // A selection wholly inside a deleted part: the trimmed-recording text, the selection cleared.
    EditorWindowFixture f;
    auto* panel = f.open(30);
    auto* state = panel->state();
    state->split(10);
    state->setSelectedClipID(state->clips().front().id);
    state->deleteSelectedClip();
    state->setGifSelection(std::pair{2.0, 5.0});
    panel->gifExport()->askSaveLocation = [](const QString&, int) -> std::optional<std::pair<QString, int>> {
        ADD_FAILURE() << "no dialog for a portion that is not there";
        return std::nullopt;
    };
    panel->gifExport()->exportGifPortion(EditorGifExport::Delivery::saveFile, true);
    EXPECT_FALSE(state->gifSelection());
    EXPECT_EQ(panel->view()->gifExportError(), EditorGifExport::trimmedOutText);

    // A cancelled save dialog keeps the selection and starts nothing.
    state->setGifSelection(std::pair{12.0, 15.0});
    QString suggested;
    panel->gifExport()->askSaveLocation = [&](const QString& name, int) -> std::optional<std::pair<QString, int>> {
        suggested = name;
        return std::nullopt;
    };
    panel->gifExport()->exportGifPortion(EditorGifExport::Delivery::saveFile, true);
    EXPECT_TRUE(suggested.endsWith(QStringLiteral(".gif")));
    EXPECT_TRUE(state->gifSelection());
    EXPECT_FALSE(panel->gifExport()->isExporting());
}

// The playback speed menu opened with the pointer, read from the screen in both schemes: in the
// tray menu's family, a heading without rules and the current speed with a check mark, not a box.
TEST(EditorPanel, TheSpeedMenuHasAHeadingAndACheckMarkNotAStockBox)
{
    using namespace orvel::test;
    using namespace std::chrono_literals;
    EditorWindowFixture f;
    auto* panel = f.open();
    panel->show();
    ASSERT_TRUE(waitUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); }, 10s));
    QToolButton* speed = nullptr;
    for (QToolButton* b : panel->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("Playback speed") && b->isVisible())
            speed = b;
    ASSERT_NE(speed, nullptr);
    auto guard = qScopeGuard([] { OrvelAppearance::shared().setOverride(std::nullopt); });
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        SCOPED_TRACE(scheme == OrvelScheme::dark ? "dark" : "light");
        OrvelAppearance::shared().setOverride(scheme);
        processEvents(200ms);
        const QPoint at = speed->mapToGlobal(speed->rect().center());
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        ASSERT_TRUE(waitUntil([&] { return speed->underMouse(); }, 5s));
        // The button runs its menu in a loop of its own: the menu is read from inside it, by a
        // timer, then closed.
        std::optional<MenuLook> look;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (look || !menu || !menu->windowHandle() || !menu->windowHandle()->isExposed())
                return;
            processEvents(300ms);
            look = readMenu(menu);
            menu->close();
        });
        poll.start(100);
        xdotool({"click", "1"});
        ASSERT_TRUE(waitUntil([&] { return look.has_value(); }, 10s)) << "the speed menu did not open";
        ASSERT_TRUE(look->hasSection && look->hasChosen);
        EXPECT_LT(look->longestRuleBesideHeading, 30) << "a rule beside the heading";
        EXPECT_GE(look->heading, 4.5);
        EXPECT_GT(look->tallestMark, 0) << "no mark on the current speed";
        EXPECT_LT(look->tallestMark, 8) << "a box beside the current speed";
        EXPECT_GE(look->chosenName, 4.5);
        ASSERT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); }, 3s));
    }
}
