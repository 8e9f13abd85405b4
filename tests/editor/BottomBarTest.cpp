/*
 * Checks the editor's bottom bar and its small companions, from their wording up to real clicks
 * and key presses. Labels and dialog texts come from functions of plain inputs, so those tests
 * compare values; widget tests pass an Inputs value to setInputs, then read what is visible or
 * enabled and which closures ran. Some tests answer questions in code through a button index,
 * while those using xdotool need a window that is really on screen and wait for one effect before
 * causing the next. Where a delay is the subject, a settable clock or a fake scheduler replaces
 * real time.
 */
#include "design/ConfirmationCard.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "editor/CopyLinkButton.h"
#include "editor/RecordingEditorBottomBar.h"
#include "service/ServiceHosts.h"

#include "EditorModelFixture.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QWindow>
#include <QPointer>
#include <QPushButton>
#include <QWidgetAction>

#include <QLabel>

#include <QLocale>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

using Tone = EditorStatusTexts::Tone;
using Kind = EditorStatusTexts::Kind;

// The remaining fields keep their defaults, so a table row shows just the inputs that matter to
// it.
EditorStatusTexts::Inputs signedIn(std::optional<UploadState> state)
{
    EditorStatusTexts::Inputs in;
    in.isAuthenticated = true;
    in.shareState = state;
    return in;
}

// Calling it without an argument gives an unlocked link; pass std::nullopt for a link that carries
// no visibility.
MediaShareLink link(std::optional<ShareLinkVisibility> v = ShareLinkVisibility::unlocked)
{
    return { QStringLiteral("l1"), QStringLiteral("m1"), QStringLiteral("https://share.example/abc"), v };
}

} // namespace

TEST(EditorStatusChip, LabelsTonesAndProgress)
{
    struct Case {
        const char* name;
        EditorStatusTexts::Inputs in;
        Kind kind;
        QString label;
        Tone tone;
        bool spinning;
        // The chip's own fraction, separate from the label: an upload at 42% has the figure in its
        // text and no value here.
        std::optional<double> progress;
    };
    // Takes the inputs by value, so a change made for one row cannot leak into another.
    auto with = [](EditorStatusTexts::Inputs in, auto change) {
        change(in);
        return in;
    };
    // Bytes sent, then bytes in total. The 2,000,000 left are about 1.9 MiB and are shown as 2 MB,
    // with a fraction of 10 / 12.
    const EditorStatusTexts::Streaming twoLeft { 10'000'000, 12'000'000 };
    // 500,000 bytes are less than half a mebibyte, so the label becomes "Finalizing…" and the
    // fraction disappears instead of the chip announcing 0 MB left.
    const EditorStatusTexts::Streaming halfLeft { 11'500'000, 12'000'000 };
    // 50 MiB left: counted in whole mebibytes, the unit named "MB".
    const EditorStatusTexts::Streaming fiftyMiBLeft { 0, 52'428'800 };
    const auto megabytes = [](int mb) { return QString::number(mb) + QStringLiteral(" MB"); };
    // More sent than the total, as a wrong size estimate would give: the negative remainder must
    // read as finishing, not as an amount left.
    const EditorStatusTexts::Streaming over { 13'000'000, 12'000'000 };
    const QUrl manage(ServiceHosts::origin(ServiceHost::app) + QStringLiteral("/medias/abc/manage"));
    // The rows also fix which input wins. A percentage is cut, not rounded: 0.426 shows 42. A
    // failure during streaming keeps the amount left and its fraction but stops the spinner and
    // takes the error tone. For a completed upload, a manage address turns the chip into a link,
    // and an update in progress replaces "Ready to share". Unsaved edits are reported even when
    // signed out.
    const Case cases[] = {
        { "uploading", with(signedIn(UploadState::uploading()), [](auto& i) { i.uploadProgress = 0.426; }), Kind::chip,
            QStringLiteral("Uploading 42%"), Tone::neutral, true, std::nullopt },
        { "streaming", with(signedIn(std::nullopt), [&](auto& i) { i.streamingProgress = twoLeft; }), Kind::chip,
            QStringLiteral("Uploading — ") + megabytes(2) + QStringLiteral(" left"), Tone::neutral, true, 10.0 / 12 },
        { "streaming 50 MiB", with(signedIn(std::nullopt), [&](auto& i) { i.streamingProgress = fiftyMiBLeft; }), Kind::chip,
            QStringLiteral("Uploading — ") + megabytes(50) + QStringLiteral(" left"), Tone::neutral, true, 0.0 },
        { "finalizing", with(signedIn(std::nullopt), [&](auto& i) { i.streamingProgress = halfLeft; }), Kind::chip,
            QStringLiteral("Finalizing…"), Tone::neutral, true, std::nullopt },
        { "over-sent", with(signedIn(std::nullopt), [&](auto& i) { i.streamingProgress = over; }), Kind::chip,
            QStringLiteral("Finalizing…"), Tone::neutral, true, std::nullopt },
        { "failed-streaming", with(signedIn(UploadState::failed(QStringLiteral("x"))), [&](auto& i) { i.streamingProgress = twoLeft; }),
            Kind::chip, QStringLiteral("Uploading — ") + megabytes(2) + QStringLiteral(" left"), Tone::error, false, 10.0 / 12 },
        { "failed", signedIn(UploadState::failed(QStringLiteral("x"))), Kind::chip, QStringLiteral("Failed"), Tone::error,
            false, std::nullopt },
        { "pending", signedIn(UploadState::pending()), Kind::chip, QStringLiteral("Saving…"), Tone::neutral, true,
            std::nullopt },
        { "ready", signedIn(UploadState::completed()), Kind::chip, QStringLiteral("Ready to share"), Tone::success, false,
            std::nullopt },
        { "manage", with(signedIn(UploadState::completed()), [&](auto& i) { i.manageURL = manage; }), Kind::manageLink,
            QStringLiteral("Manage in Tavimo"), Tone::success, false, std::nullopt },
        { "edits-signed-out", with(EditorStatusTexts::Inputs {}, [](auto& i) { i.hasEdits = true; }), Kind::chip,
            QStringLiteral("Unsaved changes"), Tone::warning, false, std::nullopt },
        { "updating", with(signedIn(UploadState::completed()), [](auto& i) { i.isUpdating = true; }), Kind::chip,
            QStringLiteral("Updating…"), Tone::warning, true, std::nullopt },
    };
    for (const Case& k : cases) {
        const auto s = EditorStatusTexts::shown(k.in);
        EXPECT_EQ(s.kind, k.kind) << k.name;
        EXPECT_EQ(s.label, k.label) << k.name;
        EXPECT_EQ(s.tone, k.tone) << k.name;
        EXPECT_EQ(s.spinning, k.spinning) << k.name;
        EXPECT_EQ(s.progress.has_value(), k.progress.has_value()) << k.name;
        // The line above has already reported a fraction present on one side only; this guard
        // keeps the comparison from reading an empty optional.
        if (s.progress && k.progress) {
            EXPECT_NEAR(*s.progress, *k.progress, 1e-9) << k.name;
        }
    }
    // Signed out, without edits or upload, there is nothing to report and the chip has no content.
    EXPECT_EQ(EditorStatusTexts::shown(EditorStatusTexts::Inputs {}).kind, Kind::nothing);
}

