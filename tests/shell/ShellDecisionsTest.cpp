// The shell's decisions that need no running program: quit, intents, update channels, links and
// notification routes.

#include "shell/AppDelegate.h"
#include "platform/desktop/ReducedMotion.h"
#include "service/ServiceHosts.h"
#include "shell/NotificationTapRoute.h"
#include "shell/RecordingIntents.h"
#include "shell/TerminationDecision.h"

#include <QCloseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace orvel;
using Reply = TerminationDecision::Reply;

namespace {

// A window that declines its close: by hiding itself instead (as the teleprompter does), or by
// staying to ask its own question (as an editor with edits does).
class DecliningWindow : public QWidget {
public:
    explicit DecliningWindow(bool hides) : m_hides(hides) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (m_hides)
            hide();
    }

private:
    bool m_hides;
};

} // namespace

// The quit closes every window whatever one of them answers: a window that declines by hiding
// itself, in any place of the order, leaves no other open; one that stays to ask holds the quit
// with the others closed. (The toolkit's close-all stopped at the first decline, so whichever
// windows came after the teleprompter in that run's order stayed open, and the program with them.)
TEST(QuitWindows, ADecliningWindowLeavesNoOtherOpen)
{
    for (int place = 0; place < 3; ++place) {
        std::vector<std::unique_ptr<QWidget>> windows;
        for (int i = 0; i < 3; ++i)
            windows.push_back(i == place ? std::make_unique<DecliningWindow>(true) : std::make_unique<QWidget>());
        for (const auto& w : windows)
            w->show();
        EXPECT_TRUE(AppDelegate::closeWindowsForQuit()) << "declining window at " << place;
        for (const auto& w : windows)
            EXPECT_FALSE(w->isVisible()) << "declining window at " << place;
    }

    auto asking = std::make_unique<DecliningWindow>(false);
    auto other = std::make_unique<QWidget>();
    asking->show();
    other->show();
    EXPECT_FALSE(AppDelegate::closeWindowsForQuit());
    EXPECT_TRUE(asking->isVisible());
    EXPECT_FALSE(other->isVisible());
}

TEST(TerminationDecision, Table)
{
    struct Case {
        std::optional<bool> updaterBusy;
        bool recording, starting, inFlight;
        TerminationDecision expected;
    };
    const Case cases[] = {
        // The updater's quit while busy is refused and the install re-armed, whatever records.
        {true, true, false, false, {Reply::cancel, true, false, false}},
        {true, false, true, false, {Reply::cancel, true, false, false}},
        // The updater's quit while idle goes through the normal decision.
        {false, false, false, false, {Reply::now, false, false, false}},
        // Quit during the countdown cancels the start and quits at once.
        {std::nullopt, false, true, false, {Reply::now, false, true, false}},
        {std::nullopt, false, false, true, {Reply::now, false, false, false}},
        // Quit while recording stops it first; a second quit starts no second stop.
        {std::nullopt, true, false, false, {Reply::later, false, false, true}},
        {std::nullopt, true, false, true, {Reply::later, false, false, false}},
    };
    for (const Case& c : cases) {
        const auto decision = TerminationDecision::decide({c.updaterBusy, c.recording, c.starting, c.inFlight});
        EXPECT_EQ(decision, c.expected) << "updater=" << (c.updaterBusy ? int(*c.updaterBusy) : -1)
                                        << " recording=" << c.recording << " starting=" << c.starting
                                        << " inFlight=" << c.inFlight;
    }
}

TEST(RecordingIntents, StatusWinsInOrder)
{
    struct Case {
        RecordingIntentFlags flags;
        RecordingIntentStatus status;
        const char* dialog;
    };
    const Case cases[] = {
        {{}, RecordingIntentStatus::idle, "Not recording."},
        {{false, true}, RecordingIntentStatus::starting, "A recording is starting."},
        {{true}, RecordingIntentStatus::recording, "Recording is in progress."},
        {{true, false, false, true}, RecordingIntentStatus::paused, "Recording is paused."},
        // Stopping wins over everything else.
        {{true, true, true, true}, RecordingIntentStatus::stopping, "Recording is stopping."},
    };
    for (const Case& c : cases) {
        const auto result = RecordingIntents::status(c.flags);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.dialog, QString::fromUtf8(c.dialog));
    }
}

