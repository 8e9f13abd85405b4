#pragma once

#include "platform/media/AssetWriter.h"
#include "platform/media/CompositionRenderLoop.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

// Renders a composition into a new MPEG-4 file through the asset writer: the video through the
// render loop (and its compositor), the audio as one mixed stream. Runs on threads of its own;
// the output is written whole or not at all (the writer renames its partial file at the end).
class CompositionExportSession {
public:
    enum class Status { completed, failed, cancelled };
    struct Outcome {
        Status status = Status::failed;
        QString error;
    };
    // Hands out the mixed audio in order, at most the given number of frames a block; none at
    // the end. An error text ends the export as failed.
    struct AudioSource {
        std::function<std::optional<SampleBuffer>(int64_t maxFrames)> next;
        std::function<QString()> error;
    };
    struct Settings {
        QString outputPath;
        VideoInputSettings video;  // size and rate are taken from the video composition
        AudioInputSettings audio;
        bool optimizeForNetworkUse = true;
        std::optional<MediaTimeRange> timeRange;
        CompositionRenderLoop::Options render;
    };

    CompositionExportSession(MediaComposition composition, VideoComposition videoComposition,
                             std::optional<AudioSource> audio, Settings settings);
    ~CompositionExportSession();  // cancels a running export and waits for it
    CompositionExportSession(const CompositionExportSession&) = delete;
    CompositionExportSession& operator=(const CompositionExportSession&) = delete;

    // Starts once; done runs on the main thread when it has ended.
    void start(std::function<void(Outcome)> done);
    // Runs the export on the calling thread (a worker's).
    Outcome exportAndWait();
    // 0...1: the share of frames written.
    float progress() const;
    void cancelExport();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace orvel
