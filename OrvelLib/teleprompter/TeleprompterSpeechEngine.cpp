/*
 * Follows a speaker through a script by matching recognized speech against its text. Audio buffers
 * feed the running recognition task and also yield a loudness level; the task's transcriptions are
 * aligned with the script from m_matchStartOffset on and move the read count forward. Failures and
 * jumps start a new task after a delay, from the place reached. m_generation sorts out callbacks
 * of old tasks, m_pendingRestart outdated delays, and m_requestMutex guards the task pointer,
 * which the audio path shares with the control methods.
 */
#include "teleprompter/TeleprompterSpeechEngine.h"

#include "core/SettingsManager.h"
#include "platform/MainThread.h"
#include "platform/media/SampleBuffer.h"
#include "teleprompter/PocketsphinxRecognizer.h"
#include "teleprompter/SpokenWordAlignment.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvel {

TeleprompterSpeechEngine& TeleprompterSpeechEngine::shared()
{
    static TeleprompterSpeechEngine* engine = [] {
        auto* e = new TeleprompterSpeechEngine;
        // A capture queue may be the first to ask; the engine still lives on the main thread.
        if (QCoreApplication::instance())
            e->moveToThread(QCoreApplication::instance()->thread());
        return e;
    }();
    return *engine;
}

TeleprompterSpeechEngine::TeleprompterSpeechEngine(QObject* parent) : QObject(parent)
{
    recognizerFactory = [](const QString& locale) { return PocketsphinxRecognizer::forLocale(locale); };
    scheduleAfter = [](double seconds, std::function<void()> work) {
        QTimer::singleShot(int(std::lround(seconds * 1000)), std::move(work));
    };
    postToMain = [](std::function<void()> work) { runOnMain(std::move(work)); };
    // Read anew for each recognizer, so a changed locale takes effect at the next start.
    localeForRecognition = [] { return SettingsManager::shared().teleprompterSpeechLocale(); };
}

TeleprompterSpeechEngine::~TeleprompterSpeechEngine()
{
    *m_alive = false;
    stopRecognition();
}

bool TeleprompterSpeechEngine::hasTask() const
{
    std::lock_guard lock(m_requestMutex);
    return m_task != nullptr;
}

// True when the factory yields an available recognizer for the current locale. The one made here
// is dropped again; startRecognition makes its own.
bool TeleprompterSpeechEngine::isRecognitionAuthorized()
{
    auto recognizer = recognizerFactory ? recognizerFactory(localeForRecognition()) : nullptr;
    return recognizer && recognizer->isAvailable();
}

void TeleprompterSpeechEngine::startListening(const QString& script)
{
    stopRecognition();
    // Offsets and counts refer to characters of this normalized text, not of the script as passed
    // in.
    m_sourceText = alignment::normalizeScript(script);
    m_sourceLength = alignment::characterCount(m_sourceText);
    setRecognizedCharCount(0);
    m_matchStartOffset = 0;
    m_retryCount = 0;
    if (isRecognitionAuthorized()) {
        startRecognition();
    } else {
        // No model for the locale: the timer modes still work, a word mode could not move.
        SettingsManager::shared().applyListeningModeFallback(TeleprompterListeningMode::classic);
    }
}

// Keeps the read count, but flattens the levels to a full row of zeros; pause leaves the levels
// alone.
void TeleprompterSpeechEngine::stopListening()
{
    setListening(false);
    setSpeaking(false);
    m_audioLevels.assign(levelCount, 0.0);
    Q_EMIT audioLevelsChanged();
    stopRecognition();
}

void TeleprompterSpeechEngine::pause()
{
    stopRecognition();
    setListening(false);
}

void TeleprompterSpeechEngine::resume()
{
    m_retryCount = 0;
    // The new task hears nothing of the earlier speech, so matching must begin at the place
    // reached.
    m_matchStartOffset = m_recognizedCharCount;
    startRecognition();
}

// Can move the count backwards, which updateProgress does not. When not listening it just sets the
// position and starts no task.
void TeleprompterSpeechEngine::jump(int offset)
{
    offset = std::clamp(offset, 0, m_sourceLength);
    setRecognizedCharCount(offset);
    m_matchStartOffset = offset;
    m_retryCount = 0;
    if (m_isListening)
        restartRecognition();
}

