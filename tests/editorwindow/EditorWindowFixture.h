#pragma once

// The editor window opened on a real recording (numbered frames and a 440 Hz tone, in the
// composite's format) and the pointer and keys that drive it through xdotool, shared by the
// window's tests.

#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "design/OrvelButton.h"
#include "editor/EditorCloseDialog.h"
#include "editor/EditorPreview.h"
#include "editor/EditorPreviewBinding.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/EditorWindowLanes.h"
#include "editor/RecordingEditorBottomBar.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/RecordingTimelineView.h"
#include "library/RecordingEditorOpening.h"
#include "recording/RecordingManager.h"
#include "recording/UploadQueueStartup.h"
#include "EditorServices.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace orvel::test {

using namespace std::chrono_literals;

inline QPoint globalCenter(QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}

inline void moveTo(QPoint p)
{
    xdotool({QStringLiteral("mousemove"), QString::number(std::max(0, p.x())), QString::number(std::max(0, p.y()))});
    processEvents(60ms);
}

inline void button(bool down)
{
    xdotool({down ? QStringLiteral("mousedown") : QStringLiteral("mouseup"), QStringLiteral("1")});
    processEvents(60ms);
}

inline void clickAt(QPoint p)
{
    moveTo(p);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    processEvents(60ms);
}

inline void key(const QString& name)
{
    xdotool({QStringLiteral("key"), name});
}

// The clipboard as another program pastes it (xclip), in one of its types. This process may own
// the selection, so its event loop runs while xclip asks for it.
inline QByteArray pasted(const QString& type = {}, int* status = nullptr)
{
    QProcess xclip;
    QStringList args{QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")};
    if (!type.isEmpty())
        args << QStringLiteral("-t") << type;
    xclip.start(QStringLiteral("xclip"), args);
    const bool ended = xclip.waitForStarted() && waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20s);
    if (!ended) {
        xclip.kill();
        xclip.waitForFinished();
    }
    if (status)
        *status = ended && xclip.exitStatus() == QProcess::NormalExit ? xclip.exitCode() : -1;
    return xclip.readAllStandardOutput();
}

// The index of a 30 fps video's frame shown at a time of its own timeline: its first frame may
// start late (the encoder's reorder delay).
inline int frameIndexAt(const QString& path, double seconds)
{
    const auto frames = ffprobeFrames(path, QStringLiteral("v:0"));
    const double first = frames.empty() ? 0 : frames.front().pts;
    return std::max(0, int(std::floor((seconds - first) * 30 + 0.01)));
}

// One frame of a video, by decoding index, as a picture.
inline QImage frameOf(const QString& path, int index, int width = 640, int height = 360)
{
    const QByteArray raw = decodeFirstFrameBGRA(path, index);
    if (raw.size() < qsizetype(width) * height * 4)
        return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), width, height, width * 4, QImage::Format_ARGB32).copy();
}

// Peak signal-to-noise ratio of the luma of two pictures of one size (dB; 100 when identical).
inline double psnrOf(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double d = 0.2126 * (qRed(p[col]) - qRed(q[col])) + 0.7152 * (qGreen(p[col]) - qGreen(q[col]))
                + 0.0722 * (qBlue(p[col]) - qBlue(q[col]));
            sum += d * d;
        }
    }
    const double mse = sum / (double(x.width()) * x.height());
    return mse <= 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A recording of `seconds` at 640×360, 30 fps, opened in the editor window with the session's own
// apply (signed out: a local bake through the upload queue). Services may be adjusted before open().
struct OpenedRecording {
    QTemporaryDir dir;
    QString video;
    QString original;
    QString events;
    double seconds = 12.0;
    bool withSound = true;  // the recording's 440 Hz tone
    QByteArray eventsJson = R"({"version":3})";
    // Runs after the recording is made, before the window opens (companion files and the like).
    std::function<void(const QString& stemPath)> beforeOpen;
    // Makes the recording in place of the numbered frames and tone (false on failure).
    std::function<bool(const QString& path)> makeRecording;
    RecordingEditorState::Services stateServices;
    RecordingEditorView::Services viewServices;
    std::unique_ptr<RecordingEditorPanel> panel;
    int doneCount = 0;
    bool ready = false;

    explicit OpenedRecording(double length = 12.0)
        : seconds(length)
    {
        stateServices = test::offlineEditorServices();
        viewServices.isAuthenticated = [] { return false; };
    }