TEST(EditorStatusChip, ManagePageOpensOnlyOnTheServiceWebHost)
{
    // Taken from ServiceHosts and not written out, so the test follows whichever origin the
    // program is set to use.
    const QString origin = ServiceHosts::origin(ServiceHost::app);
    EXPECT_TRUE(EditorStatusTexts::mayOpen(QUrl(origin + QStringLiteral("/medias/abc/manage"))));
    EXPECT_FALSE(EditorStatusTexts::mayOpen(QUrl(QStringLiteral("https://evil.example/medias/abc/manage"))));
    EXPECT_FALSE(EditorStatusTexts::mayOpen(QUrl(QStringLiteral("file:///etc/passwd"))));
    // The host is right and the scheme alone differs: a match on the host is not enough.
    QUrl http(origin);
    http.setScheme(QStringLiteral("http"));
    EXPECT_FALSE(EditorStatusTexts::mayOpen(http));

    EditorStatusChip chip;
    std::vector<QUrl> opened;
    // Replaces the real opening, so the test collects the addresses and starts no other program.
    chip.openURL = [&](const QUrl& u) {
        opened.push_back(u);
        return true;
    };
    auto in = signedIn(UploadState::readyToShare());
    in.manageURL = QUrl(QStringLiteral("https://evil.example/medias/abc/manage"));
    chip.setInputs(in);
    // The address is not judged when the chip chooses what to show. The link appears for a foreign
    // host too, and the refusal comes from openManagePage.
    EXPECT_EQ(chip.shown().kind, Kind::manageLink);
    EXPECT_FALSE(chip.openManagePage());
    in.manageURL = QUrl(origin + QStringLiteral("/medias/abc/manage"));
    chip.setInputs(in);
    EXPECT_TRUE(chip.openManagePage());
    // One entry for two attempts: the refused address did not get as far as openURL.
    EXPECT_EQ(opened.size(), 1u);
}

