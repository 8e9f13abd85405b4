#include "platform/media/AssetWriter.h"

#include "platform/media/MediaMuxer.h"
#include "platform/media/TrackEncoder.h"
#include "platform/media/WriterState.h"

#include "platform/ThreadPriority.h"

extern "C" {
#include <libavutil/log.h>
}

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel {

namespace {

int evenDown(int v) { return std::max(2, v & ~1); }

struct WriterJob {
    enum Kind { Video, Audio, End, Finish } kind;
    int input = -1;
    PixelBufferRef frame;
    MediaTime pts;
    SampleBuffer audio;
    int64_t queuedNs = 0;  // steady clock, when appended
};

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The writer's thread and what it runs: a queue of appends, one encoder a track, and the muxer
// they all write to.
struct AssetWriter::Impl {
    explicit Impl(const AssetWriterSettings& settings) : settings(settings), muxer(settings, state) {}

    const AssetWriterSettings& settings;
    WriterState state;
    MediaMuxer muxer;
    // One a track, in the inputs' order; video and audio hold the same encoders by kind (null for
    // the other kind). Filled under the mutex: a writer starts on its feed's queue while the owner
    // may already read the encoders' counts.
    std::vector<std::unique_ptr<TrackEncoder>> encoders;
    std::vector<VideoTrackEncoder*> video;
    std::vector<AudioTrackEncoder*> audio;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<WriterJob> jobs;
    std::thread worker;
    // A writer whose picture gives way under load codes its sound on a thread of its own, not
    // lowered: the sound is cheap and never left out, and on the picture's starved thread it
    // waited behind the frames (or took the frames' time). Its jobs, and whether the writer's
    // thread has asked it to end (once its queue is empty) and it has.
    std::thread soundWorker;
    std::deque<WriterJob> soundJobs;
    std::condition_variable soundCv;
    bool soundEnding = false;
    bool soundEnded = false;
    bool soundThread = false;  // set before the first append, read by every append
    bool cancelled = false;
    std::function<void()> completion;
    MediaTime sessionStart;
    MediaTime sessionEnd;  // invalid until endSession

    void run(const std::vector<std::unique_ptr<AssetWriterInput>>& inputs);
    void runSound(const std::vector<std::unique_ptr<AssetWriterInput>>& inputs);
    // Lets the sound's thread code what it was given and end; returns once it has.
    void endSound();
    // Under the mutex: a video frame that waited too long while a later one of its track waits.
    bool isStale(const WriterJob& job, const std::vector<std::unique_ptr<AssetWriterInput>>& inputs) const;
    void runMediaJob(WriterJob& job, AssetWriterInput& input, const WriterSession& session);
    void finishOutput(const WriterSession& session);
};

// --- AssetWriterInput --------------------------------------------------------------------------

bool AssetWriterInput::isReadyForMoreMediaData() const
{
    if (m_finished.load() || m_writer->status() != AssetWriterStatus::Writing)
        return false;
    const int depth = m_type == MediaType::Video ? m_video.queueDepth : m_audio.queueDepth;
    return m_pending.load() < std::max(1, depth);
}

bool AssetWriterInput::acceptsPixelBuffer() const
{
    if (m_type != MediaType::Video)
        return false;
    if (m_video.newestFrameWins)
        return !m_finished.load() && m_writer->status() == AssetWriterStatus::Writing;  // the oldest makes room
    return isReadyForMoreMediaData();
}

bool AssetWriterInput::appendPixelBuffer(PixelBufferRef buffer, MediaTime presentationTime)
{
    if (m_type != MediaType::Video || !buffer || !presentationTime.isValid() || !acceptsPixelBuffer()
        || !m_writer->sessionStarted())
        return false;
    return m_writer->enqueueVideo(this, std::move(buffer), presentationTime);
}

bool AssetWriterInput::appendSampleBuffer(SampleBuffer buffer)
{
    if (m_type != MediaType::Audio || !buffer.isValid() || !buffer.presentationTime().isValid()
        || !isReadyForMoreMediaData() || !m_writer->sessionStarted())
        return false;
    return m_writer->enqueueAudio(this, std::move(buffer));
}

void AssetWriterInput::markAsFinished()
{
    if (m_finished.exchange(true))
        return;
    m_writer->enqueueEnd(this);
}

// --- AssetWriter -------------------------------------------------------------------------------

AssetWriter::AssetWriter(AssetWriterSettings settings)
    : m_settings(std::move(settings)), m_impl(std::make_unique<Impl>(m_settings))
{
    // Encoder chatter (x264's banner and statistics) stays out of the program's output.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

AssetWriter::~AssetWriter()
{
    if (status() == AssetWriterStatus::Writing)
        cancelWriting();
    endWorker();
    m_impl.reset();
}

AssetWriterStatus AssetWriter::status() const
{
    return m_impl->state.status.load();
}

bool AssetWriter::hasWrittenFragment() const
{
    return m_impl->state.wroteFragment.load();
}

QString AssetWriter::errorString() const
{
    return m_impl->state.error();
}

int64_t AssetWriter::droppedVideoFrames() const
{
    int64_t dropped = 0;
    std::lock_guard lock(m_impl->mutex);
    for (const VideoTrackEncoder* v : m_impl->video)
        if (v)
            dropped += v->droppedFrames();
    return dropped;
}

int64_t AssetWriter::encodedVideoFrames() const
{
    return videoEncoderTimes().frames;
}

AssetWriter::VideoEncoderTimes AssetWriter::videoEncoderTimes() const
{
    VideoEncoderTimes sum;
    std::lock_guard lock(m_impl->mutex);
    for (const VideoTrackEncoder* v : m_impl->video) {
        if (!v)
            continue;
        const VideoEncoderTimes t = v->times();
        sum.frames += t.frames;
        sum.convertNs += t.convertNs;
        sum.encodeNs += t.encodeNs;
        sum.shared += t.shared;
        sum.pictureAllocations += t.pictureAllocations;
    }
    return sum;
}

void AssetWriter::endWorker()
{
    // A failed writer's thread still waits for work that will never come: wake it to end.
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->cancelled = true;
        m_impl->jobs.clear();
        m_impl->soundJobs.clear();
    }
    m_impl->cv.notify_one();
    m_impl->soundCv.notify_all();
    if (m_impl->worker.joinable() && m_impl->worker.get_id() != std::this_thread::get_id())
        m_impl->worker.join();
    if (m_impl->soundWorker.joinable() && m_impl->soundWorker.get_id() != std::this_thread::get_id())
        m_impl->soundWorker.join();
}

AssetWriterInput* AssetWriter::addVideoInput(const VideoInputSettings& settings)
{
    if (status() != AssetWriterStatus::Unknown || settings.width < 2 || settings.height < 2
        || !(settings.frameRate > 0) || settings.frameRate > 1000)
        return nullptr;
    if (settings.codec != VideoCodec::H264 && m_settings.container != ContainerFormat::MOV)
        return nullptr;
    auto input = std::unique_ptr<AssetWriterInput>(new AssetWriterInput(this, int(m_inputs.size()), MediaType::Video));
    input->m_video = settings;
    input->m_encWidth = evenDown(settings.width);
    input->m_encHeight = evenDown(settings.height);
    m_inputs.push_back(std::move(input));
    return m_inputs.back().get();
}

AssetWriterInput* AssetWriter::addAudioInput(const AudioInputSettings& settings)
{
    if (status() != AssetWriterStatus::Unknown || settings.sampleRate < 8000 || settings.channels < 1
        || settings.channels > 2)
        return nullptr;
    auto input = std::unique_ptr<AssetWriterInput>(new AssetWriterInput(this, int(m_inputs.size()), MediaType::Audio));
    input->m_audio = settings;
    m_inputs.push_back(std::move(input));
    return m_inputs.back().get();
}

bool AssetWriter::startWriting()
{
    if (status() != AssetWriterStatus::Unknown)
        return false;
    if (m_settings.niceIncrement <= 0 && m_settings.threadName.empty())
        return openAndStart();
    // Threads inherit their creator's nice value and name: the encoders and the writer's thread
    // are made on a helper thread, named (and lowered) for this output, and the caller keeps its
    // own. A writer that cuts fragments is lowered after its first one (see MediaMuxer), by name.
    const bool lowerNow = !(m_settings.fragmented || m_settings.crashSafe);
    bool started = false;
    std::thread([&] {
        pthread_setname_np(pthread_self(), writerThreadName(m_settings).c_str());
        if (lowerNow && m_settings.niceIncrement > 0)
            ThreadPriority::lowerCurrentThread(m_settings.niceIncrement);
        started = openAndStart();
    }).join();
    return started;
}

bool AssetWriter::openAndStart()
{
    Impl& d = *m_impl;
    if (m_inputs.empty()) {
        d.state.fail(QStringLiteral("The writer has no inputs"));
        return false;
    }
    if (!d.muxer.open())
        return false;
    for (auto& input : m_inputs) {
        // Kept from here on so that the destructor frees what a failure leaves allocated.
        if (input->mediaType() == MediaType::Video) {
            auto encoder = std::make_unique<VideoTrackEncoder>(d.muxer, d.state, input->m_video, input->m_encWidth,
                                                               input->m_encHeight);
            std::lock_guard lock(d.mutex);
            d.video.push_back(encoder.get());
            d.audio.push_back(nullptr);
            d.encoders.push_back(std::move(encoder));
        } else {
            auto encoder = std::make_unique<AudioTrackEncoder>(d.muxer, d.state, input->m_audio);
            std::lock_guard lock(d.mutex);
            d.video.push_back(nullptr);
            d.audio.push_back(encoder.get());
            d.encoders.push_back(std::move(encoder));
        }
        if (!d.encoders.back()->open())
            return false;
    }
    if (!d.muxer.writeHeader())
        return false;
    d.soundThread = usesSoundThread();
    if (d.soundThread) {
        // Made here, on the thread that opened the encoders, and named apart from the writer's
        // threads, which are lowered by their name once the first fragment is out.
        d.soundWorker = std::thread([this, &d] {
            pthread_setname_np(pthread_self(), (writerThreadName(d.settings).substr(0, 11) + "-snd").c_str());
            d.runSound(m_inputs);
        });
    }
    d.worker = std::thread([this, &d] {
        pthread_setname_np(pthread_self(), writerThreadName(d.settings).c_str());
        d.run(m_inputs);
    });
    return true;
}

bool AssetWriter::usesSoundThread() const
{
    if (m_settings.niceIncrement <= 0)
        return false;
    bool video = false, audio = false;
    for (const auto& input : m_inputs)
        (input->mediaType() == MediaType::Video ? video : audio) = true;
    return video && audio;
}

bool AssetWriter::isSoundJob(const AssetWriterInput& input) const
{
    return input.mediaType() == MediaType::Audio && m_impl->soundThread;
}

// --- The writer's thread -----------------------------------------------------------------------

void AssetWriter::Impl::run(const std::vector<std::unique_ptr<AssetWriterInput>>& inputs)
{
    for (;;) {
        WriterJob job;
        WriterSession session;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return cancelled || !jobs.empty(); });
            if (cancelled)
                return;
            // A track that gives way under load (see maxQueueWait) has its frame coded ahead of
            // the sound blocks queued before it: at a tenth of a core the sound's many small blocks
            // (a few milliseconds each) held the frames a second and more, while the sound, coded
            // right after, keeps every block. (A writer whose sound has a thread of its own has
            // none here.)
            auto next = jobs.begin();
            if (next->kind == WriterJob::Audio) {
                for (auto it = jobs.begin(); it != jobs.end() && (it->kind == WriterJob::Audio || it->kind == WriterJob::Video); ++it) {
                    if (it->kind == WriterJob::Video && inputs[size_t(it->input)]->m_video.maxQueueWait > 0) {
                        next = it;
                        break;
                    }
                }
            }
            job = std::move(*next);
            jobs.erase(next);
            session = WriterSession{sessionStart, sessionEnd};
            if (job.kind == WriterJob::Video) {
                AssetWriterInput& input = *inputs[size_t(job.input)];
                // The first frame is coded however long it waited: it is the file's time zero.
                if (std::exchange(input.m_firstVideoTaken, true) && isStale(job, inputs)) {
                    ++input.m_stale;
                    --input.m_pending;
                    continue;
                }
            }
        }
        switch (job.kind) {
        case WriterJob::Video:
        case WriterJob::Audio:
            runMediaJob(job, *inputs[size_t(job.input)], session);
            break;
        case WriterJob::End:
            if (state.writing())
                encoders[size_t(job.input)]->finish(session);
            break;
        case WriterJob::Finish:
            endSound();
            finishOutput(session);
            return;
        }
    }
}