void TeleprompterSpeechEngine::startRecognition()
{
    stopRecognition();
    m_recognizer = recognizerFactory ? recognizerFactory(localeForRecognition()) : nullptr;
    // No recognizer now: nothing starts, and isListening says what it said before (a restart
    // that was pending stays pending in the eyes of the panel).
    if (!m_recognizer || !m_recognizer->isAvailable())
        return;
    const uint64_t generation = ++m_generation;
    std::weak_ptr<bool> alive = m_alive;
    // The task gets just the text from the match offset on: at offset 120 the first 120 characters
    // are left out.
    const QString remainder = alignment::dropCharacters(m_sourceText, m_matchStartOffset).toString();
    auto task = m_recognizer->startTask(remainder, [this, alive, generation](const SpeechRecognizer::Callback& c) {
        if (alive.lock())
            handleCallback(generation, c);
    });
    {
        std::lock_guard lock(m_requestMutex);
        m_task = std::move(task);
    }
    setListening(true);
}

// Clearing the token disarms a pending restart, and the new generation makes late callbacks of the
// old task count for nothing. The task is taken out under the lock but ended outside it, so the
// audio path does not wait for endAudio or cancel.
void TeleprompterSpeechEngine::stopRecognition()
{
    m_pendingRestart = 0;
    ++m_generation;
    std::shared_ptr<SpeechRecognitionTask> task;
    {
        std::lock_guard lock(m_requestMutex);
        task = std::move(m_task);
        m_task.reset();
    }
    if (task) {
        task->endAudio();
        task->cancel();
    }
}

void TeleprompterSpeechEngine::restartRecognition()
{
    m_retryCount = 0;
    setListening(true);
    // Must come before scheduleRestart, since it clears the pending token. Listening stays true
    // through the half-second gap.
    stopRecognition();
    scheduleRestart(0.5);
}

// The latest call wins: if token 5 replaces token 4, the timer of 4 finds 5 pending and returns.
void TeleprompterSpeechEngine::scheduleRestart(double seconds)
{
    const uint64_t token = m_nextToken++;
    m_pendingRestart = token;
    std::weak_ptr<bool> alive = m_alive;
    scheduleAfter(seconds, [this, alive, token] {
        if (!alive.lock() || m_pendingRestart != token)
            return;
        m_pendingRestart = 0;
        startRecognition();
    });
}

void TeleprompterSpeechEngine::handleCallback(uint64_t generation, const SpeechRecognizer::Callback& callback)
{
    // A task that was stopped or replaced may still be delivering: its words belong to another
    // offset, its errors to a task nobody runs.
    if (generation != m_generation)
        return;
    // Words go before the error: when a callback carries both, the retry starts from the count
    // these words reached.
    if (callback.transcription)
        applyTranscription(*callback.transcription);
    if (callback.error)
        handleRecognitionFailure();
}

void TeleprompterSpeechEngine::applyTranscription(const QString& text)
{
    // Any transcription resets the count, so maxRetries limits failures in a row.
    m_retryCount = 0;
    updateProgress(text);
}

void TeleprompterSpeechEngine::handleRecognitionFailure()
{
    if (!hasTask() || !m_isListening)
        return;
    if (!m_sourceText.isEmpty() && m_retryCount < maxRetries) {
        ++m_retryCount;
        // The failed task's speech is gone: the new one starts where the reading is, so speech
        // from the middle of the script is not matched against text already read.
        m_matchStartOffset = m_recognizedCharCount;
        // Further callbacks of the failed task are ignored, so it cannot use up a second retry. It
        // stays in m_task until startRecognition stops it.
        ++m_generation;
        // Waits 0.5, 1.0, then at most 1.5 seconds.
        scheduleRestart(std::min(1.5, 0.5 * m_retryCount));
    } else {
        setListening(false);
    }
}

void TeleprompterSpeechEngine::updateProgress(const QString& spoken)
{
    const int a = alignment::alignCharacters(spoken, m_sourceText, m_matchStartOffset);
    const int b = alignment::alignWords(spoken, m_sourceText, m_matchStartOffset);
    // Both alignments count from the match offset, and the farther one wins: offset 100 with 12
    // and 15 gives 115. A count already at 120 stays, so a revised transcription never moves the
    // reading back.
    int t = std::max(a, b) + m_matchStartOffset;
    if (t > m_recognizedCharCount)
        setRecognizedCharCount(std::min(t, m_sourceLength));
}

