#pragma once

#include "audio/enhance/AudioEnhancementOutcome.h"
#include "audio/enhance/OfflineDenoiser.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

// The one way to a recording's enhanced audio: at most one render per output file at a time,
// later requests join it, progress fans out to every waiting request, a declined render leaves
// an empty "<output>.declined" marker so it is not tried again, and a render can be cancelled.
class AudioEnhancementRenderCoordinator {
public:
    // Renders one output; throws AudioEnhancementFailure. Runs on the render's own thread.
    using RenderFunction = std::function<AudioEnhancementOutcome(
        const QString& micPath, const std::optional<QString>& systemPath, const QString& compositePath,
        const QString& outputPath, const std::function<void(double)>& progress, const CancelTest& isCancelled)>;
    using Progress = std::function<void(double)>;
    using Completion = std::function<void(const AudioEnhancementResult&)>;

    static AudioEnhancementRenderCoordinator& shared();
    explicit AudioEnhancementRenderCoordinator(RenderFunction renderFunction);
    // Waits for the renders in flight.
    ~AudioEnhancementRenderCoordinator();

    AudioEnhancementRenderCoordinator(const AudioEnhancementRenderCoordinator&) = delete;
    AudioEnhancementRenderCoordinator& operator=(const AudioEnhancementRenderCoordinator&) = delete;

    // Starts or joins the render of outputPath. completion runs once: at once on the calling
    // thread when the output or its marker already exists, else on the render's thread. progress
    // (optional) gets the fractions reported while this request waits, on the render's thread.
    void render(const QString& micPath, const std::optional<QString>& systemPath, const QString& compositePath,
                const QString& outputPath, Progress progress, Completion completion);
    // The same, waiting for the result (never on the main thread while a render needs it).
    AudioEnhancementResult renderAndWait(const QString& micPath, const std::optional<QString>& systemPath,
                                         const QString& compositePath, const QString& outputPath,
                                         Progress progress = {});

    // The same for a coroutine; it resumes on the thread it was called from when that is the
    // main thread.
    QCoro::Task<AudioEnhancementResult> renderAsync(QString micPath, std::optional<QString> systemPath,
                                                    QString compositePath, QString outputPath, Progress progress = {});

    // Asks the render of outputPath, if one is in flight, to stop; it then ends with the
    // cancellation error and leaves no output, temporary file or marker.
    void cancel(const QString& outputPath);
    void reportProgress(const QString& outputPath, double fraction);
    void removeProgressHandler(const QUuid& handler, const QString& outputPath);

    bool isRendering(const QString& outputPath);
    static QString declinedMarkerPath(const QString& outputPath);

private:
    struct CancelFlag {
        std::mutex mutex;
        bool cancelled = false;
    };
    struct Waiter {
        QUuid id;
        Completion completion;
    };
    struct Render {
        std::shared_ptr<CancelFlag> flag;
        std::map<QUuid, Progress> progressHandlers;
        std::vector<Waiter> waiters;
    };
    static QString key(const QString& outputPath);
    void runRender(QString micPath, std::optional<QString> systemPath, QString compositePath, QString outputPath,
                   std::shared_ptr<CancelFlag> flag);

    RenderFunction m_renderFunction;
    std::mutex m_lock;
    std::map<QString, Render> m_renders;
    std::condition_variable m_idle;
    int m_threads = 0;
};

} // namespace orvel