bool AssetWriter::Impl::isStale(const WriterJob& job, const std::vector<std::unique_ptr<AssetWriterInput>>& inputs) const
{
    const double limit = inputs[size_t(job.input)]->m_video.maxQueueWait;
    const int64_t now = steadyNs(), limitNs = int64_t(limit * 1e9);
    if (!(limit > 0) || now - job.queuedNs <= limitNs)
        return false;
    // Only for a later frame that is still current: one as stale would be coded no sooner.
    return std::any_of(jobs.begin(), jobs.end(), [&](const WriterJob& later) {
        return later.kind == WriterJob::Video && later.input == job.input && now - later.queuedNs <= limitNs;
    });
}

void AssetWriter::Impl::runSound(const std::vector<std::unique_ptr<AssetWriterInput>>& inputs)
{
    for (;;) {
        WriterJob job;
        WriterSession session;
        {
            std::unique_lock lock(mutex);
            soundCv.wait(lock, [&] { return cancelled || soundEnding || !soundJobs.empty(); });
            if (cancelled || soundJobs.empty()) {
                soundEnded = true;
                soundCv.notify_all();
                return;
            }
            job = std::move(soundJobs.front());
            soundJobs.pop_front();
            session = WriterSession{sessionStart, sessionEnd};
        }
        if (job.kind == WriterJob::Audio)
            runMediaJob(job, *inputs[size_t(job.input)], session);
        else if (job.kind == WriterJob::End && state.writing())
            encoders[size_t(job.input)]->finish(session);
    }
}