void TeleprompterSpeechEngine::appendAudioSampleBuffer(const SampleBuffer& buffer)
{
    const auto samples = makeRecognitionSamples(buffer);
    double level = 0;
    if (samples && !samples->empty()) {
        std::shared_ptr<SpeechRecognitionTask> task;
        {
            std::lock_guard lock(m_requestMutex);
            // The copy keeps the task alive during appendAudio even if stopRecognition drops it
            // meanwhile.
            task = m_task;
        }
        if (task)
            task->appendAudio(samples->data(), int64_t(samples->size()), buffer.format().sampleRate);
        level = audioLevel(*samples);
    }
    std::weak_ptr<bool> alive = m_alive;
    postToMain([this, alive, level] {
        if (alive.lock())
            recordAudioLevel(level);
    });
}

// Takes the first channel alone, as floats around -1 to 1. In interleaved stereo Int16 frame 3
// starts at byte 3 * 2 * 2 = 12. Invalid or too short buffers give nullopt, which the caller
// records as level 0.
std::optional<std::vector<float>> TeleprompterSpeechEngine::makeRecognitionSamples(const SampleBuffer& buffer)
{
    if (!buffer.isValid())
        return std::nullopt;
    const AudioFormat& f = buffer.format();
    const int64_t frames = buffer.frameCount();
    const int bytes = f.bytesPerSample();
    const int stride = f.interleaved ? f.channels : 1;
    if (int64_t(buffer.byteSize()) < frames * stride * bytes)
        return std::nullopt;
    std::vector<float> out(static_cast<size_t>(frames));
    const uint8_t* base = buffer.data();
    for (int64_t n = 0; n < frames; ++n) {
        const uint8_t* p = base + size_t(n * stride * bytes);
        switch (f.sampleFormat) {
        case SampleFormat::Float32: {
            float v;
            std::memcpy(&v, p, 4);
            out[size_t(n)] = v;
            break;
        }
        case SampleFormat::Int16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            out[size_t(n)] = float(v / 32767.0);
            break;
        }
        case SampleFormat::Int24: {
            // The three little-endian bytes fill the top of the word, and shifting back carries
            // the sign down: FF FF FF becomes -1.
            const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            out[size_t(n)] = float(v * std::ldexp(1.0, -23));
            break;
        }
        case SampleFormat::Int32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            out[size_t(n)] = float(v * std::ldexp(1.0, -31));
            break;
        }
        }
    }
    return out;
}

double TeleprompterSpeechEngine::audioLevel(const std::vector<float>& samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    // Root mean square times 5, capped: 0.1 gives 0.5, and 0.2 or more gives 1.
    return std::min(1.0, std::sqrt(sum / double(samples.size())) * 5);
}

void TeleprompterSpeechEngine::recordAudioLevel(double level)
{
    m_audioLevels.push_back(level);
    while (m_audioLevels.size() > size_t(levelCount))
        m_audioLevels.erase(m_audioLevels.begin());
    Q_EMIT audioLevelsChanged();
    updateSpeakingState();
}

void TeleprompterSpeechEngine::updateSpeakingState()
{
    double sum = 0;
    const size_t n = std::min<size_t>(10, m_audioLevels.size());
    for (size_t i = m_audioLevels.size() - n; i < m_audioLevels.size(); ++i)
        sum += m_audioLevels[i];
    const double mean = n ? sum / double(n) : 0;
    // Two thresholds keep the state from flickering: a mean of 0.02 neither starts nor ends
    // speaking.
    if (!m_isSpeaking && mean > 0.03)
        setSpeaking(true);
    else if (m_isSpeaking && mean <= 0.015)
        setSpeaking(false);
}

void TeleprompterSpeechEngine::setRecognizedCharCount(int count)
{
    if (count == m_recognizedCharCount)
        return;
    // Stored before the signal, so slots that ask the engine see the new count.
    m_recognizedCharCount = count;
    Q_EMIT recognizedCharCountChanged(count);
}

void TeleprompterSpeechEngine::setListening(bool listening)
{
    if (listening == m_isListening)
        return;
    m_isListening = listening;
    Q_EMIT isListeningChanged(listening);
}

void TeleprompterSpeechEngine::setSpeaking(bool speaking)
{
    if (speaking == m_isSpeaking)
        return;
    m_isSpeaking = speaking;
    Q_EMIT isSpeakingChanged(speaking);
}

} // namespace orvel
