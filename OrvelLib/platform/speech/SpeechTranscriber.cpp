#include "platform/speech/SpeechTranscriber.h"

#include "platform/speech/PocketsphinxLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace orvel {

namespace {

// Pocketsphinx counts time in feature frames of 10 ms.
constexpr double framesPerSecond = 100.0;
// Models load one at a time (the library's log is switched off when it loads).
std::mutex& loading()
{
    static std::mutex mutex;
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
    const PocketsphinxApi& api;
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;

    explicit State(const PocketsphinxApi& api) : api(api) {}
    ~State()
    {
        if (decoder)
            api.ps_free(decoder);
        if (config)
            api.cmd_ln_free_r(config);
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

void SpeechTranscriber::readAhead(const QString& modelDirectory)
{
    const ModelFiles files = modelFiles(modelDirectory);
    QStringList paths{files.language, files.dictionary};
    for (const QFileInfo& part : QDir(files.acoustic).entryInfoList(QDir::Files))
        paths << part.filePath();
    for (const QString& path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
        ::close(fd);
    }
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
    QString missing;
    const PocketsphinxApi* loaded = pocketsphinxApi(&missing);
    if (!loaded)
        return fail(QStringLiteral("The speech recogniser's library did not load: %1").arg(missing));
    const PocketsphinxApi& api = *loaded;
    const std::lock_guard lock(loading());
    auto state = std::make_unique<State>(api);
    // The caller cuts the audio at pauses itself, so the library's silence removal stays off and
    // frame times are plain audio times. Its noise removal is off too: the caller cleans noisy
    // audio itself, and the library's noise estimate would carry from one stretch into the next,
    // so that a stretch's words depended on which stretches the recogniser had heard before. The
    // search settings trade a little accuracy for a search several times cheaper than the
    // library's defaults: one forward pass, a bounded number of active states and of words ending
    // per frame, and the two best Gaussians of each mixture scored in full.
    state->config = api.cmd_ln_init(nullptr, api.ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", language.constData(),
                                "-dict", dictionary.constData(), "-samprate", "16000", "-remove_silence", "no",
                                "-remove_noise", "no", "-fwdflat", "no", "-maxhmmpf", "1500", "-maxwpf", "10", "-topn",
                                "2", nullptr);
    if (!state->config)
        return fail(QStringLiteral("The speech recogniser's settings were refused"));
    state->decoder = api.ps_init(state->config);
    if (!state->decoder)
        return fail(QStringLiteral("The speech model did not load"));
    return std::unique_ptr<SpeechTranscriber>(new SpeechTranscriber(std::move(state)));
}

bool SpeechTranscriber::recognize(std::span<const int16_t> samples, double startSeconds, std::vector<Segment>* out)
{
    if (samples.empty())
        return true;
    const PocketsphinxApi& api = d->api;
    if (api.ps_start_utt(d->decoder) < 0)
        return false;
    std::vector<int16_t> dithered(samples.begin(), samples.end());
    addDither(dithered);
    // Given whole, the stretch is normalised with its own cepstral mean rather than a running one.
    if (api.ps_process_raw(d->decoder, dithered.data(), dithered.size(), FALSE, TRUE) < 0) {
        api.ps_end_utt(d->decoder);
        return false;
    }
    if (api.ps_end_utt(d->decoder) < 0)
        return false;
    logmath_t* logmath = api.ps_get_logmath(d->decoder);
    const double end = startSeconds + double(samples.size()) / sampleRate;
    for (ps_seg_t* seg = api.ps_seg_iter(d->decoder); seg; seg = api.ps_seg_next(seg)) {
        int startFrame = 0;
        int endFrame = 0;
        api.ps_seg_frames(seg, &startFrame, &endFrame);
        int32 acoustic = 0;
        int32 language = 0;
        int32 backoff = 0;
        const int32 logPosterior = api.ps_seg_prob(seg, &acoustic, &language, &backoff);
        Segment segment;
        segment.token = QString::fromUtf8(api.ps_seg_word(seg));
        // The end frame is the segment's last: its end is one frame later, never past the audio.
        segment.startSeconds = std::min(end, startSeconds + startFrame / framesPerSecond);
        segment.endSeconds = std::min(end, startSeconds + (endFrame + 1) / framesPerSecond);
        segment.posterior = std::clamp(api.logmath_exp(logmath, logPosterior), 0.0, 1.0);
        out->push_back(std::move(segment));
    }
    return true;
}

} // namespace orvel
