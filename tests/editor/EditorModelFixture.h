/*
 * Drives the editor model in tests without real time or real services. A test sets the fixture's
 * fields, calls make, then moves time with clock.advance or lets posted work run with clock.turn.
 * The service callbacks read those fields when called, so a change to task or signedIn after make
 * shows in the next query. They also capture the fixture's address, so it must not move while its
 * state lives.
 */
#pragma once

#include "editor/EditorScheduler.h"
#include "editor/RecordingEditorState.h"

#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvel::test {

// The editor model's clock under the test's control: delayed calls run when the test advances
// time past them, posted calls when it lets a turn of the main loop pass.
class FakeEditorScheduler : public EditorScheduler {
public:
    double now = 0;

    Handle after(double seconds, std::function<void()> fn) override
    {
        // The due time is absolute: a timer set inside a callback counts from that callback's due
        // time, not from the end of the running advance.
        m_timers[m_next] = Timer{now + seconds, std::move(fn)};
        return m_next++;
    }
    // Cancelling a handle that has already fired or was never given out erases nothing.
    void cancel(Handle handle) override { m_timers.erase(handle); }
    void post(std::function<void()> fn) override { m_posted.push_back(std::move(fn)); }

    // One turn of the main loop: everything posted so far (and what that posts) runs.
    void turn()
    {
        while (!m_posted.empty()) {
            // The batch is taken out first because a callback may post, and growing the vector
            // being iterated would invalidate the loop.
            auto batch = std::move(m_posted);
            m_posted.clear();
            for (auto& fn : batch)
                fn();
        }
    }
    void advance(double seconds)
    {
        turn();
        const double target = now + seconds;
        for (;;) {
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                // The strict comparison lets the lowest handle win a tie, so equal due times fire
                // in the order they were set. The slack absorbs rounding: 0.1 s set at 0.2 is due
                // at 0.30000000000000004, yet advance(0.3) from zero still runs it.
                if (it->second.due <= target + 1e-12 && (next == m_timers.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == m_timers.end())
                break;
            now = next->second.due;
            auto fn = std::move(next->second.fn);
            // Erased before the call, so the callback can cancel its own handle or add timers
            // freely.
            m_timers.erase(next);
            fn();
            turn();
        }
        now = target;
    }
    size_t pendingTimers() const { return m_timers.size(); }

private:
    struct Timer {
        double due = 0;
        std::function<void()> fn;
    };
    Handle m_next = 1;
    std::map<Handle, Timer> m_timers;
    std::vector<std::function<void()>> m_posted;
};

inline QUuid clipID(int n)
{
    // Equal numbers give equal ids across calls; 0 gives the null QUuid, so number clips from 1.
    return QUuid(static_cast<uint>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

inline EditIntent::Clip clip(int n, double start, double end, bool muted = false, double volume = 1.0)
{
    return EditIntent::Clip{clipID(n), start, end, muted, volume};
}

inline ZoomKeyframe zoom(const std::string& id, double start, double end, ZoomSource source = ZoomSource::manual,
                         double in = 0.5, double out = 0.5)
{
    ZoomKeyframe k;
    k.id = id;
    k.target = {0.5, 0.5};
    k.scale = 2;
    k.startTime = start;
    k.endTime = end;
    k.inDuration = in;
    k.outDuration = out;
    k.source = source;
    return k;
}

inline EditorLayoutSegment section(const std::string& id, double start)
{
    EditorLayoutSegment s;
    s.id = id;
    s.startTime = start;
    return s;
}

// One editor state over fake services: an upload task the test sets, sign-in and auto-upload
// switches, and a record of what the state called.
struct EditorModelFixture {
    FakeEditorScheduler clock;
    std::optional<UploadTask> task;
    std::optional<QString> remote;
    bool signedIn = false;
    bool autoUpload = false;
    std::vector<QString> calls;
    // Declared last, so it is destroyed first, while the clock and the fields its callbacks use
    // still exist.
    std::unique_ptr<RecordingEditorState> state;

    RecordingEditorState::Services services()
    {
        RecordingEditorState::Services s;
        s.uploadTask = [this](const QString&) { return task; };
        s.remoteHashedId = [this](const QString&) { return remote; };
        s.isAuthenticated = [this] { return signedIn; };
        s.autoUploadEnabled = [this] { return autoUpload; };
        s.lastStageBackground = [] { return std::optional<StageBackground>(); };
        s.markEditApplyStarted = [this](const QString&) { calls.push_back(QStringLiteral("markEditApplyStarted")); };
        s.trackEditBreakdown = [this](const QString&, const std::optional<QString>&, const EditApplyBreakdown&) {
            calls.push_back(QStringLiteral("trackEditBreakdown"));
        };
        s.restoreCompositeFromRaw = [this](const QString&) { calls.push_back(QStringLiteral("restore")); };
        return s;
    }

    // A second call replaces the state, leaving references from the first one dangling.
    RecordingEditorState& make(std::vector<EditIntent::Clip> clips, double duration = 10,
                                QString videoURL = QStringLiteral("/nonexistent/Tavimo_Recording_x.mp4"),
                                std::optional<QString> eventsURL = std::nullopt)
    {
        RecordingEditorState::Inputs in;
        in.videoURL = std::move(videoURL);
        in.duration = duration;
        in.eventsURL = std::move(eventsURL);
        in.canvasRect = RectD{0, 0, 1920, 1080};
        in.initialClips = std::move(clips);
        state = std::make_unique<RecordingEditorState>(in, services(), &clock);
        return *state;
    }
};

} // namespace orvel::test
