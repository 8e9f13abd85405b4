#include "audio/AudioFeedWriter.h"

#include "platform/media/AssetWriter.h"
#include "telemetry/ProductionLog.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace orvel {

namespace {
constexpr int32_t kRate = 48000;
constexpr int64_t kChunk = 1024;
constexpr int64_t kTolerance = 240;
}

std::vector<AudioFeedWriter::AudioSidecarFill::FillAction>
AudioFeedWriter::AudioSidecarFill::plan(std::optional<int64_t> expected, int64_t start)
{
    const int64_t e = expected.value_or(0);
    const int64_t diff = start - e;
    if (diff == 0)
        return {};
    if (diff > 0) {
        if (expected && diff <= kTolerance)
            return {};
        return {FillAction::fill(e, diff)};
    }
    return {FillAction::trimLeading(-diff)};
}

AudioFeedWriter::AudioFeedWriter(QString outputPath, int channels, int64_t bitRate)
    : m_outputPath(std::move(outputPath))
    , m_channels(channels)
{
    QFile::remove(m_outputPath);
    AssetWriterSettings settings;
    settings.container = ContainerFormat::M4A;
    settings.outputPath = m_outputPath;
    settings.crashSafe = true;  // a crash keeps the feed up to its last fragment
    // A short first fragment: a feed is on disk within a second of the start, as the composite is.
    settings.firstFragmentDuration = 0.25;
    // Then a fragment every half second: sound reaches the feed a few tenths of a second after
    // its time (the computer's sound the latest), and a kill must cost no more than a second of
    // it. Half a second of AAC is a few kilobytes; a fragment's boxes add a few hundred bytes.
    settings.fragmentDuration = 0.5;
    m_writer = std::make_unique<AssetWriter>(settings);
    AudioInputSettings audio;
    audio.sampleRate = kRate;
    audio.channels = channels;
    audio.bitRate = bitRate;
    audio.queueDepth = 256;  // a few seconds of blocks: a busy machine must not lose audio
    m_audioInput = m_writer->addAudioInput(audio);
    if (!m_audioInput || !m_writer->startWriting()) {
        m_audioInput = nullptr;
        m_writer.reset();  // the feed is absent; every operation does nothing
    }
}

AudioFeedWriter::~AudioFeedWriter()
{
    m_writingQueue.sync([this] {
        if (m_writer && m_writer->status() == AssetWriterStatus::Writing) {
            if (m_audioInput)
                m_audioInput->markAsFinished();
            m_writer->cancelWriting();
        }
    });
}

void AudioFeedWriter::startSession(MediaTime t)
{
    if (m_isSessionStarted || m_isWritingFinished || !m_writer || m_writer->status() != AssetWriterStatus::Writing)
        return;
    m_writer->startSession(t);
    m_sessionStart = t;
    m_isSessionStarted = true;
}

bool AudioFeedWriter::ready() const
{
    return m_isSessionStarted && !m_isWritingFinished && m_audioInput && m_audioInput->isReadyForMoreMediaData();
}

bool AudioFeedWriter::appendFrames(const float* samples, int64_t frames, int64_t startFrame)
{
    std::vector<float> copy(samples, samples + frames * m_channels);
    SampleBuffer block = SampleBuffer::fromFloats(copy, m_channels, kRate, m_sessionStart + MediaTime(startFrame, kRate));
    if (!m_audioInput->appendSampleBuffer(std::move(block)))
        return false;
    m_expectedNextFrame = startFrame + frames;
    return true;
}

bool AudioFeedWriter::appendSilence(int64_t s, int64_t m)
{
    if (m < 1)
        return true;
    std::vector<float> zeros(size_t(kChunk * m_channels), 0.0f);
    for (int64_t done = 0; done < m;) {
        const int64_t c = std::min(m - done, kChunk);
        if (!m_audioInput->isReadyForMoreMediaData() || !appendFrames(zeros.data(), c, s + done))
            return false;
        done += c;
    }
    return true;
}