void AssetWriter::Impl::endSound()
{
    if (!soundThread || !soundWorker.joinable())
        return;
    {
        std::unique_lock lock(mutex);
        soundEnding = true;
        soundCv.notify_all();
        soundCv.wait(lock, [&] { return soundEnded; });
    }
    soundWorker.join();
}

void AssetWriter::Impl::runMediaJob(WriterJob& job, AssetWriterInput& input, const WriterSession& session)
{
    if (state.writing()) {
        if (job.kind == WriterJob::Video)
            video[size_t(job.input)]->encode(job.frame, job.pts, session);
        else
            audio[size_t(job.input)]->encode(job.audio, session);
    }
    job.frame.reset();
    --input.m_pending;
}

void AssetWriter::Impl::finishOutput(const WriterSession& session)
{
    if (state.writing()) {
        for (auto& encoder : encoders)
            encoder->finish(session);
    }
    muxer.finish();
    if (state.writing())
        state.status = AssetWriterStatus::Completed;
    std::function<void()> done;
    {
        std::lock_guard lock(mutex);
        done = std::move(completion);
    }
    if (done)
        done();
}

// --- Session and appends -----------------------------------------------------------------------

void AssetWriter::startSession(MediaTime sourceTime)
{
    if (status() != AssetWriterStatus::Writing || m_sessionStarted.load() || !sourceTime.isValid())
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->sessionStart = sourceTime;
    }
    m_sessionStarted = true;
}