    // Makes the recording and shows the window; playAudio sends the preview's sound to the server.
    bool open(bool playAudio = false)
    {
        // The upload queue and the session's hand-off, as the program installs them.
        installUploadQueue();
        const QString stem = QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d");
        video = dir.filePath(stem + QStringLiteral(".mp4"));
        if (makeRecording ? !makeRecording(video) : !makeNumberedH264(video, 640, 360, 30, seconds, 60, withSound, true))
            return false;
        original = dir.filePath(QStringLiteral("original.mp4"));
        QFile::copy(video, original);
        events = dir.filePath(stem + QStringLiteral(".events.json"));
        writeFile(events, eventsJson);
        if (beforeOpen)
            beforeOpen(dir.filePath(stem));
        return show(playAudio);
    }

    // The editor window opened again as the library opens it (after an apply closed it): on the
    // unedited recording when one was kept, with the applied edit.
    bool reopen()
    {
        panel.reset();
        ready = false;
        const auto library = RecordingEditorOpening::load(video);
        if (!library)
            return false;
        RecordingEditorPanel::Opening o;
        o.videoURL = video;
        o.videoDuration = library->duration;
        o.canvasRect = RectD{0, 0, 640, 360};
        o.eventsURL = library->eventsURL;
        o.initialClips = library->clips;
        o.trimStart = library->trimStart;
        o.trimEnd = library->trimEnd;
        return show(o, false);
    }

    bool show(bool playAudio)
    {
        RecordingEditorPanel::Opening o;
        o.videoURL = video;
        o.videoDuration = seconds;
        o.canvasRect = RectD{0, 0, 640, 360};
        o.eventsURL = events;
        return show(o, playAudio);
    }

    bool show(const RecordingEditorPanel::Opening& o, bool playAudio)
    {
        RecordingEditorPanel::Callbacks c;
        c.onDone = [this] { ++doneCount; };
        c.onApplyEdits = RecordingManager::shared().makeEditorApply(video, events, QSizeF(640, 360));
        panel = std::make_unique<RecordingEditorPanel>(o, c, stateServices, viewServices);
        panel->attachPreview(playAudio);
        QObject::connect(panel->previewBinding()->preview(), &EditorPreview::editorReady, [this] { ready = true; });
        panel->showCentered();
        return true;
    }

    RecordingEditorState* state() const { return panel->state(); }
    EditorPreview* preview() const { return panel->previewBinding()->preview(); }
    EditorWindowLanes* lanes() const { return panel->findChild<EditorWindowLanes*>(); }
    RecordingTimelineView* timeline() const { return lanes()->timeline(); }
    RecordingEditorBottomBar* bottomBar() const { return lanes()->bottomBar(); }
    // A content x of the clip lane on the screen, at the lane's middle height.
    QPoint onLane(double x) const { return timeline()->clipLane()->mapToGlobal(QPoint(int(std::lround(x)), 24)); }

    // The preview starts playing when it opens, and its first build may swap items under it: let
    // it settle paused at the start, with the timeline on screen.
    void settlePaused()
    {
        ASSERT_TRUE(waitUntil([&] { return ready; }, 30s));
        for (int attempt = 0; attempt < 5 && (state()->isPlaying() || attempt == 0); ++attempt) {
            if (state()->isPlaying())
                preview()->togglePlayback();
            processEvents(500ms);
        }
        ASSERT_FALSE(state()->isPlaying());
        ASSERT_NE(lanes(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return timeline()->isVisible() && timeline()->clipLane()->isVisible(); }, 5s));
    }

    // Apply from the bottom bar, signed out: its question, whose first answer applies, then the
    // local bake; waits until the file is as long as `expected`.
    void applyFromBottomBar(double expected)
    {
        RecordingEditorBottomBar* bar = bottomBar();
        ASSERT_TRUE(waitUntil([&] { return bar->applyButton()->isVisible() && bar->applyButton()->isEnabled(); }, 5s));
        const int doneBefore = doneCount;
        clickAt(globalCenter(bar->applyButton()));
        ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
        // The first answer is the card's default button; clicked on the screen like the rest.
        QAbstractButton* first = bar->confirmationBox()->defaultButton();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(waitUntil([&] { return first->isVisible() && !first->visibleRegion().isEmpty(); }, 5s));
        clickAt(globalCenter(first));
        ASSERT_TRUE(waitUntil([&] { return doneCount == doneBefore + 1; }, 30s)) << "applying " << state()->isApplyingEdits();
        ASSERT_TRUE(waitUntil([&] { return std::abs(ffprobeDuration(video) - expected) <= 1.0 / 30 + 0.03; }, 120s))
            << ffprobeDuration(video) << " vs " << expected;
    }
};

} // namespace orvel::test
