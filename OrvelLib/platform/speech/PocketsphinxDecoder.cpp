/*
 * Recognises speech against a list of expected words. create() keeps the words found in the
 * pronouncing dictionary, writes a small language model and dictionary for them into a temporary
 * folder and opens a decoder on those files with an utterance already running. process() feeds it
 * audio and, at each pause, moves the utterance's words from the running text to the finished
 * text; transcription() joins the two.
 */
#include "platform/speech/PocketsphinxDecoder.h"

#include "platform/speech/PocketsphinxLibrary.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <mutex>

namespace orvel {

namespace {

QString modelRoot()
{
    return QStringLiteral(POCKETSPHINX_MODELDIR "/en-us");
}

// The pronouncing dictionary, read once: word -> its lines (a word may have variants "w(2)").
const QHash<QString, QList<QByteArray>>& dictionary()
{
    static QHash<QString, QList<QByteArray>> entries;
    static std::once_flag once;
    // Runs once even if the file cannot be opened: the table then stays empty for good and
    // create() finds no known words.
    std::call_once(once, [] {
        QFile f(modelRoot() + QStringLiteral("/cmudict-en-us.dict"));
        if (!f.open(QIODevice::ReadOnly))
            return;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            const qsizetype space = line.indexOf(' ');
            if (space <= 0)
                continue;
            QByteArray word = line.left(space);
            // A variant such as "word(2)" is filed under "word", while the stored line keeps its
            // marker.
            const qsizetype paren = word.indexOf('(');
            if (paren > 0)
                word.truncate(paren);
            entries[QString::fromUtf8(word)].append(line);
        }
    });
    return entries;
}

// Brings a script word to the dictionary's spelling: "Don't!" becomes "don't", "well-known"
// becomes "wellknown", and a lone dash becomes empty.
QString dictionaryForm(const QString& word)
{
    QString out;
    for (QChar c : word.toLower())
        if (c.isLetterOrNumber() || c == QLatin1Char('\''))
            out.append(c);
    while (out.startsWith(QLatin1Char('\'')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('\'')))
        out.chop(1);
    return out;
}

// Keeps order and repeats, which the bigram counts need. A word left out makes its neighbours
// adjacent in the model.
QStringList knownWords(const QStringList& words)
{
    const auto& dict = dictionary();
    QStringList out;
    for (const QString& w : words) {
        const QString form = dictionaryForm(w);
        if (!form.isEmpty() && dict.contains(form))
            out.append(form);
    }
    return out;
}

} // namespace

struct PocketsphinxDecoder::Impl {
    const PocketsphinxApi& api;
    QTemporaryDir dir;
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    QString heard;     // finished utterances
    QString partial;   // the running one
    bool inSpeech = false;

    explicit Impl(const PocketsphinxApi& api) : api(api) {}
    // The decoder goes before its settings, and both before dir, whose folder with the model files
    // is removed only after this body has run.
    ~Impl()
    {
        if (ps)
            api.ps_free(ps);
        if (config)
            api.cmd_ln_free_r(config);
    }
};

bool PocketsphinxDecoder::hasModel(const QString& locale)
{
    const QString lang = locale.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    if (lang != QLatin1String("en"))
        return false;
    const QDir root(modelRoot());
    return root.exists(QStringLiteral("en-us/mdef")) && root.exists(QStringLiteral("cmudict-en-us.dict"));
}

QByteArray PocketsphinxDecoder::languageModel(const QStringList& words)
{
    // Script order as bigrams; anything else backs off to the words' own frequencies.
    QStringList seq { QStringLiteral("<s>") };
    seq += words;
    seq.append(QStringLiteral("</s>"));
    QMap<QString, int> unigrams;
    QMap<QPair<QString, QString>, int> bigrams;
    for (int i = 0; i < seq.size(); ++i) {
        ++unigrams[seq[i]];
        if (i + 1 < seq.size())
            ++bigrams[{ seq[i], seq[i + 1] }];
    }
    // Add-one smoothing: for the words a b a, seq has 5 entries, 4 of them distinct, so total is 9
    // and "a" gets log10(3 / 9) = -0.4771.
    const double total = double(seq.size()) + unigrams.size();
    QByteArray out;
    QTextStream s(&out);
    s << "\\data\\\nngram 1=" << unigrams.size() << "\nngram 2=" << bigrams.size() << "\n\n\\1-grams:\n";
    const double backoff = std::log10(0.1);
    for (auto it = unigrams.cbegin(); it != unigrams.cend(); ++it) {
        // In the ARPA format -99 stands for zero probability: the sentence start serves only as
        // context and is never predicted.
        const double p = it.key() == QLatin1String("<s>") ? -99.0 : std::log10((it.value() + 1) / total);
        s << QString::number(p, 'f', 4) << ' ' << it.key();
        if (it.key() != QLatin1String("</s>"))
            s << ' ' << QString::number(backoff, 'f', 4);
        s << '\n';
    }
    s << "\n\\2-grams:\n";
    for (auto it = bigrams.cbegin(); it != bigrams.cend(); ++it) {
        // Seen pairs get 0.9 of the probability and the backoff weight of 0.1 covers the rest: in
        // a b a, "a" occurs twice and is followed by "b" once, giving log10(0.45) = -0.3468.
        const double p = std::log10(0.9 * it.value() / unigrams.value(it.key().first));
        s << QString::number(p, 'f', 4) << ' ' << it.key().first << ' ' << it.key().second << '\n';
    }
    s << "\n\\end\\\n";
    // The stream buffers its text; without the flush, out could be returned incomplete.
    s.flush();
    return out;
}