void AudioFeedWriter::place(const float* samples, int64_t frames, int64_t a)
{
    if (!ready())
        return;  // dropped; the next block's plan fills the hole
    m_heardSource.store(true, std::memory_order_relaxed);
    for (const auto& action : AudioSidecarFill::plan(m_expectedNextFrame, a)) {
        if (action.kind == AudioSidecarFill::FillAction::Kind::trimLeading) {
            const int64_t removed = std::min(action.frameCount, frames);
            samples += removed * m_channels;
            frames -= removed;
            a += removed;
        } else if (!appendSilence(action.startFrame, action.frameCount)) {
            return;
        }
    }
    if (frames > 0 && m_audioInput->isReadyForMoreMediaData())
        appendFrames(samples, frames, a);
}

void AudioFeedWriter::appendSampleBuffer(const SampleBuffer& buffer)
{
    if (!ready() || !buffer.isValid() || !buffer.floats() || buffer.format().channels != m_channels
        || std::fabs(buffer.format().sampleRate - kRate) >= 1.0)
        return;
    // Placed by its own time, like the system-audio blocks: a block that was refused earlier
    // leaves silence, not a shift of everything after it.
    const int64_t start =
        int64_t(std::llround((buffer.presentationTime() - m_sessionStart).seconds() * double(kRate)));
    place(buffer.floats(), buffer.frameCount(), start);
}

void AudioFeedWriter::appendSystemAudio(const std::vector<float>& interleaved, int64_t startFrame)
{
    m_writingQueue.sync([&] {
        const int64_t frames = int64_t(interleaved.size()) / m_channels;
        if (frames > 0)
            place(interleaved.data(), frames, startFrame);
    });
}

void AudioFeedWriter::keepUpWith(MediaTime position)
{
    if (hasHeardSource() || !position.isValid())
        return;
    m_writingQueue.async([this, position] {
        if (hasHeardSource() || !ready())
            return;
        const int64_t from = m_expectedNextFrame.value_or(0);
        const int64_t to = int64_t(std::llround(position.seconds() * double(kRate)));
        // Whatever the encoder queue refuses now is offered again with the next position. The
        // source's first block, when it comes, is placed by its time: over this silence it is
        // trimmed, beyond it the gap is filled.
        if (to > from)
            appendSilence(from, to - from);
    });
}

bool AudioFeedWriter::finish()
{
    bool go = false;
    m_writingQueue.sync([&] {
        go = !m_isWritingFinished && m_isSessionStarted && m_writer
            && m_writer->status() == AssetWriterStatus::Writing;
        m_isWritingFinished = true;
        if (go)
            m_audioInput->markAsFinished();
    });
    if (!go)
        return false;
    m_writer->finishWritingAndWait();
    if (m_writer->status() == AssetWriterStatus::Completed)
        return true;
    const QString error = m_writer->errorString();
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                QStringLiteral("audio sidecar finalize failed ") + QFileInfo(m_outputPath).fileName()
                                    + QStringLiteral(": ") + (error.isEmpty() ? QStringLiteral("unknown") : error));
    return false;
}

QString AudioFeedWriter::errorString() const
{
    return m_writer ? m_writer->errorString() : QString();
}

bool AudioFeedWriter::hasSamples()
{
    bool any = false;
    m_writingQueue.sync([&] { any = hasHeardSource() && m_expectedNextFrame.has_value(); });
    return any;
}

void AudioFeedWriter::cancel()
{
    m_writingQueue.sync([&] {
        if (m_isWritingFinished)
            return;
        m_isWritingFinished = true;
        if (m_writer && m_writer->status() == AssetWriterStatus::Writing) {
            m_audioInput->markAsFinished();
            m_writer->cancelWriting();
        }
    });
    QFile::remove(m_outputPath);
}

void AudioFeedWriter::endSession(MediaTime t)
{
    if (m_writer)
        m_writer->endSession(t);
}

} // namespace orvel
