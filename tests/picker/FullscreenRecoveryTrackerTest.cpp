/*
 * Drives the full-screen tracker with scripted window lists and swap answers, without any real
 * windows, and checks its state after each poll. A test hands a list to poll, the provider passes
 * it to the tracker, and the tracker may ask the performer for a swap, which is recorded and then
 * answered or held back. Both fakes work on the same Script, which must outlive the tracker that
 * owns them. A new window has to be the candidate in two polls running before a swap is asked for.
 */
#include "capture/FullscreenRecoveryTracker.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace orvel;
using State = FullscreenRecoveryState;

namespace {

// Scripted window lists and swap answers: the tracker's inputs, one per poll.
struct Script {
    // A null entry is a failed query, while an empty vector is a successful query that found no
    // windows.
    std::deque<std::optional<std::vector<WindowSnapshot>>> lists;
    // Every swap asked for, in order, including those that are refused or held.
    std::vector<std::pair<uint32_t, FullscreenRecoveryTrigger>> swaps;
    // Answers for the coming swaps. When the queue is empty, a swap succeeds.
    std::deque<bool> answers;
    std::function<void(bool)> heldSwap;  // when set, the next swap waits for the test
    bool holdNextSwap = false;
};

// Answers within the call itself and uses up one list each time. The queue must not be empty then,
// so a list has to be added before the tracker polls.
class ScriptedProvider : public WindowSnapshotProvider {
public:
    explicit ScriptedProvider(Script& s) : m_s(s) {}
    void windowSnapshots(std::function<void(std::optional<std::vector<WindowSnapshot>>)> completion) override
    {
        auto next = m_s.lists.front();
        m_s.lists.pop_front();
        completion(next);
    }
    Script& m_s;
};

// Records the request first, so a test sees a swap even while its answer is held back.
class ScriptedPerformer : public FilterSwapPerforming {
public:
    explicit ScriptedPerformer(Script& s) : m_s(s) {}
    void performFilterSwap(const WindowSnapshot& w, FullscreenRecoveryTrigger t, std::function<void(bool)> completion) override
    {
        m_s.swaps.emplace_back(w.windowID, t);
        if (m_s.holdNextSwap) {
            // Cleared at once, so one setting holds exactly one swap.
            m_s.holdNextSwap = false;
            m_s.heldSwap = std::move(completion);
            return;
        }
        const bool ok = m_s.answers.empty() ? true : m_s.answers.front();
        if (!m_s.answers.empty())
            m_s.answers.pop_front();
        completion(ok);
    }
    Script& m_s;
};

const QRectF kDisplay(0, 0, 1920, 1080);

// By default a window of the recorded application without a title. Tests vary the size, title or
// bundle to make it a candidate or not.
WindowSnapshot app(uint32_t id, double w, double h, std::optional<QString> title = std::nullopt, QString bundle = QStringLiteral("com.app"))
{
    return {id, std::move(bundle), std::move(title), QRectF(0, 0, w, h), 0, true};
}

class TrackerTest : public ::testing::Test {
protected:
    // The recorded window has ID 1 and belongs to com.app. The title decides which window is taken
    // on return, and the display sets the size that counts as full screen.
    std::unique_ptr<FullscreenRecoveryTracker> make(std::optional<QString> title = QStringLiteral("Doc"), QRectF display = kDisplay)
    {
        FullscreenRecoveryTracker::OriginalContext ctx{1, QStringLiteral("com.app"), std::move(title), 9, display};
        return std::make_unique<FullscreenRecoveryTracker>(ctx, std::make_unique<ScriptedProvider>(script),
                                                           std::make_unique<ScriptedPerformer>(script));
    }
    void poll(FullscreenRecoveryTracker& t, std::optional<std::vector<WindowSnapshot>> list)
    {
        script.lists.push_back(std::move(list));
        bool done = false;
        const size_t swapsBefore = script.swaps.size();
        t.poll([&] { done = true; });
        // A held swap can keep the poll from finishing, so a new held swap ends the wait too. The
        // count is compared because heldSwap stays set during later polls.
        ASSERT_TRUE(test::waitUntil([&] { return done || (script.swaps.size() > swapsBefore && script.heldSwap); }));
    }
    Script script;
};

TEST_F(TrackerTest, EnterAndExitFullScreenNeedTwoPollsEach)
{
    auto t = make();
    const auto fs = app(2, 1920, 1080);
    // Window 2 already fills the display, but it is no candidate while window 1 is still listed.
    poll(*t, std::vector{app(1, 800, 600), fs});
    EXPECT_EQ(t->state(), State::idle()) << "recorded window still listed";
    poll(*t, std::vector{fs});
    EXPECT_EQ(t->state(), State::candidatePending(fs));
    EXPECT_TRUE(script.swaps.empty());
    poll(*t, std::vector{fs});
    EXPECT_EQ(t->state(), State::fullscreenActive(2));
    ASSERT_EQ(script.swaps.size(), 1u);
    EXPECT_EQ(script.swaps[0], std::make_pair(2u, FullscreenRecoveryTrigger::enterFullscreen));

    poll(*t, std::vector{fs});
    EXPECT_EQ(t->state(), State::fullscreenActive(2));
    // Full screen ends: two normal windows come back; the one with the recorded title is taken.
    const auto other = app(3, 800, 600, QStringLiteral("Other"));
    const auto doc = app(4, 800, 600, QStringLiteral("Doc"));
    poll(*t, std::vector{other, doc});
    EXPECT_EQ(t->state(), State::returnPending(doc));
    poll(*t, std::vector{other, doc});
    EXPECT_EQ(t->state(), State::idle());
    // Two swaps in all, one in and one out: the extra poll in full screen asked for none.
    ASSERT_EQ(script.swaps.size(), 2u);
    EXPECT_EQ(script.swaps[1], std::make_pair(4u, FullscreenRecoveryTrigger::exitFullscreen));
}

TEST_F(TrackerTest, CandidatesThatDoNotHoldNeverSwap)
{
    auto t = make();
    poll(*t, std::vector{app(2, 1920, 1080)});
    // Another window takes the place of the candidate, so the count of two polls starts again with
    // window 5.
    poll(*t, std::vector{app(5, 1920, 1080)});
    EXPECT_EQ(t->state(), State::candidatePending(app(5, 1920, 1080)));
    poll(*t, std::vector{app(2, 1920, 1080)});
    poll(*t, std::vector<WindowSnapshot>{});
    EXPECT_EQ(t->state(), State::idle());
    EXPECT_TRUE(script.swaps.empty());
    // A failed query changes nothing.
    poll(*t, std::nullopt);
    EXPECT_EQ(t->state(), State::idle());
}

TEST_F(TrackerTest, SizeRules)
{
    auto t = make();
    // Far from display-sized, yet a candidate: the share of the display decides here, while
    // isDisplaySized allows less than 2 points of difference.
    EXPECT_TRUE(t->findFullscreenCandidate({app(2, 1920, 810)})) << "75 % of the display";
    EXPECT_FALSE(t->findFullscreenCandidate({app(2, 1920, 745)})) << "about 69 %";
    EXPECT_FALSE(t->isDisplaySized(app(2, 1918, 1080))) << "exactly 2 pt off";
    EXPECT_TRUE(t->isDisplaySized(app(2, 1918.5, 1080)));
    EXPECT_FALSE(t->findFullscreenCandidate({app(2, 1920, 1080, {}, QStringLiteral("com.other"))}));
    WindowSnapshot layered = app(2, 1920, 1080);
    layered.windowLayer = 3;
    EXPECT_FALSE(t->findFullscreenCandidate({layered}));

    auto zero = make(QStringLiteral("Doc"), QRectF());
    // With an empty display rectangle there is no share to work out, so only the distance from 0 x
    // 0 counts: 1.5 is under 2 and passes, a width of 2 does not.
    EXPECT_TRUE(zero->findFullscreenCandidate({app(2, 1.5, 1.5)}));
    EXPECT_FALSE(zero->findFullscreenCandidate({app(2, 2, 1)}));

    // Titles: untitled windows never match; without a match the first listed is taken.
    EXPECT_EQ(t->findReturnCandidate({app(3, 800, 600), app(4, 800, 600, QStringLiteral("X"))})->windowID, 3u);
}

TEST_F(TrackerTest, FailedSwapsAndResumedFullScreen)
{
    auto t = make();
    const auto fs = app(2, 1920, 1080);
    script.answers = {false};
    poll(*t, std::vector{fs});
    poll(*t, std::vector{fs});
    EXPECT_EQ(t->state(), State::idle()) << "a refused entry swap ends idle";

    // After a refusal the same window needs two fresh polls before the swap is tried again.
    script.answers = {true};
    poll(*t, std::vector{fs});
    poll(*t, std::vector{fs});
    ASSERT_EQ(t->state(), State::fullscreenActive(2));

    // Full screen comes back while a return is pending.
    poll(*t, std::vector{app(4, 800, 600, QStringLiteral("Doc"))});
    EXPECT_EQ(t->state(), State::returnPending(app(4, 800, 600, QStringLiteral("Doc"))));
    // One poll is enough here: the tracker goes straight back to full screen and takes over the
    // new window ID, 6.
    poll(*t, std::vector{app(6, 1920, 1080)});
    EXPECT_EQ(t->state(), State::fullscreenActive(6));

    // A refused return swap follows the display-sized window of the application.
    const auto doc = app(4, 800, 600, QStringLiteral("Doc"));
    const auto fs7 = app(7, 1920, 1080);
    poll(*t, std::vector{doc, fs7});
    EXPECT_EQ(t->state(), State::returnPending(doc));
    script.answers = {false};
    poll(*t, std::vector{doc, fs7});
    // Ends in full screen on window 7 and not idle, as that window is still listed beside the
    // document.
    EXPECT_EQ(t->state(), State::fullscreenActive(7));
}

TEST_F(TrackerTest, APollDuringASwapChangesNothing)
{
    auto t = make();
    const auto fs = app(2, 1920, 1080);
    poll(*t, std::vector{fs});
    script.holdNextSwap = true;
    poll(*t, std::vector{fs});
    ASSERT_TRUE(script.heldSwap);
    EXPECT_EQ(t->state(), State::swapping(fs));
    // Without a swap under way, an empty list would drop the candidate.
    poll(*t, std::vector<WindowSnapshot>{});
    poll(*t, std::vector{fs});
    EXPECT_EQ(t->state(), State::swapping(fs));
    EXPECT_EQ(script.swaps.size(), 1u);
    // The answer arrives only now, and the state moves on within this call, without another poll.
    script.heldSwap(true);
    EXPECT_EQ(t->state(), State::fullscreenActive(2));
}

} // namespace