std::unique_ptr<PocketsphinxDecoder> PocketsphinxDecoder::create(const QStringList& expectedWords)
{
    if (!hasModel(QStringLiteral("en")))
        return nullptr;
    const QStringList words = knownWords(expectedWords);
    const PocketsphinxApi* api = pocketsphinxApi();
    if (words.isEmpty() || !api)
        return nullptr;
    // From here on impl owns the folder, settings and decoder, so each early return releases what
    // has been made.
    auto impl = std::make_unique<Impl>(*api);
    if (!impl->dir.isValid())
        return nullptr;
    const QString lmPath = impl->dir.filePath(QStringLiteral("script.lm"));
    const QString dictPath = impl->dir.filePath(QStringLiteral("script.dict"));
    {
        // The end of this block closes both files, so their text is written out before the
        // recogniser opens them by path.
        QFile lm(lmPath);
        QFile dict(dictPath);
        if (!lm.open(QIODevice::WriteOnly) || !dict.open(QIODevice::WriteOnly))
            return nullptr;
        lm.write(languageModel(words));
        const auto& entries = dictionary();
        QSet<QString> written;
        for (const QString& w : words)
            if (!written.contains(w)) {
                written.insert(w);
                for (const QByteArray& line : entries.value(w))
                    dict.write(line + '\n');
            }
    }
    const QByteArray hmm = (modelRoot() + QStringLiteral("/en-us")).toUtf8();
    const QByteArray lm = lmPath.toUtf8();
    const QByteArray dict = dictPath.toUtf8();
    impl->config = api->cmd_ln_init(nullptr, api->ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                    dict.constData(), nullptr);
    if (!impl->config)
        return nullptr;
    impl->ps = api->ps_init(impl->config);
    // process() expects an utterance already under way, so the first one starts here.
    if (!impl->ps || api->ps_start_utt(impl->ps) < 0)
        return nullptr;
    return std::unique_ptr<PocketsphinxDecoder>(new PocketsphinxDecoder(std::move(impl)));
}

PocketsphinxDecoder::PocketsphinxDecoder(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
PocketsphinxDecoder::~PocketsphinxDecoder() = default;

bool PocketsphinxDecoder::process(const int16_t* samples, size_t count)
{
    const PocketsphinxApi& api = d->api;
    // The two flags ask for the search to run at once and say that more audio follows.
    if (api.ps_process_raw(d->ps, samples, count, FALSE, FALSE) < 0)
        return false;
    const bool inSpeech = api.ps_get_in_speech(d->ps);
    int32 score = 0;
    const char* hyp = api.ps_get_hyp(d->ps, &score);
    // The hypothesis covers the whole running utterance, so it replaces the partial text.
    d->partial = hyp ? QString::fromUtf8(hyp) : QString();
    if (d->inSpeech && !inSpeech) {
        // A pause ends the utterance: keeping each search short keeps decoding cheap.
        api.ps_end_utt(d->ps);
        // Ending the utterance can change the result, so it is read again.
        hyp = api.ps_get_hyp(d->ps, &score);
        const QString final = hyp ? QString::fromUtf8(hyp) : QString();
        if (!final.isEmpty())
            d->heard += (d->heard.isEmpty() ? QString() : QStringLiteral(" ")) + final;
        d->partial.clear();
        if (api.ps_start_utt(d->ps) < 0)
            return false;
    }
    d->inSpeech = inSpeech;
    return true;
}

QString PocketsphinxDecoder::transcription() const
{
    if (d->partial.isEmpty())
        return d->heard;
    return d->heard.isEmpty() ? d->partial : d->heard + QLatin1Char(' ') + d->partial;
}

} // namespace orvel