TEST(BottomBarTexts, DialogWordings)
{
    // The argument tells whether the recording is also in the account; the wording must then say
    // that both copies go.
    EXPECT_EQ(BottomBarTexts::deleteDialog(true).message,
        QStringLiteral("The recording will be deleted from this computer and from your Tavimo account. This can't be undone."));
    EXPECT_EQ(BottomBarTexts::deleteDialog(false).message,
        QStringLiteral("The recording file will be deleted. This can't be undone."));
    // The order here is the order of the indices that answer takes: 0 acts and 1 cancels. It is
    // not the order on screen, where Cancel stands leftmost.
    EXPECT_EQ(BottomBarTexts::rerecordDialog(true).buttons,
        (std::vector<QString> { QStringLiteral("Delete & re-record"), QStringLiteral("Cancel") }));
    EXPECT_EQ(BottomBarTexts::restoreDialog(true).message,
        QStringLiteral("The recording will revert to its original, unedited version on this computer and on Tavimo. "
                       "Your share link stays the same."));
    EXPECT_EQ(BottomBarTexts::applyDialog(true).title, QStringLiteral("Apply & update link?"));
    EXPECT_EQ(BottomBarTexts::applyDialog(false).message,
        QStringLiteral("Applying edits re-processes the recording file on this computer."));
    // The first argument adds the clause about updating the shared video; the second switches
    // between the copy and the export wording.
    EXPECT_EQ(BottomBarTexts::gifConfirmationMessage(false, GifExportDelivery::copyToClipboard),
        QStringLiteral("Apply & copy applies your pending edits and copies the GIF from the edited recording. Copy "
                       "without edits uses the last applied version."));
    EXPECT_EQ(BottomBarTexts::gifConfirmationMessage(true, GifExportDelivery::saveFile),
        QStringLiteral("Apply & export applies your pending edits — updating your shared video — and exports the GIF "
                       "from the edited recording. Export without edits uses the last applied version."));
    EXPECT_EQ(BottomBarTexts::gifDialog(false, GifExportDelivery::saveFile).title,
        QStringLiteral("Apply edits and export as GIF?"));
    // The length is rounded to one decimal, 4.26 to 4.3. Without a selection a dash takes the
    // number's place.
    EXPECT_EQ(BottomBarTexts::gifSelectionSummary(4.26),
        QStringLiteral("4.3 s selected — drag the blue handles (up to 10 s)"));
    EXPECT_TRUE(BottomBarTexts::gifSelectionSummary(std::nullopt).startsWith(QStringLiteral("— s selected")));
    EXPECT_EQ(BottomBarTexts::gifTooltip(),
        QStringLiteral("Select up to 10 seconds of the recording to export or copy as a GIF"));
    EXPECT_EQ(BottomBarTexts::visibilitySymbol(link(ShareLinkVisibility::account)), QStringLiteral("building.2"));
    // A link without a visibility falls back to the plain link symbol.
    EXPECT_EQ(BottomBarTexts::visibilitySymbol(link(std::nullopt)), QStringLiteral("link"));
    EXPECT_EQ(ShareLinkTexts::options(link()).size(), 3u);
    // The fourth choice appears for a link that already has the domain-verified visibility; an
    // unlocked link gets three.
    EXPECT_EQ(ShareLinkTexts::options(link(ShareLinkVisibility::domainVerified)).size(), 4u);
}

// The user's guides give the GIF range the figure the editor's hint gives ("up to 10 s").
TEST(BottomBarTexts, GuidesGiveTheGifLimitTheHintGives)
{
    const QString figure = QStringLiteral("up to %1 s").arg(BottomBarTexts::gifLimitSeconds);
    // Ties the constant to the visible hint first. Otherwise the guides could agree with a number
    // that the editor does not show.
    ASSERT_TRUE(BottomBarTexts::gifSelectionSummary(4.0).contains(figure));
    for (const char* guide : {"/README.md", "/docs/usage.md"}) {
        // The guides are read from the source tree when the test runs, so that tree must be
        // present.
        QFile file(test::sourceDir() + QString::fromLatin1(guide));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << guide;
        // Turns line breaks and runs of spaces into single spaces, so a sentence wrapped anywhere
        // in the guide still matches the pattern.
        const QString text = QString::fromUtf8(file.readAll()).simplified();
        // Excluding full stops keeps the match inside one sentence, so a limit given later for
        // something else is not picked up. The group accepts decimals.
        const QRegularExpression gif(QStringLiteral("GIF export[^.]*? up to ([0-9.]+) s"));
        const QRegularExpressionMatch m = gif.match(text);
        ASSERT_TRUE(m.hasMatch()) << guide;
        EXPECT_EQ(QStringLiteral("up to %1 s").arg(m.captured(1)), figure) << guide;
    }
}

TEST(RecordingEditorBottomBar, ControlsFollowTheState)
{
    RecordingEditorBottomBar bar(nullptr, nullptr);
    bar.showsDialogs = false;
    bar.resize(900, 58);
    bar.show();
    RecordingEditorBottomBar::Inputs in;
    in.isAuthenticated = true;
    in.shareState = UploadState::completed();
    in.hashedId = QStringLiteral("abc");
    bar.setInputs(in);
    // isVisibleTo asks whether the button would show if the bar did, so the checks do not depend
    // on the window system having mapped the bar.
    EXPECT_FALSE(bar.resetButton()->isVisibleTo(&bar));
    EXPECT_TRUE(bar.shareButton()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.applyButton()->isVisibleTo(&bar));
    // Linked, restore offered: three menu items behind a divider.
    in.canRestore = true;
    bar.setInputs(in);
    // The divider is an action of the menu too, which makes four for three choices. Without the
    // restore offer it goes as well, leaving two.
    EXPECT_EQ(bar.deleteMenu()->actions().size(), 4); // Delete, Delete & re-record, divider, Restore
    in.canRestore = false;
    in.hasEdits = true;
    bar.setInputs(in);
    EXPECT_EQ(bar.deleteMenu()->actions().size(), 2);
    // Pending edits swap the controls: Reset and Apply come in and Share goes, so a version
    // without the edits is not offered for sharing beside them.
    EXPECT_TRUE(bar.resetButton()->isVisibleTo(&bar));
    EXPECT_TRUE(bar.applyButton()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.shareButton()->isVisibleTo(&bar));
    EXPECT_EQ(bar.applyButton()->text(), QStringLiteral("Apply edits"));
    // GIF selection mode: only the summary and its three controls.
    in.gifSelectionMode = true;
    in.gifSelectionSeconds = 4.26;
    bar.setInputs(in);
    // hasEdits is still set here, so selection mode has to win over the ordinary controls.
    EXPECT_FALSE(bar.deleteButton()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.gifButton()->isVisibleTo(&bar));
    EXPECT_TRUE(bar.exportGifButton()->isVisibleTo(&bar));
    EXPECT_EQ(bar.gifSummaryText(), QStringLiteral("4.3 s selected — drag the blue handles (up to 10 s)"));
}

