#pragma once

#include <cstdint>
#include "teleprompter/SpeechRecognizer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

class SampleBuffer;

// Follows the speaker through the script: hands microphone audio to a recognizer, aligns every
// partial transcription with the script and publishes how many characters have been read; from
// the same audio it keeps the last 30 input levels and a talking-or-silent flag. One per process.
// Main thread, except appendAudioSampleBuffer (the capture queue).
class TeleprompterSpeechEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRetries = 10;
    static constexpr int levelCount = 30;

    static TeleprompterSpeechEngine& shared();
    explicit TeleprompterSpeechEngine(QObject* parent = nullptr);
    ~TeleprompterSpeechEngine() override;

    // Seams, set before use. recognizerFactory: the recognizer for a locale (default: on-device
    // models). scheduleAfter: delayed main-thread work (default: a timer). postToMain: a main-thread
    // task from any thread (default: the event loop). localeForRecognition: the locale to recognise.
    SpeechRecognizerFactory recognizerFactory;
    std::function<void(double seconds, std::function<void()>)> scheduleAfter;
    std::function<void(std::function<void()>)> postToMain;
    std::function<QString()> localeForRecognition;

    void startListening(const QString& script);
    void stopListening();
    void pause();
    void resume();
    void jump(int offset);
    // Capture queue: converts the first channel, feeds the running task, records the level.
    void appendAudioSampleBuffer(const SampleBuffer& buffer);

    int recognizedCharCount() const { return m_recognizedCharCount; }
    bool isListening() const { return m_isListening; }
    const std::vector<double>& audioLevels() const { return m_audioLevels; }
    bool isSpeaking() const { return m_isSpeaking; }
    const QString& sourceText() const { return m_sourceText; }
    int matchStartOffset() const { return m_matchStartOffset; }
    int retryCount() const { return m_retryCount; }
    bool hasPendingRestart() const { return m_pendingRestart != 0; }
    bool hasTask() const;

    // Whether recognition can run for the locale (a model exists and is usable).
    bool isRecognitionAuthorized();

    // The first channel of a block as floats; none for an unreadable block.
    static std::optional<std::vector<float>> makeRecognitionSamples(const SampleBuffer& buffer);
    // Root mean square of the block's first channel × 5, at most 1; 0 for no samples (an
    // unreadable or empty block). The level bars and the speaking detection read it.
    static double audioLevel(const std::vector<float>& samples);

Q_SIGNALS:
    void recognizedCharCountChanged(int count);
    void isListeningChanged(bool listening);
    void audioLevelsChanged();
    void isSpeakingChanged(bool speaking);

private:
    void startRecognition();
    void stopRecognition();
    void restartRecognition();
    void scheduleRestart(double seconds);
    void handleCallback(uint64_t generation, const SpeechRecognizer::Callback& callback);
    void applyTranscription(const QString& text);
    void handleRecognitionFailure();
    void updateProgress(const QString& spoken);
    void recordAudioLevel(double level);
    void updateSpeakingState();
    void setRecognizedCharCount(int count);
    void setListening(bool listening);
    void setSpeaking(bool speaking);

    int m_recognizedCharCount = 0;
    bool m_isListening = false;
    std::vector<double> m_audioLevels = std::vector<double>(levelCount, 0.0);
    bool m_isSpeaking = false;
    QString m_sourceText;
    int m_sourceLength = 0;
    int m_matchStartOffset = 0;
    int m_retryCount = 0;
    uint64_t m_pendingRestart = 0;  // token of the scheduled restart, 0 for none
    uint64_t m_nextToken = 1;
    uint64_t m_generation = 0;  // of the running task; callbacks of older ones are dropped
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    // Read by the capture queue; guarded by m_requestMutex.
    mutable std::mutex m_requestMutex;
    std::shared_ptr<SpeechRecognitionTask> m_task;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvel
