// Writes PNGs of the editor's timeline and bottom bar for scripts/screenshots.sh, standalone on a
// fixture recording (a lavfi test pattern with a tone): zoom 1 and 8, badges and "MUTE", selected
// handles, the reorder ghost, the clip popover, a GIF range, the bar signed out, uploading, ready,
// waiting for the link, in GIF mode, a dialog, the toast and the status chips; light and dark.

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "editor/ClipAudioPopover.h"
#include "editor/RecordingEditorBottomBar.h"
#include "editor/RecordingTimelineView.h"
#include "render/WaveformGenerator.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QFrame>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

using namespace orvel;
using shots::settle;

namespace {

// The window and the given popups open beside it, as one picture.
void shoot(QWidget* window, const QString& name, std::initializer_list<QWidget*> extras = {})
{
    // The pause comes before the grab because callers change inputs and call this straight away.
    // Popups are separate windows, so they are missing from the picture unless passed in extras.
    settle(300);
    shots::save(shots::grabWindow(window, 0, extras), name);
}

// The editor's state the timeline is bound to.
struct State {
    // In source order: the trim bindings take the first clip's start and the last clip's end as
    // the ends of the recording.
    std::vector<EditIntent::Clip> clips;
    std::optional<QUuid> selected;
    std::optional<GifRange> gif;
    double zoom = 1;
    // The timeline's clock. It moves when main adds to it, so a held press can be staged without
    // waiting.
    double now = 0;
};

class Window : public QWidget {
public:
    // The bar is given the addresses of session and oauth, so both must outlive the window.
    Window(const QString& video, double duration, std::optional<Waveform> waveform, TavimoAuthManager& session,
        OAuthManager& oauth)
        : m_video(video)
        , m_duration(duration)
        , m_waveform(std::move(waveform))
    {
        setWindowTitle(QStringLiteral("Timeline"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 12, 0, 0);
        column->setSpacing(0);
        auto* top = new QHBoxLayout;
        top->setContentsMargins(16, 0, 16, 8);
        chip = new EditorStatusChip(this);
        top->addWidget(chip);
        top->addStretch(1);
        slider = new TimelineZoomSlider(8, 110, 14, this);
        slider->zoom = [this] { return state.zoom; };
        // The timeline holds no link to the slider, so a new zoom is stored first and the timeline
        // then told to read it again. The lambda looks up the timeline member when it runs, so it
        // must not be called before that member is assigned below.
        slider->setZoom = [this](double z) {
            state.zoom = z;
            timeline->refresh();
        };
        top->addWidget(slider);
        column->addLayout(top);
        timeline = new RecordingTimelineView(this);
        timeline->clock = [this] { return state.now; };
        column->addWidget(timeline);
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        column->addWidget(divider);
        bar = new RecordingEditorBottomBar(&session, &oauth, this);
        bar->showsDialogs = true;
        column->addWidget(bar);
        column->addStretch(1);

        RecordingTimelineView::Bindings b;
        // Bindings are getter and setter pairs. With no clips the start reads 0, but the setter
        // writes through front() and needs at least one clip. For clip(2.5, 17) the pair reads 2.5
        // here and 17 at the end.
        b.trimStart = { [this] { return state.clips.empty() ? 0.0 : state.clips.front().sourceStart; },
            [this](double v) { state.clips.front().sourceStart = v; } };
        // With no clips this falls back to the whole duration, so an empty list reads as an
        // untrimmed recording.
        b.trimEnd = { [this] { return state.clips.empty() ? m_duration : state.clips.back().sourceEnd; },
            [this](double v) { state.clips.back().sourceEnd = v; } };
        b.selectedClipID = { [this] { return state.selected; }, [this](std::optional<QUuid> v) { state.selected = v; } };
        b.gifSelection = { [this] { return state.gif; }, [this](std::optional<GifRange> v) { state.gif = v; } };
        b.timelineZoom = { [this] { return state.zoom; }, [this](double v) { state.zoom = v; } };
        timeline->setBindings(b);
    }

    // Call this after changing state.clips: the timeline gets a copy in its inputs, not a view of
    // the list. The domain is rebuilt from the same clips each time so the two agree. With clips
    // 0–6, 7–13 and 14–20 the stretches 6–7 and 13–14 collapse, leaving 18 s of the 20. The slider
    // is refreshed too, since state.zoom may have been written from outside it.
    void push(double playhead)
    {
        RecordingTimelineView::Inputs in;
        in.videoURL = m_video;
        in.duration = m_duration;
        in.clips = state.clips;
        in.playbackPosition = playhead;
        in.waveform = m_waveform;
        // As the editor builds it: the removed stretches between clips in source order collapsed.
        in.domain = TimelineDomain::fromClips(state.clips, 0, m_duration);
        timeline->setInputs(in);
        slider->refresh();
    }

    State state;
    // These four widgets are children of the window, which deletes them.
    RecordingTimelineView* timeline;
    RecordingEditorBottomBar* bar;
    EditorStatusChip* chip;
    TimelineZoomSlider* slider;

private:
    QString m_video;
    double m_duration;
    std::optional<Waveform> m_waveform;
};

// Two settings have to change together: the app's own appearance override and the application
// palette that stock Qt widgets draw with. It runs before a Window is built, so the widgets start
// out in the right scheme.
void scheme(OrvelScheme s)
{
    OrvelAppearance::shared().setOverride(s);
    qApp->setPalette(OrvelAppearance::palette(s));
    settle(200);
}

// Times are seconds in the source. Every call makes a fresh id, so a selection does not survive
// rebuilding the list: assign the clips first, then take the id from them.
EditIntent::Clip clip(double a, double b, bool muted = false)
{
    return { QUuid::createUuid(), a, b, muted, 1.0 };
}

} // namespace

// Exits with 2 when no output folder is taken, 1 when the fixture cannot be made and 0 otherwise.
// Within one scheme the scenes share a window and input structs, so each starts from what the one
// before left behind; moving or removing a scene can change the pictures after it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;