// "Ready to share" says where the upload stands: signed in, uploaded and not being updated, with
// or without unapplied edits beside it.
TEST(RecordingEditorBottomBar, ReadyToShareFollowsTheUploadAlone)
{
    RecordingEditorBottomBar bar(nullptr, nullptr);
    bar.showsDialogs = false;
    bar.resize(900, 58);
    bar.show();
    // Looks for a label that has the text and is visible as well, because a hidden label may still
    // hold its last text.
    const auto readyShown = [&] {
        for (QLabel* label : bar.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Ready to share") && label->isVisibleTo(&bar))
                return true;
        return false;
    };
    RecordingEditorBottomBar::Inputs in;
    in.isAuthenticated = true;
    in.shareState = UploadState::completed();
    bar.setInputs(in);  // uploaded, no link loaded yet
    EXPECT_TRUE(readyShown());
    in.hasEdits = true;
    bar.setInputs(in);
    // Apply and "Ready to share" stand side by side: the status speaks of the upload, not of the
    // edits.
    EXPECT_TRUE(bar.applyButton()->isVisibleTo(&bar));
    EXPECT_TRUE(readyShown());
    in.isUpdating = true;
    bar.setInputs(in);
    EXPECT_FALSE(readyShown());
    // Cleared before signing out, so that the missing sign-in is the sole reason for the next
    // result.
    in.isUpdating = false;
    in.isAuthenticated = false;
    bar.setInputs(in);
    EXPECT_FALSE(readyShown());
    // The bar's one tool-tip of its own is on GIF: Apply, Cancel and Export GIF have none.
    EXPECT_TRUE(bar.applyButton()->toolTip().isEmpty());
    EXPECT_TRUE(bar.exportGifButton()->toolTip().isEmpty());
}

TEST(RecordingEditorBottomBar, ApplyStopsWaitingForTheShareLinkAfter30Seconds)
{
    RecordingEditorBottomBar bar(nullptr, nullptr);
    bar.showsDialogs = false;
    // Seconds on a clock that the test moves. The starting value does not matter, since just the
    // difference from the start of the wait counts.
    double now = 1000;
    bar.clock = [&] { return now; };
    int applied = 0;
    RecordingEditorBottomBar::Closures c;
    c.onApplyEdits = [&] { ++applied; };
    bar.setClosures(c);
    RecordingEditorBottomBar::Inputs in;
    in.isAuthenticated = true;
    in.hasEdits = true;
    // Applying would upload, the recording has an id, and no share link has arrived: together
    // these make the bar hold Apply back.
    in.willUploadOnApply = true;
    in.hashedId = QStringLiteral("abc");
    bar.setInputs(in);
    // The wait begins with setInputs, so the clock must be in place before that call.
    EXPECT_FALSE(bar.canApplyEdits());
    EXPECT_FALSE(bar.applyButton()->isEnabled());
    EXPECT_TRUE(bar.applyCaret()->isVisibleTo(&bar));
    // 29.9 s is just inside the limit and the next step reaches 30.1 s. checkShareLinkWait is
    // called by hand so that the test need not wait for real.
    now += 29.9;
    bar.checkShareLinkWait();
    EXPECT_FALSE(bar.canApplyEdits());
    now += 0.2;
    bar.checkShareLinkWait();
    EXPECT_TRUE(bar.canApplyEdits());
    EXPECT_TRUE(bar.applyButton()->isEnabled());
    EXPECT_FALSE(bar.applyCaret()->isVisibleTo(&bar)); // the link counts as unavailable
    bar.applyButton()->click();
    ASSERT_EQ(bar.confirmation(), RecordingEditorBottomBar::Confirmation::apply);
    // The link has not loaded, yet the title speaks of updating it: the wording does not wait for
    // the link itself.
    EXPECT_EQ(bar.dialog(*bar.confirmation()).title, QStringLiteral("Apply & update link?"));
    bar.answer(0);
    EXPECT_EQ(applied, 1);
    // The link arriving later ends the wait; a new wait starts from zero.
    in.shareLink = link();
    bar.setInputs(in);
    EXPECT_TRUE(bar.canApplyEdits());
    in.shareLink.reset();
    bar.setInputs(in);
    // The clock still stands 30.1 s after the first wait began. If that start were kept, Apply
    // would be enabled at once.
    EXPECT_FALSE(bar.canApplyEdits());
}

// The bar's questions as a user answers them in the window, by pointer and keyboard: a card over
// the window whose destructive choice is never the default, and whose Escape, Return and a click
// beside it answer as its default or cancel do.
TEST(RecordingEditorBottomBar, QuestionsAreAnsweredOnACardInTheWindow)
{
    using namespace std::chrono_literals;
    QWidget window;
    // The window is much taller than the 58-pixel bar because the card is laid over the whole
    // window and needs room, with free space beside it.
    window.resize(900, 420);
    auto* bar = new RecordingEditorBottomBar(nullptr, nullptr, &window);
    bar->setGeometry(0, 420 - 58, 900, 58);
    std::vector<std::string> calls;
    RecordingEditorBottomBar::Closures c;
    c.onDiscard = [&] { calls.push_back("discard"); };
    c.onRerecord = [&] { calls.push_back("rerecord"); };
    c.onApplyEdits = [&] { calls.push_back("apply"); };
    c.onExportGifPortion = [&](GifExportDelivery, bool apply) { calls.push_back(apply ? "gif+apply" : "gif"); };
    bar->setClosures(c);
    RecordingEditorBottomBar::Inputs in;
    in.hasEdits = true;
    bar->setInputs(in);
    window.show();
    // xdotool sends real input, so the window must be on screen before the pointer can hit it, and
    // active before keys reach it.
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s));
    window.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }, 5s));

    // Return asks to apply; the keypad's Enter is another key and asks nothing.
    test::xdotool({QStringLiteral("key"), QStringLiteral("KP_Enter")});
    // A fixed pause, because the expected result is that nothing happens and there is no change to
    // wait for.
    test::processEvents(300ms);
    EXPECT_FALSE(bar->confirmation().has_value()) << "the keypad's Enter pressed Apply";
    test::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(test::waitUntil([&] { return bar->confirmation() == RecordingEditorBottomBar::Confirmation::apply; }, 5s));
    test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    // Waits for the question and its card both to be gone, so that neither is left to take the
    // next input.
    ASSERT_TRUE(test::waitUntil([&] { return !bar->confirmation() && !bar->confirmationBox(); }, 5s));
    EXPECT_TRUE(calls.empty());

    // Waits until the widget reports the pointer before pressing; otherwise the click could land
    // where the pointer was. A failed ASSERT leaves just this lambda, not the test.
    const auto clickOn = [](QWidget* w) {
        const QPoint p = w->mapToGlobal(w->rect().center());
        test::xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        ASSERT_TRUE(test::waitUntil([w] { return w->underMouse(); }, 5s)) << "pointer never reached the widget";
        test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };
    // Chooses an item as a user does. The menu must be visible before its action is looked up, and
    // the item's rectangle is relative to the menu, hence the mapping to screen coordinates.
    const auto fromDeleteMenu = [&](const QString& item) {
        clickOn(bar->deleteButton());
        QAction* action = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            if (!bar->deleteMenu()->isVisible())
                return false;
            for (QAction* a : bar->deleteMenu()->actions())
                if (a->text() == item)
                    action = a;
            return action != nullptr;
        }, 5s));
        // Gives the opened menu a moment to settle before the pointer moves onto it.
        test::processEvents(200ms);
        const QPoint p = bar->deleteMenu()->mapToGlobal(bar->deleteMenu()->actionGeometry(action).center());
        test::xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        test::processEvents(100ms);
        test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };
    // The rows of the table hold references to these four functions, so they are named variables
    // that live as long as the table.
    const std::function<void()> askDelete = [&] { fromDeleteMenu(QStringLiteral("Delete")); };
    // The doubled ampersand is how a menu text writes a literal one; the button on the card is
    // found by its text with a single one.
    const std::function<void()> askRerecord = [&] { fromDeleteMenu(QStringLiteral("Delete && re-record")); };
    const std::function<void()> askApply = [&] { clickOn(bar->applyButton()); };
    const std::function<void()> askGif = [&] {
        // The bar stays in selection mode after the first GIF question. That mode hides the Delete
        // button, so the GIF rows must stay at the end of the table.
        if (!in.gifSelectionMode) {
            in.gifSelectionMode = true;
            in.gifSelectionSeconds = 4;
            bar->setInputs(in);
            test::processEvents(100ms);
        }
        clickOn(bar->copyGifButton());
    };

    struct Case {
        const char* name;
        const std::function<void()>& ask;
        QString answer;  // a button's text, or "Escape", "Return", "beside"
        std::vector<std::string> calls;
    };
    // An empty list means that no closure may run. Return is tried on questions that delete, where
    // it must cancel, and on the GIF question, where it must take the first way on.
    const Case cases[] = {
        {"delete, cancelled", askDelete, QStringLiteral("Cancel"), {}},
        {"delete, Escape", askDelete, QStringLiteral("Escape"), {}},
        {"delete, Return takes Cancel", askDelete, QStringLiteral("Return"), {}},
        {"delete, a click beside", askDelete, QStringLiteral("beside"), {}},
        {"delete", askDelete, QStringLiteral("Delete"), {"discard"}},
        {"re-record, Return takes Cancel", askRerecord, QStringLiteral("Return"), {}},
        {"re-record", askRerecord, QStringLiteral("Delete & re-record"), {"rerecord"}},
        {"apply, cancelled", askApply, QStringLiteral("Cancel"), {}},
        {"apply", askApply, QStringLiteral("Apply edits"), {"apply"}},
        // Two ways on: the first is the default.
        {"GIF, Return takes Apply & copy", askGif, QStringLiteral("Return"), {"gif+apply"}},
        {"GIF without edits", askGif, QStringLiteral("Copy without edits"), {"gif"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The list is shared by all rows, so it starts empty for each.
        calls.clear();
        k.ask();
        ASSERT_TRUE(test::waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
        ConfirmationCard* card = bar->confirmationBox();
        // Over the window, inside it, and as wide as its question.
        EXPECT_EQ(card->parentWidget(), &window);
        EXPECT_TRUE(window.rect().contains(card->cardGeometry()));
        // The card must not be narrower than its question on one line, measured in the card's own
        // font.
        EXPECT_GE(card->cardGeometry().width(), card->fontMetrics().horizontalAdvance(card->text()));
        test::processEvents(100ms);
        // One order for every question of the program: Cancel leads, the choices that act follow.
        if (QAbstractButton* cancel = test::buttonWithText(card->buttons(), QStringLiteral("Cancel"))) {
            // Compares positions on screen rather than the order of the list, which need not be
            // the order in which the buttons are laid out.
            for (QAbstractButton* other : card->buttons())
                if (other != cancel)
                    EXPECT_LT(cancel->mapToGlobal(QPoint()).x(), other->mapToGlobal(QPoint()).x()) << other->text().toStdString();
        }
        if (k.answer == QStringLiteral("Escape") || k.answer == QStringLiteral("Return")) {
            test::xdotool({QStringLiteral("key"), k.answer});
        } else if (k.answer == QStringLiteral("beside")) {
            // Halfway between the card widget's left edge and the drawn card, 8 pixels from the
            // top: inside the widget that covers the window but outside the visible card.
            const QPoint p = card->mapToGlobal(QPoint(card->cardGeometry().left() / 2, 8));
            test::xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            test::processEvents(100ms);
            test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
        } else {
            QAbstractButton* button = test::buttonWithText(card->buttons(), k.answer);
            ASSERT_NE(button, nullptr);
            clickOn(button);
        }
        ASSERT_TRUE(test::waitUntil([&] { return !bar->confirmation().has_value(); }, 5s));
        EXPECT_EQ(calls, k.calls);
        // The old card must be gone before the next row, or that row's wait for a visible card
        // could be met by this one.
        ASSERT_TRUE(test::waitUntil([&] { return !bar->confirmationBox(); }, 5s));
        test::processEvents(100ms);
        // Nothing the question left behind answers for the next one.
        EXPECT_EQ(calls, k.calls);
    }
}

TEST(RecordingEditorBottomBar, ConfirmationsCallOnlyTheirClosure)
{
    RecordingEditorBottomBar bar(nullptr, nullptr);
    bar.showsDialogs = false;
    std::vector<std::string> calls;
    RecordingEditorBottomBar::Closures c;
    c.onDiscard = [&] { calls.push_back("discard"); };
    c.onRerecord = [&] { calls.push_back("rerecord"); };
    c.onRestore = [&] { calls.push_back("restore"); };
    c.onCancelGifSelection = [&] { calls.push_back("cancelGif"); };
    // Records both arguments in one word, so the final comparison shows the destination and
    // whether the edits are applied first.
    c.onExportGifPortion = [&](GifExportDelivery d, bool apply) {
        calls.push_back(std::string(d == GifExportDelivery::copyToClipboard ? "copy" : "save") + (apply ? "+apply" : ""));
    };
    bar.setClosures(c);
    RecordingEditorBottomBar::Inputs in;
    // With an id the recording counts as uploaded, so the question below must use the wording that
    // names the account.
    in.hashedId = QStringLiteral("abc");
    bar.setInputs(in);

    bar.raiseConfirmation(RecordingEditorBottomBar::Confirmation::discard);
    EXPECT_EQ(bar.confirmationBox()->informativeText(), BottomBarTexts::deleteDialog(true).message);
    bar.answer(1); // Cancel
    bar.raiseConfirmation(RecordingEditorBottomBar::Confirmation::rerecord);
    bar.answer(0);
    // canRestore was left unset, so no question opens, and the answer that follows must not reach
    // a closure.
    bar.raiseConfirmation(RecordingEditorBottomBar::Confirmation::restore); // not offered: nothing
    bar.answer(0);
    EXPECT_EQ(calls, std::vector<std::string> { "rerecord" });

    // Copy GIF with pending edits asks; without, exports at once.
    calls.clear();
    in.gifSelectionMode = true;
    in.hasEdits = true;
    bar.setInputs(in);
    bar.copyGifButton()->click();
    ASSERT_EQ(bar.confirmation(), RecordingEditorBottomBar::Confirmation::gifApplyAndExport);
    EXPECT_EQ(bar.confirmationBox()->text(), QStringLiteral("Apply edits and copy GIF?"));
    // This question has three answers: 0 applies the edits first, 1 goes on without them and 2
    // cancels.
    bar.answer(0);
    bar.copyGifButton()->click();
    bar.answer(1);
    bar.exportGifButton()->click();
    EXPECT_EQ(bar.confirmationBox()->text(), QStringLiteral("Apply edits and export as GIF?"));
    bar.answer(2);
    // With no edits pending the export runs straight from the click, without a question and
    // without the apply flag.
    in.hasEdits = false;
    bar.setInputs(in);
    bar.exportGifButton()->click();
    bar.cancelGifButton()->click();
    // The question cancelled with index 2 leaves no entry; "save" comes from the later click
    // without edits.
    EXPECT_EQ(calls, (std::vector<std::string> { "copy+apply", "copy", "save", "cancelGif" }));
}

// The visibility menu shows each choice's subtitle under its title, in the menu itself; a click on
// a choice chooses it.
TEST(ShareLinkVisibilityCaret, ChoicesShowTheirSubtitlesAndAClickChoosesOne)
{
    using namespace std::chrono_literals;
    QWidget window;
    window.resize(400, 200);
    auto* caret = new ShareLinkVisibilityCaret(&window);
    caret->move(20, 20);
    // The second argument tells whether copying is possible, which decides the caret's fill.
    caret->setInputs(link(ShareLinkVisibility::unlocked), true);
    std::vector<ShareLinkVisibility> chosen;
    caret->onChangeVisibility = [&](ShareLinkVisibility v) { chosen.push_back(v); };
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s));
    const QPoint at = caret->mapToGlobal(caret->rect().center());
    test::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    ASSERT_TRUE(test::waitUntil([&] { return caret->underMouse(); }, 5s));
    test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    // Clears itself if the menu is destroyed, so the last check can accept a menu that is hidden
    // or already gone.
    QPointer<QMenu> menu;
    ASSERT_TRUE(test::waitUntil([&] {
        // The menu is found among the caret's children by being visible, which also proves that
        // the click opened it.
        for (QMenu* m : caret->findChildren<QMenu*>())
            if (m->isVisible())
                menu = m;
        return menu != nullptr;
    }, 5s));
    QWidget* locked = nullptr;
    for (QAction* a : menu->actions()) {
        // The choices are widgets placed in the menu; entries of another kind, such as a divider,
        // have no subtitle to check.
        auto* item = qobject_cast<QWidgetAction*>(a);
        if (!item)
            continue;
        QWidget* w = item->defaultWidget();
        ASSERT_NE(w, nullptr) << a->text().toStdString();
        EXPECT_FALSE(w->accessibleDescription().isEmpty()) << a->text().toStdString();
        // Two lines tall: the title and, under it, the subtitle.
        EXPECT_GE(w->height(), QFontMetrics(menu->font()).height() * 2) << a->text().toStdString();
        if (a->text() == ShareLinkTexts::option(ShareLinkVisibility::locked).title)
            locked = w;
    }
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(locked->accessibleDescription(), ShareLinkTexts::option(ShareLinkVisibility::locked).subtitle);
    test::processEvents(200ms);
    // Clicks the middle of the choice's own widget, so the widget has to let the click choose the
    // action and close the menu.
    const QPoint p = locked->mapToGlobal(locked->rect().center());
    test::xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    test::processEvents(100ms);
    test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(test::waitUntil([&] { return !chosen.empty(); }, 5s)) << "the click chose nothing";
    EXPECT_EQ(chosen, std::vector<ShareLinkVisibility>{ShareLinkVisibility::locked});
    EXPECT_TRUE(test::waitUntil([&] { return !menu || !menu->isVisible(); }, 5s));
}

