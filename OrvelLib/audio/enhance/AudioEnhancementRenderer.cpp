/*
 * Produces a recording's enhanced audio file: reads the microphone as mono, places it on the
 * composite's timeline, denoises and levels it, then mixes it with the system audio and encodes
 * the sum as stereo. While the enhancement runs, a second thread waits for the transcript to
 * settle and counts its words. The two results together decide whether the render is declined, and
 * only after that is the output touched. Failures and cancellation leave as
 * AudioEnhancementFailure, and the composite's length fixes the number of frames throughout.
 */
#include "audio/enhance/AudioEnhancementRenderer.h"

#include "audio/enhance/AlignedSystemAudioReader.h"
#include "audio/enhance/DeepFilterNetEngine.h"
#include "audio/enhance/EnhancementDspQueue.h"
#include "audio/enhance/SpeexNoiseSuppressor.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/LocalMediaAsset.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace orvel {

namespace {

constexpr int kRate = 48000;
constexpr int64_t kWriteBlock = 48000;
const QString kCategory = QStringLiteral("Enhance");

// Guards the default settlement wait, which may be set on one thread while a render on another
// copies it.
std::mutex g_defaultsMutex;
TranscriptionSettlementWait g_defaultSettlementWait;

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

[[noreturn]] void throwCancelled()
{
    failEnhancement(AudioEnhancementError::Kind::cancelled);
}

void checkCancelled(const CancelTest& isCancelled)
{
    // An empty test means the render cannot be cancelled.
    if (isCancelled && isCancelled())
        throwCancelled();
}

QString signedDB(std::optional<float> value)
{
    return value ? QString::asprintf("%+.1fdB", double(*value)) : QStringLiteral("n/a");
}

// The whole microphone feed as mono 48 kHz floats.
// The samples of a file's first audio stream as 48 kHz mono, and the timeline frame at which its
// first sample plays (its track's start time).
struct MonoSamples {
    std::vector<float> samples;
    // Negative when the track starts before time zero; placeOnTimeline then treats it as zero.
    int64_t startOffset = 0;
};

MonoSamples readAllMono(const QString& path)
{
    const QString name = fileName(path);
    AudioFileReader::Error error = AudioFileReader::Error::unopenable;
    std::optional<AudioFileReader> reader = AudioFileReader::open(path, kRate, 1, &error);
    if (!reader) {
        if (error == AudioFileReader::Error::noAudioStream)
            failEnhancement(AudioEnhancementError::Kind::decodeFailed, QStringLiteral("no audio track in ") + name);
        if (error == AudioFileReader::Error::decodeFailed)
            failEnhancement(AudioEnhancementError::Kind::decodeFailed, QStringLiteral("cannot read ") + name);
        failEnhancement(AudioEnhancementError::Kind::platform, QStringLiteral("cannot open ") + name);
    }
    MonoSamples out;
    out.startOffset = std::llround(reader->startTime() * kRate);
    std::vector<float>& samples = out.samples;
    const double duration = reader->duration();
    // The duration only sizes the reservation, with one second to spare. It is checked first
    // because casting a NaN, infinite or negative value to size_t is undefined.
    if (std::isfinite(duration) && duration > 0)
        samples.reserve(size_t(duration * kRate) + kRate);
    std::vector<float> block(kRate);
    for (;;) {
        // Negative means failure and zero the end; a short block is normal, so only the frames
        // returned are appended.
        const qint64 frames = reader->read(block.data(), kRate);
        if (frames < 0)
            failEnhancement(AudioEnhancementError::Kind::decodeFailed, QStringLiteral("reader failed for ") + name);
        if (frames == 0)
            break;
        samples.insert(samples.end(), block.begin(), block.begin() + frames);
    }
    return out;
}

// The recording a render's source belongs to: its kept original "<stem>.raw.mp4" is rendered over
// after an apply, while the transcript and its settling are the recording's own, "<stem>.mp4".
QString recordingOf(const QString& source)
{
    const QFileInfo info(source);
    // For "talk.raw.mp4" the complete base name is "talk.raw"; dropping four characters and adding
    // the suffix gives "talk.mp4" in the same folder.
    const QString base = info.completeBaseName();
    if (!base.endsWith(QStringLiteral(".raw")))
        return source;
    return info.dir().filePath(base.chopped(4) + QLatin1Char('.') + info.suffix());
}

// Stops and joins the evidence thread on every way out of the render.
class EvidenceTask {
public:
    EvidenceTask(const QString& compositePath, TranscriptionSettlementWait wait, double timeout)
    {
        // Started in the body, not the initializer list, so that the stop flag and the result
        // exist before the thread uses them.
        m_thread = std::thread([this, compositePath, wait = std::move(wait), timeout] {
            m_result = AudioEnhancementRenderer::speechPresenceEvidence(compositePath, wait, timeout, m_stop);
        });
    }
    ~EvidenceTask()
    {
        // The flag only asks the wait to end; the join then blocks until it has, because the
        // thread writes into this object. After await there is nothing left to join.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    SpeechPresenceEvidence await()
    {
        // The join makes the result readable without a lock. Call this once: joining a second time
        // throws.
        m_thread.join();
        return m_result;
    }

private:
    std::atomic<bool> m_stop{false};
    SpeechPresenceEvidence m_result;
    std::thread m_thread;
};

} // namespace

void AudioEnhancementRenderer::setDefaultSettlementWait(TranscriptionSettlementWait wait)
{
    std::lock_guard lock(g_defaultsMutex);
    g_defaultSettlementWait = std::move(wait);
}

DenoiserFactory AudioEnhancementRenderer::defaultDenoiserFactory()
{
    return []() -> std::unique_ptr<OfflineDenoiser> {
        auto engine = std::make_unique<DeepFilterNetEngine>();
        // When the model does not load, the Speex suppressor takes its place, so this factory
        // always yields a denoiser.
        if (engine->loadModel(nullptr))
            return engine;
        return std::make_unique<SpeexNoiseSuppressor>();
    };
}

AudioEnhancementRenderer::Services AudioEnhancementRenderer::defaultServices()
{
    Services services;
    services.makeDenoiser = defaultDenoiserFactory();
    // The wait is copied under the lock, so a later change of the default does not reach services
    // already handed out.
    std::lock_guard lock(g_defaultsMutex);
    services.waitForSettlement = g_defaultSettlementWait;
    return services;
}

AudioEnhancementRenderer::AudioEnhancementRenderer(Services services) : m_services(std::move(services)) {}

int64_t AudioEnhancementRenderer::transcriptWordCount(const QString& compositePath)
{
    // For a source "talk.raw.mp4" this leads to "talk.transcript.json", the transcript of the
    // recording itself.
    const QFileInfo composite(recordingOf(compositePath));
    const QString path = composite.dir().filePath(composite.completeBaseName() + QStringLiteral(".transcript.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // A missing file, broken JSON and an absent word list all count as zero words, so the count
    // means something only together with transcriptSettled.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("words")).isArray())
        return 0;
    return int64_t(doc.object().value(QStringLiteral("words")).toArray().size());
}

SpeechPresenceEvidence AudioEnhancementRenderer::speechPresenceEvidence(const QString& compositePath,
                                                                        const TranscriptionSettlementWait& wait,
                                                                        double timeout, const std::atomic<bool>& stop)
{
    SpeechPresenceEvidence evidence;
    // The wait comes before the count, so words written while waiting are included. Without a wait
    // function the transcript counts as unsettled, and shouldDecline then never declines.
    evidence.transcriptSettled = wait ? wait(recordingOf(compositePath), timeout, stop) : false;
    evidence.transcriptWordCount = transcriptWordCount(compositePath);
    return evidence;
}

bool AudioEnhancementRenderer::shouldDecline(const SpeechPresenceEvidence& evidence,
                                             const OfflineAudioEnhancer::EnhancementResult& result)
{
    // A settled transcription whose transcript holds no words (a missing file counts as none).
    if (!evidence.transcriptSettled || evidence.transcriptWordCount != 0)
        return false;
    // With no words found, the audio itself must agree: either the leveler never engaged or speech
    // retention is below -30 dB. Exactly -30, or an engaged leveler with no retention value, still
    // renders.
    return !result.levelerEngaged || (result.speechRetentionDB && *result.speechRetentionDB < -30.0f);
}

std::vector<float> AudioEnhancementRenderer::mixStereo(std::span<const float> mic, const std::vector<float>* system,
                                                       int64_t frames)
{
    std::vector<float> out(size_t(frames * 2), 0.0f);
    // A microphone feed shorter than the block leaves the rest to the system audio or to silence.
    const int64_t micFrames = std::min<int64_t>(int64_t(mic.size()), frames);
    // Mono sample i goes to both channels, at positions 2i and 2i + 1.
    for (int64_t i = 0; i < micFrames; ++i)
        out[size_t(2 * i)] = out[size_t(2 * i + 1)] = mic[size_t(i)];
    if (system) {
        const size_t count = std::min(out.size(), system->size());
        for (size_t j = 0; j < count; ++j)
            out[j] += (*system)[j];
    }
    // The plain sum can pass full scale, for example 0.8 + 0.7 = 1.5, so it goes through softClip
    // before it is encoded.
    return OfflineAudioEnhancer::softClip(std::move(out));
}

std::vector<float> AudioEnhancementRenderer::placeOnTimeline(std::vector<float> mic, int64_t offset, int64_t frames)
{
    // A track that starts before zero is not trimmed; its first sample moves to frame 0.
    offset = std::max<int64_t>(0, offset);
    // With no offset and enough samples the buffer is cut to length and reused without a second
    // allocation.
    if (offset == 0 && int64_t(mic.size()) >= frames) {
        mic.resize(size_t(frames));
        return mic;
    }
    std::vector<float> placed(size_t(frames), 0.0f);
    // With offset 480 and 48000 frames, a 48000-sample feed gives 480 zeros and then its first
    // 47520 samples. An offset at or past the end gives silence only.
    if (offset < frames) {
        const int64_t count = std::min<int64_t>(frames - offset, int64_t(mic.size()));
        std::copy_n(mic.begin(), count, placed.begin() + offset);
    }
    return placed;
}

AudioEnhancementOutcome AudioEnhancementRenderer::render(const QString& micPath,
                                                         const std::optional<QString>& systemPath,
                                                         const QString& compositePath, const QString& outputPath,
                                                         const std::function<void(double)>& progress,
                                                         const CancelTest& isCancelled)
{
    auto report = [&](double fraction) {
        if (progress)
            progress(fraction);
    };
    const QString compositeName = fileName(compositePath);
    checkCancelled(isCancelled);

    const std::optional<double> duration = LocalMediaAsset::duration(compositePath);
    // A file with neither duration nor tracks counts as unopenable; one with tracks but no
    // duration falls through to the decode error below.
    if (!duration && LocalMediaAsset::trackCount(compositePath) == 0)
        failEnhancement(AudioEnhancementError::Kind::platform, QStringLiteral("cannot open ") + compositeName);
    const int64_t frames = duration ? std::llround(*duration * kRate) : 0;
    if (frames <= 0)
        failEnhancement(AudioEnhancementError::Kind::decodeFailed, QStringLiteral("composite has no duration"));

    // The feeds are written from the composite's session start; a file's track may still start
    // later (or, with the encoder's priming, a little earlier) on that timeline.
    MonoSamples mic = runBlocking([&] { return readAllMono(micPath); });
    checkCancelled(isCancelled);
    report(0.05);

    // An empty factory and a factory that returns null end in the same model failure.
    std::unique_ptr<OfflineDenoiser> denoiser = m_services.makeDenoiser ? m_services.makeDenoiser() : nullptr;
    if (!denoiser)
        failEnhancement(AudioEnhancementError::Kind::modelLoadFailed);

    // Started before the enhancement so that waiting for the transcript overlaps with it. If the
    // enhancement throws, the destructor stops and joins the thread.
    EvidenceTask evidence(compositePath, m_services.waitForSettlement, m_services.settlementTimeout);

    OfflineAudioEnhancer::EnhancementResult result = runBlocking([&] {
        // Moves the samples out of mic, which must not be read for them afterwards.
        std::vector<float> placed = placeOnTimeline(std::move(mic.samples), mic.startOffset, frames);
        try {
            return OfflineAudioEnhancer::enhance(std::move(placed), *denoiser, isCancelled);
        } catch (const EnhancementCancelled&) {
            // An exception thrown in one handler is not caught by its siblings, so a cancellation
            // is not wrapped as an inference failure by the cases below.
            throwCancelled();
        } catch (const DenoiserError& e) {
            const QString d = QString::fromStdString(e.typeName) + QStringLiteral(": ") + QString::fromUtf8(e.what());
            ProductionLog::shared().log(kCategory, QStringLiteral("DeepFilterNet render failed for %1: %2")
                                                       .arg(compositeName, d));
            failEnhancement(AudioEnhancementError::Kind::inferenceFailed, d);
        } catch (const std::exception& e) {
            const QString d = QStringLiteral("std::exception: ") + QString::fromUtf8(e.what());
            ProductionLog::shared().log(kCategory, QStringLiteral("DeepFilterNet render failed for %1: %2")
                                                       .arg(compositeName, d));
            failEnhancement(AudioEnhancementError::Kind::inferenceFailed, d);
        }
    });
    // The mix needs only the samples, so the denoiser is freed before the writing starts.
    denoiser.reset();
    report(0.9);

    ProductionLog::shared().log(kCategory, QStringLiteral("levels %1 preGain=%2 retention=%3 levelerEngaged=%4 lift=%5")
                                               .arg(compositeName, QString::asprintf("%+.1fdB", double(result.preGainDB)),
                                                    signedDB(result.speechRetentionDB),
                                                    QString::number(result.levelerEngaged ? 1 : 0), signedDB(result.liftDB)));

    // Blocks until the evidence thread is done. Returning here writes no output and reports no
    // 1.0, so the last fraction of a declined render is 0.9.
    if (shouldDecline(evidence.await(), result))
        return AudioEnhancementOutcome::declinedNoSpeech;

    std::unique_ptr<AlignedSystemAudioReader> system;
    // Without a system path the pointer stays null and the microphone is mixed alone.
    if (systemPath)
        system = std::make_unique<AlignedSystemAudioReader>(*systemPath);
    writeEnhancedMix(result.samples, system.get(), frames, outputPath, isCancelled);
    report(1.0);
    return AudioEnhancementOutcome::rendered;
}

void AudioEnhancementRenderer::writeEnhancedMix(const std::vector<float>& enhanced, AlignedSystemAudioReader* system,
                                                int64_t totalFrames, const QString& outputPath,
                                                const CancelTest& isCancelled)
{
    // An earlier output is removed first, so a failure from here on cannot leave an old file that
    // passes for this render's result.
    QFile::remove(outputPath);
    AssetWriterSettings settings;
    settings.container = ContainerFormat::M4A;
    settings.outputPath = outputPath;  // written to a partial file, renamed when whole
    AssetWriter writer(settings);
    AudioInputSettings audio;
    audio.sampleRate = kRate;
    audio.channels = 2;
    audio.bitRate = 128000;
    AssetWriterInput* input = writer.addAudioInput(audio);
    if (!input)
        failEnhancement(AudioEnhancementError::Kind::encodeFailed, QStringLiteral("cannot add audio input"));
    // Prefers the writer's own message and uses the fallback when it has none.
    auto writerError = [&](const QString& fallback) {
        const QString e = writer.errorString();
        return e.isEmpty() ? fallback : e;
    };
    if (!writer.startWriting())
        failEnhancement(AudioEnhancementError::Kind::encodeFailed, writerError(QStringLiteral("startWriting failed")));
    // The session starts at zero, the same origin that the buffer times below count from.
    writer.startSession(MediaTime(0, kRate));

    try {
        int64_t position = 0;
        while (position < totalFrames) {
            // Tested once per block, so a cancellation takes effect within one second of audio.
            checkCancelled(isCancelled);
            while (!input->isReadyForMoreMediaData()) {
                // A writer that has failed may never become ready, so its status is checked on
                // each turn to keep this loop from waiting forever.
                if (writer.status() != AssetWriterStatus::Writing)
                    failEnhancement(AudioEnhancementError::Kind::encodeFailed, writerError(QStringLiteral("append failed")));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The last block takes what is left: 100000 frames are written as 48000, 48000 and
            // 4000.
            const int64_t n = std::min(totalFrames - position, kWriteBlock);
            std::span<const float> slice;
            // The slice stays empty once the enhanced samples run out, because subspan with an
            // offset past the end is undefined.
            if (position < int64_t(enhanced.size()))
                slice = std::span<const float>(enhanced).subspan(
                    size_t(position), size_t(std::min<int64_t>(int64_t(enhanced.size()) - position, n)));
            std::vector<float> systemBlock;
            if (system)
                systemBlock = system->read(n);
            const std::vector<float> mixed = mixStereo(slice, system ? &systemBlock : nullptr, n);
            if (!input->appendSampleBuffer(SampleBuffer::fromFloats(mixed, 2, kRate, MediaTime(position, kRate))))
                failEnhancement(AudioEnhancementError::Kind::encodeFailed, writerError(QStringLiteral("append failed")));
            position += n;
        }
        input->markAsFinished();
        // Success needs both the return value and the Completed status.
        if (!writer.finishWritingAndWait() || writer.status() != AssetWriterStatus::Completed)
            failEnhancement(AudioEnhancementError::Kind::encodeFailed, writerError(QStringLiteral("finish failed")));
    } catch (...) {
        // Reached on every exception from the loop, including a cancellation or a system file that
        // fails part-way. The writer is cancelled only while it is still writing.
        if (writer.status() == AssetWriterStatus::Writing)
            writer.cancelWriting();
        QFile::remove(outputPath);
        // The failure may come before or after the partial file gets its final name, so both names
        // are removed.
        QFile::remove(outputPath + QStringLiteral(".partial"));
        // Rethrown unchanged, so the caller can still tell a cancellation from a failure.
        throw;
    }
}

} // namespace orvel
