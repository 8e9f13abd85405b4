/*
 * Runs each enhancement render on a detached thread of its own and shares it among the requests
 * for the same output file. A request is answered at once from an existing output or marker, else
 * it joins the entry in the render map or creates one. The thread calls the render function,
 * settles cancellation and the marker, takes the entry out of the map and then calls the waiters.
 * One lock guards the map and the thread count, while each render's cancel flag has its own mutex.
 */
#include "audio/enhance/AudioEnhancementRenderCoordinator.h"

#include "audio/enhance/AudioEnhancementRenderer.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "telemetry/ProductionLog.h"

#include <QFile>
#include <QFileInfo>

#include <future>
#include <thread>

namespace orvel {

namespace {
const QString kCategory = QStringLiteral("Enhance");
}

AudioEnhancementRenderCoordinator& AudioEnhancementRenderCoordinator::shared()
{
    // Lives for the process: renders may still be running at exit.
    static auto* coordinator = new AudioEnhancementRenderCoordinator(
        [](const QString& mic, const std::optional<QString>& system, const QString& composite, const QString& output,
           const std::function<void(double)>& progress, const CancelTest& isCancelled) {
            // Each render gets its own renderer, so renders of different outputs running side by
            // side do not share one.
            AudioEnhancementRenderer renderer;
            return renderer.render(mic, system, composite, output, progress, isCancelled);
        });
    return *coordinator;
}

AudioEnhancementRenderCoordinator::AudioEnhancementRenderCoordinator(RenderFunction renderFunction)
    : m_renderFunction(std::move(renderFunction))
{
}

AudioEnhancementRenderCoordinator::~AudioEnhancementRenderCoordinator()
{
    // The detached threads use this object to their last line. The wait is on the thread count,
    // not the map, because an entry leaves the map before its completions have run.
    std::unique_lock lock(m_lock);
    m_idle.wait(lock, [this] { return m_threads == 0; });
}

QString AudioEnhancementRenderCoordinator::declinedMarkerPath(const QString& outputPath)
{
    return outputPath + QStringLiteral(".declined");
}

QString AudioEnhancementRenderCoordinator::key(const QString& outputPath)
{
    // A relative and an absolute spelling of one path must give the same key, or two renders would
    // write the same file.
    return QFileInfo(outputPath).absoluteFilePath();
}

void AudioEnhancementRenderCoordinator::render(const QString& micPath, const std::optional<QString>& systemPath,
                                               const QString& compositePath, const QString& outputPath,
                                               Progress progress, Completion completion)
{
    // An existing output is looked for first, so it wins over a marker left beside it.
    if (QFileInfo(outputPath).isFile()) {
        if (progress)
            progress(1.0);
        completion({AudioEnhancementOutcome::rendered, std::nullopt});
        return;
    }
    if (QFileInfo::exists(declinedMarkerPath(outputPath))) {
        if (progress)
            progress(1.0);
        completion({AudioEnhancementOutcome::declinedNoSpeech, std::nullopt});
        return;
    }
    const QUuid id = QUuid::createUuid();
    const QString k = key(outputPath);
    std::lock_guard lock(m_lock);
    auto it = m_renders.find(k);
    if (it != m_renders.end()) {
        if (progress)
            it->second.progressHandlers[id] = std::move(progress);
        // A joining request adds only its handlers; the render goes on with the input paths of the
        // request that started it.
        it->second.waiters.push_back({id, std::move(completion)});
        return;
    }
    Render entry;
    // Shared with the render's thread and with cancel, so the flag outlives the map entry.
    entry.flag = std::make_shared<CancelFlag>();
    if (progress)
        entry.progressHandlers[id] = std::move(progress);
    entry.waiters.push_back({id, std::move(completion)});
    std::shared_ptr<CancelFlag> flag = entry.flag;
    m_renders.emplace(k, std::move(entry));
    // Counted under the lock before the thread starts, so the destructor cannot see zero while a
    // render is about to begin.
    ++m_threads;
    // The paths are captured by value, since the caller's references may be gone before the thread
    // reads them.
    std::thread([this, micPath, systemPath, compositePath, outputPath, flag] {
        runRender(micPath, systemPath, compositePath, outputPath, flag);
    }).detach();
}

void AudioEnhancementRenderCoordinator::runRender(QString micPath, std::optional<QString> systemPath,
                                                  QString compositePath, QString outputPath,
                                                  std::shared_ptr<CancelFlag> flag)
{
    const QString name = QFileInfo(outputPath).fileName();
    AudioEnhancementResult result;
    try {
        const AudioEnhancementOutcome outcome = m_renderFunction(
            micPath, systemPath, compositePath, outputPath,
            [this, outputPath](double fraction) { reportProgress(outputPath, fraction); },
            [flag] {
                std::lock_guard lock(flag->mutex);
                return flag->cancelled;
            });
        // A cancel that came after the render's last check still wins: whoever cancelled (a
        // deletion of the recording, say) must find no output and no marker.
        bool cancelled;
        {
            std::lock_guard lock(flag->mutex);
            cancelled = flag->cancelled;
        }
        if (cancelled) {
            if (outcome == AudioEnhancementOutcome::rendered)
                QFile::remove(outputPath);
            // Thrown before the marker is written and caught below, so a late cancellation is
            // logged and delivered like any other failure.
            failEnhancement(AudioEnhancementError::Kind::cancelled);
        }
        if (outcome == AudioEnhancementOutcome::declinedNoSpeech) {
            QFile marker(declinedMarkerPath(outputPath));
            if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
                marker.close();  // a failed write only means a later request renders again
        }
        result.outcome = outcome;
        ProductionLog::shared().log(kCategory, QStringLiteral("render complete %1 outcome=%2").arg(name, outcomeName(outcome)));
    } catch (const AudioEnhancementFailure& failure) {
        // Must come before the std::exception handler, which would also match this type and turn a
        // cancellation into an inference failure.
        result.error = failure.error;
    } catch (const std::exception& e) {
        result.error = AudioEnhancementError{AudioEnhancementError::Kind::inferenceFailed, QString::fromUtf8(e.what())};
    }
    if (result.error)
        ProductionLog::shared().log(kCategory, QStringLiteral("render failed %1 %2: %3")
                                                   .arg(name, result.error->typeName(), result.error->description()));

    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(m_lock);
        auto it = m_renders.find(key(outputPath));
        if (it != m_renders.end()) {
            // Taking the waiters and erasing the entry under one lock means a request either joins
            // in time to be answered here or finds no entry and starts afresh.
            waiters = std::move(it->second.waiters);
            m_renders.erase(it);
        }
    }
    // Called without the lock, so a completion may call render again. The thread still counts as
    // running here, so a completion that destroyed the coordinator would wait for itself forever.
    for (const Waiter& waiter : waiters)
        waiter.completion(result);
    // Notified under the lock: the coordinator may be destroyed the moment it sees its last render
    // gone, and its condition with it.
    std::lock_guard lock(m_lock);
    --m_threads;
    m_idle.notify_all();
}

AudioEnhancementResult AudioEnhancementRenderCoordinator::renderAndWait(const QString& micPath,
                                                                        const std::optional<QString>& systemPath,
                                                                        const QString& compositePath,
                                                                        const QString& outputPath, Progress progress)
{
    // Held by shared pointer because std::function needs a copyable callable and a promise can
    // only be moved.
    auto promise = std::make_shared<std::promise<AudioEnhancementResult>>();
    std::future<AudioEnhancementResult> future = promise->get_future();
    render(micPath, systemPath, compositePath, outputPath, std::move(progress),
           [promise](const AudioEnhancementResult& result) { promise->set_value(result); });
    return future.get();
}

// The arguments are taken by value so that the coroutine owns them across its suspension.
QCoro::Task<AudioEnhancementResult> AudioEnhancementRenderCoordinator::renderAsync(QString micPath,
                                                                                 std::optional<QString> systemPath,
                                                                                 QString compositePath,
                                                                                 QString outputPath, Progress progress)
{
    // Noted before suspending, because the completion may continue the coroutine on the render's
    // thread.
    const bool onMain = isMainThread();
    AudioEnhancementResult result = co_await AwaitCallback<AudioEnhancementResult>(
        [&](std::function<void(AudioEnhancementResult)> done) {
            render(micPath, systemPath, compositePath, outputPath, std::move(progress),
                   [done](const AudioEnhancementResult& r) { done(r); });
        });
    if (onMain)
        co_await ResumeOnMain{};
    co_return result;
}

void AudioEnhancementRenderCoordinator::cancel(const QString& outputPath)
{
    // The flag is fetched under the map's lock and set under its own, so the two mutexes are never
    // held together. The call does not wait: the entry stays until the render's thread takes it
    // out.
    std::shared_ptr<CancelFlag> flag;
    {
        std::lock_guard lock(m_lock);
        auto it = m_renders.find(key(outputPath));
        if (it != m_renders.end())
            flag = it->second.flag;
    }
    if (flag) {
        std::lock_guard lock(flag->mutex);
        flag->cancelled = true;
    }
}

void AudioEnhancementRenderCoordinator::reportProgress(const QString& outputPath, double fraction)
{
    // Works on a copy so that handlers run unlocked and may call back into the coordinator. A
    // handler removed after the copy was made can still get this fraction.
    std::map<QUuid, Progress> handlers;
    {
        std::lock_guard lock(m_lock);
        auto it = m_renders.find(key(outputPath));
        if (it != m_renders.end())
            handlers = it->second.progressHandlers;
    }
    for (const auto& [id, handler] : handlers)
        handler(fraction);
}

void AudioEnhancementRenderCoordinator::removeProgressHandler(const QUuid& handler, const QString& outputPath)
{
    std::lock_guard lock(m_lock);
    auto it = m_renders.find(key(outputPath));
    // Only the progress stops; the request's completion still runs.
    if (it != m_renders.end())
        it->second.progressHandlers.erase(handler);
}

bool AudioEnhancementRenderCoordinator::isRendering(const QString& outputPath)
{
    // Already false by the time completions run, since the entry is erased before them.
    std::lock_guard lock(m_lock);
    return m_renders.count(key(outputPath)) > 0;
}

} // namespace orvel