TEST(ShareLinkSplitButton, CopiesTheCommentsLink)
{
    ShareLinkSplitButton button;
    ShareLinkSplitButton::Inputs in;
    in.hashedId = QStringLiteral("abc");
    button.setInputs(in);
    EXPECT_FALSE(button.canCopy()); // the menu is offered: the link must have loaded
    // Once the link is declared unavailable, the id is enough to copy and the visibility menu is
    // withdrawn.
    in.shareLinkUnavailable = true;
    button.setInputs(in);
    EXPECT_TRUE(button.canCopy());
    EXPECT_FALSE(button.caret()->isVisibleTo(&button));
    // A loaded link is used as it stands, with the query that opens its comments tab added.
    EXPECT_EQ(ShareLinkTexts::linkToCopy(link(), std::nullopt, std::nullopt),
        QStringLiteral("https://share.example/abc?active_tab=comments"));
    // Without a loaded link the address would be built from the id and the given origin; a foreign
    // origin gives nothing to copy.
    EXPECT_EQ(ShareLinkTexts::linkToCopy(std::nullopt, QStringLiteral("abc"), QStringLiteral("https://evil.example")),
        std::nullopt);
}

// Two copies 1 s apart: the confirmation ends 1.5 s after the first and does not come back for
// the second, on the share split button and on the copy-link button alike.
TEST(ShareLinkSplitButton, EachCopyEndsItsOwnConfirmation)
{
    // Both buttons run on this one clock, which the test moves by hand, so the delays take no real
    // time.
    auto clock = std::make_shared<test::FakeEditorScheduler>();
    ShareLinkSplitButton split;
    split.scheduler = clock;
    ShareLinkSplitButton::Inputs in;
    in.hashedId = QStringLiteral("abc");
    in.shareLinkUnavailable = true;
    split.setInputs(in);
    CopyLinkButton copy;
    copy.scheduler = clock;
    copy.setHashedId(QStringLiteral("abc"));

    // The two buttons are different classes; pairing a press with a query lets one loop put both
    // through the same steps.
    struct Button {
        const char* name;
        std::function<void()> press;
        std::function<bool()> confirming;
    };
    const Button buttons[] = {
        {"share split button", [&] { split.copySegment()->click(); }, [&] { return split.showCopied(); }},
        {"copy link button", [&] { copy.click(); }, [&] { return copy.showCopied(); }},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.name);
        b.press();
        ASSERT_TRUE(b.confirming());
        // Counting from the first press: the second comes at 1.0 s, the confirmation still stands
        // at 1.49 s and is over at 1.51 s.
        clock->advance(1.0);
        b.press();
        EXPECT_TRUE(b.confirming());
        clock->advance(0.49);
        EXPECT_TRUE(b.confirming());
        clock->advance(0.02);
        EXPECT_FALSE(b.confirming()) << "the second copy held the first one's confirmation";
        // Reaches 2.51 s, just past 2.5 s, where a confirmation timed from the second press would
        // end.
        clock->advance(1.0);
        EXPECT_FALSE(b.confirming()) << "the confirmation came back";
        // Lets whatever is still scheduled run out before the next button uses the same clock.
        clock->advance(5);
    }
    // With its confirmation over, the button must be announced by its ordinary name again.
    EXPECT_EQ(split.copySegment()->accessibleName(), QStringLiteral("Share"));
}