TEST(RecordingIntents, StartAndPauseAnswers)
{
    EXPECT_EQ(RecordingIntents::startRefusal({false, true}, false, true), RecordingIntentError::alreadyRecording);
    EXPECT_EQ(RecordingIntents::startRefusal({true}, false, true), RecordingIntentError::alreadyRecording);
    // Audio-only and camera-only starts need no screen permission.
    EXPECT_EQ(RecordingIntents::startRefusal({}, false, false), std::nullopt);
    EXPECT_EQ(RecordingIntents::startRefusal({}, true, false), RecordingIntentError::screenPermissionRequired);

    EXPECT_EQ(RecordingIntents::pauseResumeAnswer({}).error, RecordingIntentError::notRecording);
    EXPECT_EQ(RecordingIntents::pauseResumeAnswer({true, false, true}).error, RecordingIntentError::notRecording);
    EXPECT_EQ(RecordingIntents::pauseResumeAnswer({true}).dialog, "Recording paused.");
    EXPECT_EQ(RecordingIntents::pauseResumeAnswer({true, false, false, true}).dialog, "Resuming recording.");
    EXPECT_EQ(RecordingIntents::pauseResumeAnswer({true, false, false, true, true}).dialog,
              QString::fromUtf8("Resume countdown cancelled \u2014 the recording is still paused."));
    EXPECT_EQ(errorText(RecordingIntentError::notRecording), "No recording is in progress.");

    EXPECT_EQ(fromRawValue<RecordingModeAppEnum>(u"audioOnly"), RecordingModeAppEnum::audioOnly);
    EXPECT_EQ(fromRawValue<RecordingModeAppEnum>(u"AudioOnly"), std::nullopt);
    EXPECT_FALSE(RecordingIntents::screenOn(RecordingModeAppEnum::cameraOnly));
    EXPECT_TRUE(RecordingIntents::cameraOn(RecordingModeAppEnum::cameraOnly));
}

TEST(UpdateChannels, StoredChoiceBeatsTheVersion)
{
    using Set = std::set<QString>;
    EXPECT_EQ(AppDelegate::channelsFor(QString("dev"), "2.3.0"), (Set{"beta", "dev"}));
    EXPECT_EQ(AppDelegate::channelsFor(std::nullopt, "2.3.0-beta.1"), (Set{"beta"}));
    EXPECT_EQ(AppDelegate::channelsFor(QString("stable"), "2.3.0-dev.4"), Set{});
    EXPECT_EQ(AppDelegate::channelsFor(QString("nightly"), "2.3.0-dev.4"), (Set{"beta", "dev"}));
}

TEST(SignInLinks, OnlyTheCallbackOnOurSchemeIsAccepted)
{
    EXPECT_TRUE(AppDelegate::isAcceptedURL("tavimo-orvel://oauth-callback?code=k7Q2&state=s"));
    EXPECT_FALSE(AppDelegate::isAcceptedURL("https://oauth-callback?code=1"));
    EXPECT_FALSE(AppDelegate::isAcceptedURL("tavimo-orvel://settings/general"));
    EXPECT_FALSE(AppDelegate::isAcceptedURL("TAVIMO-ORVEL://oauth-callback?code=1"));
    EXPECT_FALSE(AppDelegate::isAcceptedURL("tavimo-orvel:oauth-callback"));
}