void AssetWriter::endSession(MediaTime sourceTime)
{
    if (!sourceTime.isValid())
        return;
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->sessionEnd.isValid() || sourceTime < m_impl->sessionEnd)
        m_impl->sessionEnd = sourceTime;
}

bool AssetWriter::enqueueVideo(AssetWriterInput* input, PixelBufferRef buffer, MediaTime pts)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (input->m_video.newestFrameWins && input->m_pending.load() >= std::max(1, input->m_video.queueDepth)) {
            // The track's first frame never gives way: the file begins at its first frame, and a
            // track that lost it would begin at a later one, every picture in it early by as much.
            bool skipFirst = !input->m_firstVideoTaken;
            const auto oldest = std::find_if(m_impl->jobs.begin(), m_impl->jobs.end(), [&](const WriterJob& job) {
                return job.kind == WriterJob::Video && job.input == input->m_index && !std::exchange(skipFirst, false);
            });
            if (oldest != m_impl->jobs.end()) {
                m_impl->jobs.erase(oldest);
                ++input->m_stale;
                --input->m_pending;
            }
        }
        m_impl->jobs.push_back(WriterJob{WriterJob::Video, input->m_index, std::move(buffer), pts, {}, steadyNs()});
        ++input->m_pending;
    }
    m_impl->cv.notify_one();
    return true;
}