TEST(TimelineZoomSlider, ButtonsStepBetweenStops)
{
    double zoom = 1;
    TimelineZoomSlider slider(16);
    // The slider reads the value through one function and writes it through the other. After a
    // change from outside, refresh is needed to bring its buttons up to date.
    slider.zoom = [&] { return zoom; };
    slider.setZoom = [&](double z) { zoom = z; };
    slider.refresh();
    EXPECT_FALSE(slider.zoomOutButton()->isEnabled());
    slider.zoomInButton()->click();
    EXPECT_NEAR(zoom, 2, 1e-9);
    // Within a small tolerance of the maximum 16, so a rounding remainder does not leave a button
    // enabled that could do nothing visible.
    zoom = 15.9995;
    slider.refresh();
    EXPECT_FALSE(slider.zoomInButton()->isEnabled());
    // The track is logarithmic: halfway along, 55 / 110, gives 16 to the power 0.5, which is 4,
    // where a linear track would give about 8.5.
    slider.dragChanged(55);
    EXPECT_NEAR(zoom, 4, 1e-9); // half of a 110-point track at maximum 16
}

TEST(EditorToast, UndoLeavesTheTimerAndANewItemRestartsIt)
{
    EditorToast toast;
    int undos = 0, dismissals = 0;
    toast.onUndo = [&] { ++undos; };
    toast.onDismiss = [&] { ++dismissals; };
    toast.setItem({ QUuid::createUuid(), QStringLiteral("Zoom deleted"), true });
    toast.show();
    EXPECT_EQ(toast.accessibleName(), QStringLiteral("Zoom deleted"));
    // Undo reports through its own callback and does not dismiss the toast as well.
    toast.undoButton()->click();
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(dismissals, 0);
    // A new item replaces the text and the undo offer together: the last field is false, so the
    // button must go.
    toast.setItem({ QUuid::createUuid(), QStringLiteral("Layout deleted"), false });
    EXPECT_FALSE(toast.undoButton()->isVisibleTo(&toast));
    toast.hide(); // removed by its host: never dismisses
    // Handles pending events for a moment, so that a dismissal queued by hiding would still be
    // counted.
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(dismissals, 0);
}

