#include "platform/speech/SpeechTranscriber.h"

#include <QFile>
#include <QFileInfo>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <mutex>

namespace orvel {

namespace {

// Pocketsphinx counts time in feature frames of 10 ms.
constexpr double framesPerSecond = 100.0;
// The library logs to one process-wide file, which every decoder made with "-logfn" reopens,
// closing it under decoders on other threads. It is switched off once instead (this program keeps
// its own log), and models load one at a time.
std::mutex& loading()
{
    static std::mutex mutex;
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
    return mutex;
}

struct ModelFiles {
    QString acoustic;   // folder
    QString language;
    QString dictionary;
};

ModelFiles modelFiles(const QString& directory)
{
    const QString base = directory + QStringLiteral("/en-us");
    return {base + QStringLiteral("/en-us"), base + QStringLiteral("/en-us.lm.bin"),
            base + QStringLiteral("/cmudict-en-us.dict")};
}

bool nonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// Digital silence (synthesised speech, a gated or muted input) has frames of no energy at all,
// whose log energy drags a stretch's cepstral mean far from its speech, and the recognition with
// it. The smallest noise avoids that: a quarter of the samples one step up, at places fixed by a
// seeded generator so that the same audio always reads the same. (The library's own dither draws
// from one generator shared by every decoder in the process, unguarded across threads.)
void addDither(std::span<int16_t> samples)
{
    uint32_t state = 1;
    for (int16_t& sample : samples) {
        state = state * 1664525u + 1013904223u;
        if ((state >> 30) == 0 && sample < INT16_MAX)
            ++sample;
    }
}

} // namespace

struct SpeechTranscriber::State {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;

    ~State()
    {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
};

QString SpeechTranscriber::engineName()
{
    return QStringLiteral("pocketsphinx-5prealpha");
}

QString SpeechTranscriber::defaultModelDirectory()
{
    return QStringLiteral("/usr/share/pocketsphinx/model");
}

bool SpeechTranscriber::modelsPresent(const QString& modelDirectory)
{
    const ModelFiles files = modelFiles(modelDirectory);
    for (const char* part : {"mdef", "means", "variances", "transition_matrices", "feat.params", "noisedict"}) {
        if (!nonEmptyFile(files.acoustic + QLatin1Char('/') + QLatin1String(part)))
            return false;
    }
    return nonEmptyFile(files.language) && nonEmptyFile(files.dictionary);
}

SpeechTranscriber::SpeechTranscriber(std::unique_ptr<State> state) : d(std::move(state)) {}
SpeechTranscriber::~SpeechTranscriber() = default;

std::unique_ptr<SpeechTranscriber> SpeechTranscriber::create(const QString& modelDirectory, QString* error)
{
    auto fail = [error](const QString& why) -> std::unique_ptr<SpeechTranscriber> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!modelsPresent(modelDirectory))
        return fail(QStringLiteral("The speech model is not installed in %1").arg(modelDirectory));
    const ModelFiles files = modelFiles(modelDirectory);
    const QByteArray acoustic = QFile::encodeName(files.acoustic);
    const QByteArray language = QFile::encodeName(files.language);
    const QByteArray dictionary = QFile::encodeName(files.dictionary);
    const std::lock_guard lock(loading());
    auto state = std::make_unique<State>();
    // The caller cuts the audio at pauses itself, so the library's silence removal stays off and
    // frame times are plain audio times. Its noise removal is off too: the caller cleans noisy
    // audio itself, and the library's noise estimate would carry from one stretch into the next,
    // so that a stretch's words depended on which stretches the recogniser had heard before. The
    // search settings trade a little accuracy for a search several times cheaper than the
    // library's defaults: one forward pass, a bounded number of active states and of words ending
    // per frame, and the two best Gaussians of each mixture scored in full.
    state->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", language.constData(),
                                "-dict", dictionary.constData(), "-samprate", "16000", "-remove_silence", "no",
                                "-remove_noise", "no", "-fwdflat", "no", "-maxhmmpf", "1500", "-maxwpf", "10", "-topn",
                                "2", nullptr);
    if (!state->config)
        return fail(QStringLiteral("The speech recogniser's settings were refused"));
    state->decoder = ps_init(state->config);
    if (!state->decoder)
        return fail(QStringLiteral("The speech model did not load"));
    return std::unique_ptr<SpeechTranscriber>(new SpeechTranscriber(std::move(state)));
}

bool SpeechTranscriber::recognize(std::span<const int16_t> samples, double startSeconds, std::vector<Segment>* out)
{
    if (samples.empty())
        return true;
    if (ps_start_utt(d->decoder) < 0)
        return false;
    std::vector<int16_t> dithered(samples.begin(), samples.end());
    addDither(dithered);
    // Given whole, the stretch is normalised with its own cepstral mean rather than a running one.
    if (ps_process_raw(d->decoder, dithered.data(), dithered.size(), FALSE, TRUE) < 0) {
        ps_end_utt(d->decoder);
        return false;
    }
    if (ps_end_utt(d->decoder) < 0)
        return false;
    logmath_t* logmath = ps_get_logmath(d->decoder);
    const double end = startSeconds + double(samples.size()) / sampleRate;
    for (ps_seg_t* seg = ps_seg_iter(d->decoder); seg; seg = ps_seg_next(seg)) {
        int startFrame = 0;
        int endFrame = 0;
        ps_seg_frames(seg, &startFrame, &endFrame);
        int32 acoustic = 0;
        int32 language = 0;
        int32 backoff = 0;
        const int32 logPosterior = ps_seg_prob(seg, &acoustic, &language, &backoff);
        Segment segment;
        segment.token = QString::fromUtf8(ps_seg_word(seg));
        // The end frame is the segment's last: its end is one frame later, never past the audio.
        segment.startSeconds = std::min(end, startSeconds + startFrame / framesPerSecond);
        segment.endSeconds = std::min(end, startSeconds + (endFrame + 1) / framesPerSecond);
        segment.posterior = std::clamp(logmath_exp(logmath, logPosterior), 0.0, 1.0);
        out->push_back(std::move(segment));
    }
    return true;
}

} // namespace orvel
