// Baking an edited recording before its upload or on its own: the enhanced speech first when the
// edit asks for it, then the export over the recording file, then a check of the baked size.

#include "upload/UploadManager.h"

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "cursor/RecordingEventLog.h"
#include "export/RecordingExportService.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/media/MediaAssetProbe.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Bakes one edit into the task's recording. bakeEdits decides whether enhanced speech can be used,
// renders it when needed, passes the request built by bakeExportRequest to the exporter and then
// measures the result against the event log. The steps run one after another in a coroutine. They
// share m_currentBakeCancel, which holds the way to stop the step under way and is cleared when
// the bake ends. Progress is posted to the main thread and reaches the task through updateTask.
// The manager may go away during a wait, so the weak pointer is tested after each one before a
// member is touched.
bool exists(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Cuts the fraction off instead of rounding, so 1920.9 by 1080 reads "1920x1080". The text goes
// into the report; the comparison uses the numbers themselves.
QString wholeSize(double w, double h)
{
    return QStringLiteral("%1x%2").arg(qint64(std::trunc(w))).arg(qint64(std::trunc(h)));
}

} // namespace

// The enhance argument is what bakeEdits found possible, and it overrides the wish stored in the
// payload's edit.
RecordingExportService::ExportRequest UploadManager::bakeExportRequest(const UploadTask& task,
                                                                       const UploadEditPayload& payload,
                                                                       bool enhance, const QString& enhancedURL)
{
    RecordingExportService::ExportRequest request;
    request.compositeURL = task.recordingURL;
    for (const FeedFile& feed : task.feedFiles)
        request.feedFiles.push_back({feed.url, feed.source});
    request.eventsURL = task.eventsFileURL;
    request.edit = payload.edit;
    // Asked for, the enhanced speech is used only when there is some to use.
    request.edit.enhanceAudio = enhance;
    request.contentPlacement = payload.contentPlacement;
    request.outputResolution = payload.outputResolution;
    // The path is set together with the flag, so a request never names an enhanced file it does
    // not use.
    if (enhance)
        request.enhancedAudioURL = enhancedURL;
    return request;
}

void UploadManager::setEnhancementCoordinator(AudioEnhancementRenderCoordinator* coordinator)
{
    m_enhancementCoordinator = coordinator;
}

QCoro::Task<ServiceResult<void>> UploadManager::bakeEdits(UploadTask task, UploadEditPayload payload)
{
    // Handlers run on other threads and after this coroutine may have ended: each holds the
    // manager weakly and does nothing once it is gone.
    const QPointer<UploadManager> self(this);
    const QUuid id = task.id;
    const QString stem = RecordingExportService::plainStem(task.recordingURL);
    // The side files are found by name: a stem of "/r/a" gives "/r/a.enhanced.m4a", "/r/a.mic.m4a"
    // and "/r/a.system.m4a".
    const QString enhanced = stem + QStringLiteral(".enhanced.m4a");
    const QString mic = stem + QStringLiteral(".mic.m4a");
    const QString system = stem + QStringLiteral(".system.m4a");

    // Without an event log the mix is taken to hold system audio, and the size check at the end is
    // skipped.
    std::optional<nlohmann::json> events;
    if (task.eventsFileURL)
        events = RecordingEventLog::readFileObject(*task.eventsFileURL);

    bool enhance = false;
    double base = 0;
    if (payload.edit.enhanceAudio) {
        bool systemInMix = true;
        if (events) {
            const auto it = events->find("system_audio_in_mix");
            // Nothing but an explicit false counts as "not in the mix". A missing key or a value
            // of another type leaves this true, which avoids losing system audio.
            systemInMix = !(it != events->end() && it->is_boolean() && !it->get<bool>());
        }
        if (!exists(enhanced) && !exists(mic)) {
            // Nothing to enhance from.
        } else if (!exists(enhanced) && !exists(system) && systemInMix) {
            // The mix holds system audio that is not on a file of its own: enhancing the mic
            // alone would drop it.
        } else if (exists(enhanced)) {
            // An enhanced file that is already there is used as it is. base stays 0, so the export
            // fills the whole progress range.
            enhance = true;
        } else {
            AudioEnhancementRenderCoordinator* coordinator =
                m_enhancementCoordinator ? m_enhancementCoordinator : &AudioEnhancementRenderCoordinator::shared();
            m_currentBakeCancel = [coordinator, enhanced] { coordinator->cancel(enhanced); };
            // With no system file, this point is reached only when the event log says the mix
            // holds no system audio.
            const std::optional<QString> systemInput = exists(system) ? std::optional<QString>(system) : std::nullopt;
            auto rendering = coordinator->renderAsync(
                mic, systemInput, RecordingExportService::editSourceURL(task.recordingURL), enhanced,
                [self, id](double x) {
                    // The render takes the first half of the bar: x = 0.4 shows as 0.2.
                    runOnMain([self, id, x] {
                        if (self)
                            self->updateTask(id, std::nullopt, 0.5 * x);
                    });
                });
            const AudioEnhancementResult rendered = co_await std::move(rendering);
            if (!self)
                co_return ServiceError::local(QStringLiteral("The upload queue has closed."));
            if (rendered.error) {
                m_currentBakeCancel = nullptr;
                co_return ServiceError::local(rendered.isCancelled() ? QStringLiteral("The edit was cancelled.")
                                                                     : rendered.error->description());
            }
            // A render that found no speech is no failure: the bake goes on with the plain audio.
            // base is still 0.5, so the bar does not fall back.
            enhance = rendered.outcome != AudioEnhancementOutcome::declinedNoSpeech;
            base = 0.5;
            // A cancel can arrive too late to stop the render. Checked here, before the export
            // starts, it still leaves the recording as it was.
            if (isTaskAbandoned(task)) {
                m_currentBakeCancel = nullptr;
                co_return ServiceError::local(QStringLiteral("The edit was cancelled."));
            }
        }
    }

    RecordingExportService::ExportRequest request = bakeExportRequest(task, payload, enhance, enhanced);
    // Fits the export into what is left of the bar: p = 0.4 gives 0.7 after a render (base 0.5)
    // and 0.4 without one.
    request.onProgress = [self, id, base](float p) {
        runOnMain([self, id, base, p] {
            if (self)
                self->updateTask(id, std::nullopt, (1 - base) * double(p) + base);
        });
    };
    // Once the exporter hands over its own cancel, currentBakeCancel() stops the export and no
    // longer the render.
    request.onCancelReady = [self](std::function<void()> cancel) {
        runOnMain([self, cancel] {
            if (self)
                self->m_currentBakeCancel = cancel;
        });
    };
    auto exporting = RecordingExportService::exportRecording(std::move(request));
    const ExportResult<RecordingExportService::Done> exported = co_await std::move(exporting);
    if (!self)
        co_return ServiceError::local(QStringLiteral("The upload queue has closed."));
    if (!exported) {
        m_currentBakeCancel = nullptr;
        co_return ServiceError::local(exported.error().text());
    }

    // The baked picture against the size the recording declares: a mismatch is reported, the
    // bake itself stands.
    if (events) {
        if (const std::optional<SizeD> declared = RecordingEventLog::readOutputResolution(*events)) {
            const QString composite = task.recordingURL;
            // The file is probed in the pool to keep the main thread free, and the size comes back
            // on the main thread, where the coroutine goes on.
            auto probing = [composite](std::function<void(QSize)> done) {
                runInPool([composite, done] {
                    const std::optional<MediaAssetProbe> probe = MediaAssetProbe::probe(composite);
                    // Stays invalid when the probe fails or finds no video track, and the
                    // comparison below is then skipped.
                    QSize size;
                    if (probe && !probe->videoTracks().empty())
                        size = probe->videoTracks().front().naturalSize;
                    runOnMain([done, size] { done(size); });
                });
            };
            AwaitCallback<QSize> measuring(probing);
            const QSize baked = co_await std::move(measuring);
            if (!self)
                co_return ServiceError::local(QStringLiteral("The upload queue has closed."));
            // One pixel of difference in each direction is allowed: 1919 against a declared 1920
            // passes, 1918 is reported.
            if (baked.isValid() && !baked.isEmpty()
                && (std::abs(baked.width() - declared->width) > 1 || std::abs(baked.height() - declared->height) > 1)) {
                const nlohmann::json extras{{"recording", task.recordingFilename.toStdString()},
                                            {"baked", wholeSize(baked.width(), baked.height()).toStdString()},
                                            {"declared", wholeSize(declared->width, declared->height).toStdString()}};
                reportUploadInvariant(QStringLiteral("baked composite dims differ from sidecar output_resolution"), extras);
            }
        }
    }
    m_currentBakeCancel = nullptr;
    co_return ServiceResult<void>{};
}

} // namespace orvel