TEST(NotificationTapRoute, RoutesAndAllowList)
{
    const QString host = "app.tavimo.com";
    using Kind = NotificationTapRoute::Kind;
    struct Case {
        QVariantMap info;
        Kind kind;
    };
    const Case cases[] = {
        {{{"url", "https://app.tavimo.com/x"}, {"hashedId", "abc"}}, Kind::payloadURL},
        {{{"url", "https://eu.app.tavimo.com/x"}}, Kind::payloadURL},
        // Not https, or not our site: the media page instead, or nothing.
        {{{"url", "http://app.tavimo.com/x"}, {"hashedId", "abc"}}, Kind::managePage},
        {{{"url", "https://evil.example/app.tavimo.com"}}, Kind::none},
        {{{"url", "https://app.tavimo.com.evil.example/"}}, Kind::none},
        {{{"hashedId", "ab_C-9"}, {"type", "comment"}}, Kind::commentsPage},
        {{{"hashedId", "abc"}, {"type", "view"}}, Kind::analyticsPage},
        {{{"hashedId", "abc"}, {"type", "other"}}, Kind::managePage},
        {{{"hashedId", "../admin"}}, Kind::none},
        {{{"hashedId", 42}}, Kind::none},
        {{}, Kind::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NotificationTapRoute::choose(c.info, host).kind, c.kind) << c.info.value("url").toString().toStdString();
}

TEST(NotificationTapRoute, PagesOpenThroughTheLoginRedirect)
{
    const QString host = "app.tavimo.com";
    const auto addressOf = [&](const QVariantMap& info) { return NotificationTapRoute::choose(info, host).address(info); };
    const QVariantMap comment{{"hashedId", "abc"}, {"type", "comment"}};
    ASSERT_TRUE(addressOf(comment));
    EXPECT_EQ(addressOf(comment)->toString(QUrl::FullyEncoded),
              "https://app.tavimo.com/login?redirect_to="
              "https%3A%2F%2Fapp.tavimo.com%2Fmedias%2Fabc%2Fmanage%3Factive_tab%3Dcomments");

    // The account's own address, beside the web app's host or below it, is the base of both the
    // login and the page; the media pages are those the rest of the program links to.
    for (const char* account : {"https://acme.tavimo.com", "https://acme.app.tavimo.com"}) {
        const QString base = QString::fromLatin1(account);
        const QVariantMap view{{"hashedId", "abc"}, {"type", "view"}, {"accountURL", base}};
        ASSERT_TRUE(addressOf(view)) << account;
        EXPECT_EQ(addressOf(view)->toString(QUrl::FullyEncoded),
                  base + "/login?redirect_to=" + QString::fromLatin1(QUrl::toPercentEncoding(base + "/medias/abc/analytics")));
        const QVariantMap manage{{"hashedId", "abc"}, {"accountURL", base}};
        EXPECT_EQ(addressOf(manage), ServiceHosts::mediaManageURL("abc", base)) << account;
    }

    // An account address off our site would send the sign-in elsewhere: nothing opens.
    const QVariantMap foreign{{"hashedId", "abc"}, {"accountURL", "https://evil.example"}};
    EXPECT_EQ(addressOf(foreign), std::nullopt);
    // A payload URL opens as it is.
    const QVariantMap direct{{"url", "https://app.tavimo.com/medias/abc"}};
    EXPECT_EQ(addressOf(direct), QUrl("https://app.tavimo.com/medias/abc"));
}

// The tray ring's arc follows the upload's progress with an eased quarter second, not a jump: from
// where it stood while the ring shows, from nothing after a hidden or spinning ring, never past a
// full ring.
TEST(StatusArc, EasesToTheProgressFromWhereItStood)
{
    if (ReducedMotion::shared().isOn())
        GTEST_SKIP() << "the desktop asks for less motion: the arc jumps there";
    double now = 100;
    const auto saved = OrvelMotionClock::now();
    OrvelMotionClock::now() = [&now] { return now; };
    struct Case {
        double before;     // the arc's length until now
        bool fromNothing;  // the ring was hidden or spinning
        double progress;
        double start, end;
    };
    for (const Case& c : {Case{0.4, false, 0.8, 0.4, 0.8}, Case{0.25, true, 0.5, 0, 0.5}, Case{0.5, false, 1.3, 0.5, 1}}) {
        SCOPED_TRACE(c.progress);
        StatusArc arc;
        arc.set(c.before);
        arc.showProgress(c.progress, c.fromNothing);
        EXPECT_DOUBLE_EQ(arc.value(), c.start);
        EXPECT_TRUE(arc.isMoving());
        now += 0.125;
        // Halfway through the time the default curve has gone most of the way: eased, not linear.
        const double halfway = (arc.value() - c.start) / (c.end - c.start);
        EXPECT_GT(halfway, 0.6);
        EXPECT_LT(halfway, 0.95);
        now += 0.125;
        EXPECT_DOUBLE_EQ(arc.value(), c.end);
        EXPECT_FALSE(arc.isMoving());
    }
    OrvelMotionClock::now() = saved;
}