// A disabled segment fades its blue fill alone: the label stays white. The caret's fill follows
// whether the split button can copy, also while it is disabled for want of a link to change.
TEST(AccentSegmentButton, DisabledFadesTheFillAloneAndTheCaretFollowsCanCopy)
{
    QWidget window;
    window.resize(300, 60);
    // A known white background, against which a faded fill comes out measurably lighter.
    window.setStyleSheet(QStringLiteral("background: white;"));
    auto* segment = new AccentSegmentButton(&window);
    segment->setText(QStringLiteral("WWWWWW"));
    segment->setGeometry(10, 10, 160, 40);
    auto* caret = new ShareLinkVisibilityCaret(&window);
    caret->setGeometry(200, 10, 26, 40);
    window.show();
    QCoreApplication::processEvents();
    const auto shot = [&](QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QColor blue = OrvelColors::tavimoBlue();
    // Four pixels from the left at mid-height: on the fill, but well left of the centred label.
    const auto fillOf = [](const QImage& img) { return img.pixelColor(4, img.height() / 2); };
    // The brightest pixel as a gray value from 0 to 255, enough to tell whether white strokes are
    // present.
    const auto whitest = [](const QImage& img) {
        int best = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                best = std::max(best, qGray(img.pixel(x, y)));
        return best;
    };
    // Taken while the segment is enabled; the later brightness checks, the caret's included,
    // compare with it.
    const QColor enabledFill = fillOf(shot(segment));
    segment->setEnabled(false);
    QCoreApplication::processEvents();
    const QImage disabled = shot(segment);
    EXPECT_NEAR(enabledFill.blue(), blue.blue(), 3);
    // Fading over white raises the gray value; a margin of 60 keeps small differences in rendering
    // from passing as a fade.
    EXPECT_GT(qGray(fillOf(disabled).rgb()), qGray(enabledFill.rgb()) + 60) << "the disabled fill is not faded";
    // The label's strokes still reach white over the faded fill.
    EXPECT_GE(whitest(disabled.copy(40, 12, 80, 16)), 250);

    caret->setInputs(std::nullopt, true);  // can copy, no link yet: disabled, but not faded
    QCoreApplication::processEvents();
    EXPECT_FALSE(caret->isEnabled());
    // The caret is disabled here, so a fill that followed the enabled state would already be
    // faded.
    EXPECT_NEAR(fillOf(shot(caret)).blue(), blue.blue(), 3);
    caret->setInputs(std::nullopt, false);
    QCoreApplication::processEvents();
    EXPECT_GT(qGray(fillOf(shot(caret)).rgb()), qGray(enabledFill.rgb()) + 60);
}