bool AssetWriter::enqueueAudio(AssetWriterInput* input, SampleBuffer buffer)
{
    {
        std::lock_guard lock(m_impl->mutex);
        // Appended from any thread: a block that lost the race with markAsFinished would come
        // after the track's end.
        if (input->m_finished.load())
            return false;
        const MediaTime pts = buffer.presentationTime();
        (isSoundJob(*input) ? m_impl->soundJobs : m_impl->jobs)
            .push_back(WriterJob{WriterJob::Audio, input->m_index, nullptr, pts, std::move(buffer), steadyNs()});
        ++input->m_pending;
    }
    (isSoundJob(*input) ? m_impl->soundCv : m_impl->cv).notify_one();
    return true;
}

void AssetWriter::enqueueEnd(AssetWriterInput* input)
{
    if (status() != AssetWriterStatus::Writing)
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        (isSoundJob(*input) ? m_impl->soundJobs : m_impl->jobs).push_back(WriterJob{WriterJob::End, input->m_index, nullptr, {}, {}});
    }
    (isSoundJob(*input) ? m_impl->soundCv : m_impl->cv).notify_one();
}

// --- Finishing ---------------------------------------------------------------------------------

void AssetWriter::finishWriting(std::function<void()> completion)
{
    const AssetWriterStatus s = status();
    if (s != AssetWriterStatus::Writing || !m_impl->worker.joinable()) {
        if (s == AssetWriterStatus::Unknown)
            m_impl->state.fail(QStringLiteral("The writer was never started"));
        if (s == AssetWriterStatus::Failed)
            endWorker();  // nothing more will be written; the caller may wait for the thread
        if (completion)
            completion();
        return;
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->completion = std::move(completion);
        m_impl->jobs.push_back(WriterJob{WriterJob::Finish, -1, nullptr, {}, {}});
    }
    m_impl->cv.notify_one();
}

bool AssetWriter::finishWritingAndWait()
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    finishWriting([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    lock.unlock();
    if (m_impl->worker.joinable() && m_impl->worker.get_id() != std::this_thread::get_id())
        m_impl->worker.join();
    return status() == AssetWriterStatus::Completed;
}

void AssetWriter::cancelWriting()
{
    const AssetWriterStatus s = status();
    if (s == AssetWriterStatus::Completed || s == AssetWriterStatus::Cancelled)
        return;
    endWorker();
    if (status() == AssetWriterStatus::Completed)
        return;
    m_impl->state.status = AssetWriterStatus::Cancelled;
    for (auto& input : m_inputs)
        input->m_pending = 0;
    m_impl->muxer.cancel();
}

}  // namespace orvel