    // The fixture: 20 s of the test pattern with a tone that swells and fades.
    QTemporaryDir scratch;
    // The folder and the video in it are deleted when scratch goes out of scope at the end of
    // main, after both windows are gone.
    const QString video = scratch.path() + QStringLiteral("/fixture.mp4");
    // This blocks until ffmpeg is done. The volume runs from 0.2 at t = 0 to 1.0 near 2.6 s, where
    // 0.6t reaches a quarter turn, and back. eval=frame makes the filter work it out again as t
    // advances; evaluated once, the tone would be flat and the waveform featureless. At 30 frames
    // a second, -g 60 puts keyframes at most 2 s apart.
    const int made = QProcess::execute(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("testsrc=size=640x360:rate=30:duration=20"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:duration=20,volume='0.2+0.8*abs(sin(t*0.6))':eval=frame"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("60"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), video });
    // A failed start gives -2 and a crash -1, so testing for nonzero covers those as well as
    // ffmpeg's own error codes.
    if (made != 0) {
        std::fprintf(stderr, "could not make the fixture\n");
        return 1;
    }
    const auto waveform = WaveformGenerator::generateNow(video, 400).waveform;

    // The callback that receives a URL answers true and does nothing with it, so no browser opens.
    OAuthManager oauth(AuthServices {}, [](const QUrl&) -> QCoro::Task<bool> { co_return true; });
    TavimoAuthManager::Dependencies deps;
    // The session keeps a pointer to oauth, so oauth is declared first: locals are destroyed in
    // reverse order and the session goes before it.
    deps.oauth = &oauth;
    deps.keychainService = QStringLiteral("orvel-timeline-shots");
    TavimoAuthManager session(std::move(deps));

    for (const OrvelScheme s : { OrvelScheme::light, OrvelScheme::dark }) {
        scheme(s);
        const QString suffix = s == OrvelScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        // A new window for each scheme brings back the default State: no selection, no GIF range,
        // zoom 1.
        Window window(video, 20, waveform, session, oauth);
        window.resize(900, 260);
        window.move(40, 40);
        window.state.clips = { clip(0, 20) };
        window.show();
        window.setFocus();
        window.push(6);
        // The thumbnails are waited for once; the later scenes use the same timeline.
        shots::waitUntil([&] { return window.timeline->thumbnails().isLoaded(); }, 20000);

        // Signed out, one clip trimmed at both ends.
        window.state.clips = { clip(2.5, 17) };
        // Left at its defaults this gives the signed-out bar. The same struct is carried from
        // scene to scene, so a field keeps its value until it is changed or the struct is reset.
        RecordingEditorBottomBar::Inputs bar;
        window.bar->setInputs(bar);
        window.push(6);
        shoot(&window, QStringLiteral("timeline-zoom1-signed-out") + suffix);

        // Three clips, the second muted, the first selected; uploading.
        window.state.clips = { clip(0, 6), clip(7, 13, true), clip(14, 20) };
        window.state.selected = window.state.clips[0].id;
        // 9 s lies inside the second clip, 7–13.
        window.push(9);
        bar.isAuthenticated = true;
        bar.shareState = UploadState::uploading();
        bar.hashedId = QStringLiteral("abc123");
        window.bar->setInputs(bar);
        EditorStatusTexts::Inputs chip;
        chip.isAuthenticated = true;
        chip.shareState = UploadState::uploading();
        chip.uploadProgress = 0.42;
        window.chip->setInputs(chip);
        shoot(&window, QStringLiteral("timeline-clips-selected-uploading") + suffix);

        // Hovering clip 3 shows its menu button; its popover open.
        QMouseEvent move(QEvent::MouseMove, QPointF(window.timeline->geometry().clipEndX(2) - 40, 20), QPointF(),
            QPointF(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // The event goes straight to the lane, 40 points left of the third clip's right edge, so
        // the real pointer plays no part.
        QCoreApplication::sendEvent(window.timeline->clipLane(), &move);
        bar.shareState = UploadState::completed();
        bar.shareLink = MediaShareLink { QStringLiteral("l"), QStringLiteral("m"), QStringLiteral("https://tavimo.example/s/1"),
            ShareLinkVisibility::unlocked };
        window.bar->setInputs(bar);
        chip.shareState = UploadState::completed();
        chip.manageURL = QUrl(QStringLiteral("https://app.tavimo.com/medias/abc123/manage"));
        window.chip->setInputs(chip);
        shoot(&window, QStringLiteral("timeline-menu-button-ready") + suffix);
        window.timeline->openClipMenu(window.state.clips[1].id);
        // The popover is its own window: the picture holds both.
        shoot(&window, QStringLiteral("timeline-clip-popover") + suffix, {window.timeline->clipPopover()});
        // The popover is closed before the drag scene, which would otherwise have it in the way.
        window.timeline->clipPopover()->close();
        settle(100);

        // Reorder: clip 1 held and carried past clip 2's middle; edits pending, waiting for the link.
        window.state.selected.reset();
        window.push(9);
        // Read after the push, so the positions below match the clips as they are now laid out.
        const TimelineGeometry g = window.timeline->geometry();
        const double from = (g.clipStartX(0) + g.clipEndX(0)) / 2;
        const double to = (g.clipStartX(1) + g.clipEndX(1)) / 2 + 30;
        // The drag handlers are called directly. This first call, with no movement, is the press;
        // the clock then advances by 0.4 so the next call counts as coming after a hold, and the
        // last one carries the clip 30 points past its neighbour's middle.
        window.timeline->clipLaneDragChanged(QPointF(from, 20), QPointF());
        window.state.now += 0.4;
        window.timeline->clipLaneDragChanged(QPointF(from + 4, 20), QPointF(4, 0));
        window.timeline->clipLaneDragChanged(QPointF(to, 20), QPointF(to - from, 0));
        bar.hasEdits = true;
        bar.willUploadOnApply = true;
        bar.shareLink.reset();
        window.bar->setInputs(bar);
        // Resetting drops the upload state, progress and manage link of the earlier scenes, so the
        // signed-in flag has to be set again.
        chip = {};
        chip.isAuthenticated = true;
        chip.hasEdits = true;
        window.chip->setInputs(chip);
        shoot(&window, QStringLiteral("timeline-reorder-waiting-for-link") + suffix);
        // The drag ends after the picture, because the ghost belongs to a drag in progress. No
        // binding writes the order of the clips, so state.clips[1] below is still 7–13.
        window.timeline->clipLaneDragEnded();

        // Apply ready (link loaded, caret beside it), seam handle hovered.
        bar.shareLink = MediaShareLink { QStringLiteral("l"), QStringLiteral("m"), QStringLiteral("https://tavimo.example/s/1"),
            ShareLinkVisibility::account };
        window.bar->setInputs(bar);
        // The middle clip has a neighbour on both sides, so both of its edges are seams.
        window.state.selected = window.state.clips[1].id;
        window.push(9);
        shoot(&window, QStringLiteral("timeline-selected-seams-apply") + suffix);

        // Zoom 8, scrolled to the playhead; streaming upload.
        window.state.selected.reset();
        window.state.zoom = 8;
        // The new zoom is taken up before the playhead is pushed, so the scroll position is worked
        // out at the zoomed width.
        window.timeline->refresh();
        window.push(9.5);
        bar.hasEdits = false;
        bar.shareState = std::nullopt;
        window.bar->setInputs(bar);
        chip = {};
        chip.isAuthenticated = true;
        chip.streamingProgress = EditorStatusTexts::Streaming { 10'000'000, 12'000'000 };
        window.chip->setInputs(chip);
        shoot(&window, QStringLiteral("timeline-zoom8-streaming") + suffix);

        // A GIF range, the bar in GIF mode.
        window.state.zoom = 1;
        window.timeline->refresh();
        window.state.gif = GifRange { 7.5, 11.5 };
        window.push(8);
        bar.gifSelectionMode = true;
        // The bar cannot see state.gif, so the length is given by hand and must match the range:
        // 11.5 − 7.5 = 4.0.
        bar.gifSelectionSeconds = 4.0;
        window.bar->setInputs(bar);
        shoot(&window, QStringLiteral("timeline-gif-range") + suffix);

        // The GIF dialog with pending edits: a card over the window, which grows to the height
        // of an editor's so the card has its room.
        window.resize(900, 520);
        settle(200);
        // The zoom 8 scene cleared this flag; the dialog wanted here is the one for pending edits.
        bar.hasEdits = true;
        window.bar->setInputs(bar);
        window.bar->copyGifButton()->click();
        settle(400);
        // Without a box there is nothing to grab or answer, so the picture is skipped. Otherwise
        // it is answered before the next confirmation is raised.
        if (auto* box = window.bar->confirmationBox()) {
            shoot(box, QStringLiteral("bar-gif-dialog") + suffix);
            window.bar->answer(2);
        }
        window.bar->raiseConfirmation(RecordingEditorBottomBar::Confirmation::discard);
        settle(400);
        if (auto* box = window.bar->confirmationBox()) {
            shoot(box, QStringLiteral("bar-delete-dialog") + suffix);
            window.bar->answer(1);
        }
        window.resize(900, 260);
        settle(200);

        // The toast.
        EditorToast toast(&window);
        toast.setItem({ QUuid::createUuid(), QStringLiteral("Zoom deleted"), true });
        // The size depends on the text, so this follows setItem and comes before the move, which
        // centres by width: a toast 300 wide in the 900 window lands at x = 300. The toast is a
        // local child of the window, declared after it, so it is destroyed first and the window
        // does not delete it again.
        toast.adjustSize();
        toast.move((window.width() - toast.width()) / 2, 4);
        toast.show();
        // The toast is outside the layout and overlaps other children, so it has to be on top of
        // them.
        toast.raise();
        window.state.gif.reset();
        // This clears GIF mode, pending edits and the share link in one go; what the toast scene
        // needs is then set again.
        bar = {};
        bar.isAuthenticated = true;
        bar.shareState = UploadState::completed();
        bar.hashedId = QStringLiteral("abc123");
        bar.canRestore = true;
        window.bar->setInputs(bar);
        window.push(4);
        shoot(&window, QStringLiteral("timeline-toast") + suffix);
    }
    return 0;
}
